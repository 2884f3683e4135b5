/** A vault key kept in the wasm heap: derived once, each save sealed with a fresh nonce. */
export interface VaultKeyHandle {
  /** A version 1 or 2 envelope (the key's own) that also opens with the password alone. */
  sealJson(plaintext: string): string;
  /** Opens a record of this key's salt; a wrong key fails like a wrong password. */
  openJson(envelopeJson: string): string;
  /** Wipes the key; every later call on the handle fails. */
  free(): void;
}

export interface VaultKeyClass {
  /** Fresh salt, standard parameters: a new vault or a new password. */
  derive(password: string): VaultKeyHandle;
  /** The key of an existing record (its salt and parameters); not yet checked against it. */
  forRecord(password: string, envelopeJson: string): VaultKeyHandle;
}

/**
 * The free functions of the WebAssembly crypto core under their boundary names. Every failure
 * throws the core's message as a bare string (not an Error), so String(e) is the message.
 */
export interface CryptoCoreFunctions {
  encryptVaultJson(password: string, plaintext: string): string;
  encryptVaultStrongJson(password: string, plaintext: string): string;
  /** Version 2 envelope with the given Argon2id memory (KiB) and passes. */
  encryptVaultWithParamsJson(password: string, plaintext: string, memoryKib: number, iterations: number): string;
  decryptVaultJson(password: string, envelopeJson: string): string;
  VaultKey: VaultKeyClass;
  generateRecoveryKey(): string;
  generateInviteTicketJson(): string;
  encryptInvitePayloadB64(symKeyHex: string, plaintext: string): string;
  decryptInvitePayloadJson(symKeyHex: string, payload: string): string;
  encryptFileBytesJson(file: Uint8Array): string;
  decryptFileBytes(ciphertext: Uint8Array, keyB64: string, nonceB64: string, sha256Hex: string): Uint8Array;
  /** Ed25519 over the UTF-8 bytes of `message`; a malformed key or signature is simply false. */
  verifySignature(publicKeyB64: string, message: string, signatureB64: string): boolean;
}

/** Default export of build/wasm/crypto_core.mjs; Node must pass the wasm bytes. */
export type CryptoCoreFactory = (options?: { wasmBinary?: Uint8Array }) => Promise<CryptoCoreFunctions>;

/** The text of a failure thrown by the core (or anything else thrown on the way). */
export function coreErrorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
