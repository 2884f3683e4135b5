import { base64ToBytes } from './base64';
import type { CryptoCoreFunctions } from './module';

/** A file sealed under its own key: the blob to upload plus what travels in the payload. */
export interface EncryptedFile {
  key_b64: string;
  nonce_b64: string;
  sha256_hex: string;
  original_size: number;
  ciphertext: Uint8Array;
}

interface EncryptedFileJson extends Omit<EncryptedFile, 'ciphertext'> {
  ciphertext_b64: string;
}

type FileFunctions = Pick<CryptoCoreFunctions, 'encryptFileBytesJson' | 'decryptFileBytes'>;

export function encryptFile(core: FileFunctions, file: Uint8Array): EncryptedFile {
  const { ciphertext_b64, ...fields } = JSON.parse(core.encryptFileBytesJson(file)) as EncryptedFileJson;
  return { ...fields, ciphertext: base64ToBytes(ciphertext_b64) };
}

/** Accepts the file only when both the AEAD tag and the SHA-256 digest match. */
export function decryptFile(core: FileFunctions, ciphertext: Uint8Array, keyB64: string, nonceB64: string, sha256Hex: string): Uint8Array {
  return core.decryptFileBytes(ciphertext, keyB64, nonceB64, sha256Hex);
}
