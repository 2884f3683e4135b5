import { CryptoClient as CoreClient, inspectKeyPackage, type ClientModule } from '../../crypto-core/js/client';
import type { CryptoCoreModule } from './crypto-core';
import type {
  AddMemberResult,
  ClientProfile,
  EncryptedOutbound,
  GroupSummary,
  IncomingGroupEvent,
  InnerPayload,
  KeyPackageInfo,
  RemoveMemberResult,
} from './records';

/** The crypto client of one open session, as the application uses it. Errors pass through unchanged. */
export interface CryptoClient {
  exportState(): string;
  profile(): ClientProfile;
  setDisplayName(name: string): ClientProfile;
  generateKeyPackages(count: number): string[];
  generateLastResortKeyPackage(): string;
  createGroup(name: string, description: string, isDirect: boolean, avatarColor: string): GroupSummary;
  listGroups(): GroupSummary[];
  getGroup(groupId: string): GroupSummary;
  /** Adds the owner of the key package; the current wall-clock time is supplied by the adapter. */
  addMember(groupId: string, keyPackage: string): AddMemberResult;
  removeMember(groupId: string, inboxId: string): RemoveMemberResult;
  rotateKeys(groupId: string): RemoveMemberResult;
  joinFromWelcome(welcome: string): GroupSummary;
  encryptPayload(groupId: string, payload: InnerPayload): EncryptedOutbound;
  processIncoming(groupId: string, ciphertext: string): IncomingGroupEvent;
  /** Releases the handle; the client is unusable afterwards. */
  release(): void;
}

export interface CryptoClientFactory {
  create(displayName: string): CryptoClient;
  restore(stateJson: string): CryptoClient;
  /** Decodes, validates and describes a key package (needs no client). */
  inspectKeyPackage(keyPackage: string): KeyPackageInfo;
}

export const CLIENT_MISSING = 'Dieser Crypto-Core enthält noch keinen VezClient.';

/** Clients over the module's `VezClient`; every call fails plainly while the module has none. */
export function cryptoClientFactory(core: CryptoCoreModule): CryptoClientFactory {
  const module = (): ClientModule => {
    if (!core.VezClient || !core.inspectKeyPackageJson) throw new Error(CLIENT_MISSING);
    return core as ClientModule;
  };
  return {
    create: (displayName) => CoreClient.create(module(), displayName),
    restore: (stateJson) => CoreClient.restore(module(), stateJson),
    inspectKeyPackage: (keyPackage) => inspectKeyPackage(module(), keyPackage),
  };
}
