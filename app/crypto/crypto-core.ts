import type { CryptoCoreFactory, CryptoCoreFunctions } from '../../crypto-core/js';
import type { ClientModule } from '../../crypto-core/js/client';

/** What the loaded WebAssembly module offers: the free functions and the client class. */
export interface CryptoCoreModule extends CryptoCoreFunctions, ClientModule {}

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
