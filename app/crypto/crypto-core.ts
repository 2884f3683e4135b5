import type { CryptoCoreFactory, CryptoCoreFunctions } from '../../crypto-core/js';

/** The client handle of the crypto core, under its boundary names. */
export interface VezClientHandle {
  exportStateJson(): string;
  getProfileJson(): string;
  setDisplayNameJson(name: string): string;
  generateKeyPackagesJson(count: number): string;
  generateLastResortKeyPackage(): string;
  createGroupJson(name: string, description: string, isDirect: boolean, avatarColor: string): string;
  listGroupsJson(): string;
  getGroupJson(groupId: string): string;
  addMemberJson(groupId: string, keyPackageB64: string, nowMs: number): string;
  removeMemberJson(groupId: string, inboxId: string): string;
  rotateKeysJson(groupId: string): string;
  joinFromWelcomeJson(welcomeB64: string): string;
  encryptPayloadJson(groupId: string, payloadJson: string): string;
  processIncomingJson(groupId: string, messageB64: string): string;
  free(): void;
}

export interface VezClientClass {
  new (displayName: string): VezClientHandle;
  fromStateJson(stateJson: string): VezClientHandle;
}

/** What the loaded WebAssembly module offers; the client class arrives with a later core. */
export interface CryptoCoreModule extends CryptoCoreFunctions {
  VezClient?: VezClientClass;
  inspectKeyPackageJson?(keyPackageB64: string): string;
}

/** Imports the module from its address and runs its factory; failures carry the loader's text. */
export async function instantiateCryptoCore(moduleUrl: string, wasmBinary?: Uint8Array): Promise<CryptoCoreModule> {
  const imported = (await import(/* @vite-ignore */ moduleUrl)) as { default: CryptoCoreFactory };
  return (await imported.default(wasmBinary ? { wasmBinary } : undefined)) as CryptoCoreModule;
}

/**
 * Loads the crypto core once: a second request waits for the running load, and a later
 * request after a failed load tries again.
 */
export class CryptoCoreLoader {
  private running: Promise<CryptoCoreModule> | null = null;

  constructor(private readonly load: () => Promise<CryptoCoreModule>) {}

  get(): Promise<CryptoCoreModule> {
    if (!this.running) {
      this.running = this.load().catch((error: unknown) => {
        this.running = null;
        throw error;
      });
    }
    return this.running;
  }
}
