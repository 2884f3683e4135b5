/** The vault functions of the crypto core that the store and the lock use (password first). */
export interface VaultCipher {
  /** Standard parameters, envelope version 1. */
  encryptVaultJson(password: string, plaintext: string): string;
  /** Strong parameters, envelope version 2. */
  encryptVaultStrongJson(password: string, plaintext: string): string;
  decryptVaultJson(password: string, vaultJson: string): string;
  generateRecoveryKey(): string;
}

/** Text of any failure as the screens show it: crypto-core failures arrive as bare strings. */
export function errorText(error: unknown): string {
  return String(error);
}
