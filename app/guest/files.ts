import { decryptFile, encryptFile } from '../../crypto-core/js';
import type { RelayClient } from '../../relay/rest-client';
import type { FileCipher } from '../crypto/crypto-core';
import type { GuestFile, GuestRoom } from '../state/records';
import { guestMime } from './links';

/** A file picked on either side of a guest chat. */
export interface PickedFile {
  bytes: Uint8Array;
  name: string;
  type: string;
}

export interface GuestFileDeps {
  relay: RelayClient;
  files: FileCipher;
}

/** Encrypts the file under its own key and uploads the blob with the chat mailbox's credentials. */
export async function uploadGuestFile(
  deps: GuestFileDeps,
  mailbox: Pick<GuestRoom, 'mailbox_id' | 'auth_token'>,
  file: PickedFile,
): Promise<GuestFile> {
  const sealed = encryptFile(deps.files, file.bytes);
  const blobId = await deps.relay.uploadBlob(sealed.ciphertext, {
    kind: 'mailbox',
    mailboxId: mailbox.mailbox_id,
    mailboxAuth: mailbox.auth_token,
  });
  return {
    blob_id: blobId,
    key_b64: sealed.key_b64,
    nonce_b64: sealed.nonce_b64,
    sha256_hex: sealed.sha256_hex,
    filename: file.name,
    mime: guestMime(file.type),
    size: file.bytes.length,
  };
}

/** Downloads a guest-chat file and accepts it only when its AEAD tag and SHA-256 digest match. */
export async function fetchGuestFile(deps: GuestFileDeps, file: GuestFile): Promise<Uint8Array> {
  const ciphertext = await deps.relay.downloadBlob(file.blob_id);
  return decryptFile(deps.files, ciphertext, file.key_b64, file.nonce_b64, file.sha256_hex);
}
