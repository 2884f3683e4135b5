export {
  coreErrorText,
  rawErrorText,
  RELAY_ANSWER_UNREADABLE_TEXT,
  RELAY_UNREACHABLE_TEXT,
  type CryptoCoreFactory,
  type CryptoCoreFunctions,
  type VaultKeyClass,
  type VaultKeyHandle,
} from './module';
export {
  generateInviteTicket,
  openInvitePayload,
  sealInvitePayload,
  tryOpenInvitePayload,
  type InviteFunctions,
  type InviteTicket,
} from './invite';
export { decryptFile, encryptFile, type EncryptedFile } from './file';
export { fingerprintMosaic, MOSAIC_PALETTE, MOSAIC_SIZE, MOSAIC_TOOLTIP, type MosaicColor } from './mosaic';
export { base64ToBytes } from './base64';
