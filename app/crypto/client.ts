import { CryptoClient, inspectKeyPackage, type ClientModule } from '../../crypto-core/js/client';
import type { KeyPackageInfo } from './records';

/** The crypto client of one open session: the core's adapter. Errors pass through unchanged. */
export type { CryptoClient };

export interface CryptoClientFactory {
  create(displayName: string): CryptoClient;
  restore(stateJson: string): CryptoClient;
  /** Decodes, validates and describes a key package (needs no client). */
  inspectKeyPackage(keyPackage: string): KeyPackageInfo;
}

/** Clients over the module's `VezClient`. */
export function cryptoClientFactory(core: ClientModule): CryptoClientFactory {
  return {
    create: (displayName) => CryptoClient.create(core, displayName),
    restore: (stateJson) => CryptoClient.restore(core, stateJson),
    inspectKeyPackage: (keyPackage) => inspectKeyPackage(core, keyPackage),
  };
}
