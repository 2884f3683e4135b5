import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

import type { CryptoCoreFactory, CryptoCoreFunctions } from '../../js/module';

const buildDir = fileURLToPath(new URL('../../../build/wasm/', import.meta.url));

/** Loads build/wasm/crypto_core.mjs the way Node must: with the wasm bytes passed in. */
export async function loadCryptoCore(): Promise<CryptoCoreFunctions> {
  const { default: factory } = (await import(`${buildDir}crypto_core.mjs`)) as { default: CryptoCoreFactory };
  return factory({ wasmBinary: await readFile(`${buildDir}crypto_core.wasm`) });
}

/** The bare string a failing call throws (asserting it is not an Error). */
export function thrownBy(call: () => unknown): string {
  try {
    call();
  } catch (error) {
    if (typeof error !== 'string') throw new Error(`expected a bare string, got ${String(error)}`);
    return error;
  }
  throw new Error('the call did not fail');
}

/** Whether the module's wasm memory holds `text` (as UTF-8) anywhere, freed blocks included. */
export function heapContains(core: unknown, text: string): boolean {
  const heap = (core as { HEAPU8: Uint8Array }).HEAPU8;
  return Buffer.from(heap.buffer, heap.byteOffset, heap.length).includes(Buffer.from(text, 'utf8'));
}
