import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { instantiateCryptoCore, type CryptoCoreModule } from '../../app/crypto/crypto-core';

const wasmDir = fileURLToPath(new URL('../../build/wasm/', import.meta.url));

/** The real crypto core for tests and benchmarks in Node, or null while it is not built. */
export async function loadNodeCryptoCore(): Promise<CryptoCoreModule | null> {
  const moduleFile = `${wasmDir}crypto_core.mjs`;
  const wasmFile = `${wasmDir}crypto_core.wasm`;
  if (!existsSync(moduleFile) || !existsSync(wasmFile)) return null;
  return instantiateCryptoCore(pathToFileURL(moduleFile).href, new Uint8Array(readFileSync(wasmFile)));
}

export const CRYPTO_CORE_MISSING = 'needs build/wasm/crypto_core.mjs (run scripts/build-wasm.sh)';
