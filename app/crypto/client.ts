import type { CryptoCoreModule, VezClientClass, VezClientHandle } from './crypto-core';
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
  /** Adds the owner of the key package; the current wall-clock time is supplied here. */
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

const parse = <T>(json: string): T => JSON.parse(json) as T;

class VezCryptoClient implements CryptoClient {
  constructor(
    private readonly handle: VezClientHandle,
    private readonly now: () => number,
  ) {}

  exportState(): string {
    return this.handle.exportStateJson();
  }

  profile(): ClientProfile {
    return parse(this.handle.getProfileJson());
  }

  setDisplayName(name: string): ClientProfile {
    return parse(this.handle.setDisplayNameJson(name));
  }

  generateKeyPackages(count: number): string[] {
    return parse(this.handle.generateKeyPackagesJson(count));
  }

  generateLastResortKeyPackage(): string {
    return this.handle.generateLastResortKeyPackage();
  }

  createGroup(name: string, description: string, isDirect: boolean, avatarColor: string): GroupSummary {
    return parse(this.handle.createGroupJson(name, description, isDirect, avatarColor));
  }

  listGroups(): GroupSummary[] {
    return parse(this.handle.listGroupsJson());
  }

  getGroup(groupId: string): GroupSummary {
    return parse(this.handle.getGroupJson(groupId));
  }

  addMember(groupId: string, keyPackage: string): AddMemberResult {
    return parse(this.handle.addMemberJson(groupId, keyPackage, this.now()));
  }

  removeMember(groupId: string, inboxId: string): RemoveMemberResult {
    return parse(this.handle.removeMemberJson(groupId, inboxId));
  }

  rotateKeys(groupId: string): RemoveMemberResult {
    return parse(this.handle.rotateKeysJson(groupId));
  }

  joinFromWelcome(welcome: string): GroupSummary {
    return parse(this.handle.joinFromWelcomeJson(welcome));
  }

  encryptPayload(groupId: string, payload: InnerPayload): EncryptedOutbound {
    return parse(this.handle.encryptPayloadJson(groupId, JSON.stringify(payload)));
  }

  processIncoming(groupId: string, ciphertext: string): IncomingGroupEvent {
    return parse(this.handle.processIncomingJson(groupId, ciphertext));
  }

  release(): void {
    this.handle.free();
  }
}

export const CLIENT_MISSING = 'Dieser Crypto-Core enthält noch keinen VezClient.';

/** Clients over the module's `VezClient`; every call fails plainly while the module has none. */
export function cryptoClientFactory(core: CryptoCoreModule, now: () => number = Date.now): CryptoClientFactory {
  const vezClient = (): VezClientClass => {
    if (!core.VezClient) throw new Error(CLIENT_MISSING);
    return core.VezClient;
  };
  return {
    create: (displayName) => new VezCryptoClient(new (vezClient())(displayName), now),
    restore: (stateJson) => new VezCryptoClient(vezClient().fromStateJson(stateJson), now),
    inspectKeyPackage: (keyPackage) => {
      if (!core.inspectKeyPackageJson) throw new Error(CLIENT_MISSING);
      return parse(core.inspectKeyPackageJson(keyPackage));
    },
  };
}
