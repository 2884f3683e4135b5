// The crypto core's WebAssembly build in Node, with the operations and names of the native
// Google Benchmark (crypto_core_bench.cpp). Prints one JSON object: name -> CPU ms per operation.
import { readFile } from 'node:fs/promises';

const [moduleDir] = process.argv.slice(2);
const { default: factory } = await import(`${moduleDir}/crypto_core.mjs`);
const core = await factory({ wasmBinary: await readFile(`${moduleDir}/crypto_core.wasm`) });

const FILE_BYTES = 25 * 1000 * 1000;

/** Mean CPU ms (user + system) of `runs` calls after one warm-up call. */
function measure(runs, operation) {
  operation();
  const start = process.cpuUsage();
  for (let i = 0; i < runs; i++) operation();
  const used = process.cpuUsage(start);
  return (used.user + used.system) / 1000 / runs;
}

// The vault functions run Argon2 plus a small seal; the seal of a few bytes costs microseconds.
const password = 'correct horse battery staple';
const file = new Uint8Array(FILE_BYTES).fill(0x5a);
const sealed = JSON.parse(core.encryptFileBytesJson(file));
const ciphertext = Uint8Array.from(Buffer.from(sealed.ciphertext_b64, 'base64'));

const results = {
  'argon2id/standard': measure(7, () => core.encryptVaultJson(password, '')),
  'argon2id/strong': measure(5, () => core.encryptVaultStrongJson(password, '')),
  file_seal_25mb: measure(5, () => core.encryptFileBytesJson(file)),
  file_open_25mb: measure(5, () => core.decryptFileBytes(ciphertext, sealed.key_b64, sealed.nonce_b64, sealed.sha256_hex)),
  // No padding export: an invite payload of 300 bytes is pad + seal + base64 of one bucket.
  'invite_seal/300': measure(2001, () => core.encryptInvitePayloadB64('00'.repeat(32), 'x'.repeat(300))),
};
console.log(JSON.stringify(results));
