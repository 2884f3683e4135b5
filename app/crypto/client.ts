import type { ClientProfile, GroupSummary } from '../session/records';
import type { CryptoCoreModule, VezClientClass, VezClientHandle } from './crypto-core';

/** The crypto client of one open session, as the session uses it. */
export interface CryptoClient {
  exportState(): string;
  profile(): ClientProfile;
  generateKeyPackages(count: number): string[];
  generateLastResortKeyPackage(): string;
  listGroups(): GroupSummary[];
  /** Releases the handle; the client is unusable afterwards. */
  release(): void;
}

export interface CryptoClientFactory {
  create(displayName: string): CryptoClient;
  restore(stateJson: string): CryptoClient;
}

class VezCryptoClient implements CryptoClient {
  constructor(private readonly handle: VezClientHandle) {}

  exportState(): string {
    return this.handle.exportStateJson();
  }

  profile(): ClientProfile {
    return JSON.parse(this.handle.getProfileJson()) as ClientProfile;
  }

  generateKeyPackages(count: number): string[] {
    return JSON.parse(this.handle.generateKeyPackagesJson(count)) as string[];
  }

  generateLastResortKeyPackage(): string {
    return this.handle.generateLastResortKeyPackage();
  }

  listGroups(): GroupSummary[] {
    return JSON.parse(this.handle.listGroupsJson()) as GroupSummary[];
  }

  release(): void {
    this.handle.free();
  }
}

export const CLIENT_MISSING = 'Dieser Crypto-Core enthält noch keinen VezClient.';

/** Clients over the module's `VezClient`; every call fails plainly while the module has none. */
export function cryptoClientFactory(core: CryptoCoreModule): CryptoClientFactory {
  const vezClient = (): VezClientClass => {
    if (!core.VezClient) throw new Error(CLIENT_MISSING);
    return core.VezClient;
  };
  return {
    create: (displayName) => new VezCryptoClient(new (vezClient())(displayName)),
    restore: (stateJson) => new VezCryptoClient(vezClient().fromStateJson(stateJson)),
  };
}
