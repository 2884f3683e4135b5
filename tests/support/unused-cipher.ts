import type { VaultCipher } from '../../storage/vault-cipher';

const refuse = (): never => {
  throw new Error('this path must not reach the crypto core');
};

/** For tests of store paths that must never encrypt or decrypt anything. */
export const unusedCipher: VaultCipher = {
  encryptVaultJson: refuse,
  encryptVaultStrongJson: refuse,
  encryptVaultWithParamsJson: refuse,
  decryptVaultJson: refuse,
  generateRecoveryKey: refuse,
  VaultKey: { derive: refuse, forRecord: refuse },
};
