import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { instantiateCryptoCore, type CryptoCoreModule } from '../../app/crypto/crypto-core';

/** KZ_WASM_DIR points the tests at another build of the core (a build directory of one's own, say). */
const wasmDir = process.env.KZ_WASM_DIR
  ? `${process.env.KZ_WASM_DIR.replace(/\/$/, '')}/`
  : fileURLToPath(new URL('../../build/wasm/', import.meta.url));

/** The real crypto core for tests and benchmarks in Node, or null while it is not built. */
export async function loadNodeCryptoCore(): Promise<CryptoCoreModule | null> {
  const moduleFile = `${wasmDir}crypto_core.mjs`;
  const wasmFile = `${wasmDir}crypto_core.wasm`;
  if (!existsSync(moduleFile) || !existsSync(wasmFile)) return null;
  return instantiateCryptoCore(pathToFileURL(moduleFile).href, new Uint8Array(readFileSync(wasmFile)));
}

export const CRYPTO_CORE_MISSING = 'needs build/wasm/crypto_core.mjs (run scripts/build-wasm.sh)';
