import type { CryptoCoreFunctions } from './module';

/** `EncryptedVault` as the core writes it (compact JSON, keys in this order). */
export interface EncryptedVault {
  version: number;
  salt_b64: string;
  nonce_b64: string;
  ciphertext_b64: string;
  kdf_m_kib?: number;
  kdf_t?: number;
}

type VaultFunctions = Pick<
  CryptoCoreFunctions,
  'encryptVaultJson' | 'encryptVaultStrongJson' | 'decryptVaultJson' | 'generateRecoveryKey'
>;

/** Standard parameters (Argon2id 19 MiB, 2 passes): the state record rewritten at every save. */
export function encryptVault(core: VaultFunctions, password: string, plaintext: string): string {
  return core.encryptVaultJson(password, plaintext);
}

/** Strong parameters (Argon2id 64 MiB, 3 passes): the small PIN-slot records. */
export function encryptVaultStrong(core: VaultFunctions, password: string, plaintext: string): string {
  return core.encryptVaultStrongJson(password, plaintext);
}

export function decryptVault(core: VaultFunctions, password: string, envelopeJson: string): string {
  return core.decryptVaultJson(password, envelopeJson);
}

/** 64 upper-case hex digits in 16 groups of 4 joined by "-". */
export function generateRecoveryKey(core: VaultFunctions): string {
  return core.generateRecoveryKey();
}
