import { coreErrorText, type CryptoCoreFunctions } from '../crypto-core/js';

/**
 * The vault functions of the crypto core that the store and the lock use (password first):
 * `encryptVaultJson` standard parameters (version 1), `encryptVaultStrongJson` strong (version 2),
 * `VaultKey` a key kept for a session's saves.
 */
export type VaultCipher = Pick<
  CryptoCoreFunctions,
  'encryptVaultJson' | 'encryptVaultStrongJson' | 'encryptVaultWithParamsJson' | 'decryptVaultJson' | 'generateRecoveryKey' | 'VaultKey'
>;

/** Text of any failure as the screens show it (in German; crypto-core failures arrive as bare strings). */
export function errorText(error: unknown): string {
  return coreErrorText(error);
}
