import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// The version lives once, in the bundled update manifest; the UI, CMake (native builds) and the tests
// all read it from there.
const manifest = JSON.parse(readFileSync(fileURLToPath(new URL('./app/public/version.json', import.meta.url)), 'utf8')) as {
  version: string;
  version_code: number;
};

/**
 * The release key's public half that update manifests must be signed with: KZ_UPDATE_PUBLIC_KEY, or
 * the committed key (scripts/release/README.md). Anything but the base64 of 32 bytes stops the build.
 */
export function updatePublicKey(): string {
  const key =
    process.env.KZ_UPDATE_PUBLIC_KEY?.trim() ||
    readFileSync(fileURLToPath(new URL('./scripts/release/update-key.pub', import.meta.url)), 'utf8').trim();
  if (
    !/^[A-Za-z0-9+/]{43}=$/.test(key) ||
    Buffer.from(key, 'base64').length !== 32 ||
    Buffer.from(key, 'base64').toString('base64') !== key
  ) {
    throw new Error(`KZ_UPDATE_PUBLIC_KEY is not the base64 of a 32-byte key: "${key}"`);
  }
  return key;
}

/** Compile-time constants of the UI bundle (Vite `define`). */
export function buildDefines(defaultRelay = process.env.KZ_DEFAULT_RELAY ?? 'http://127.0.0.1:8787'): Record<string, string> {
  return {
    __KZ_DEFAULT_RELAY__: JSON.stringify(defaultRelay),
    __KZ_UPDATE_PUBLIC_KEY__: JSON.stringify(updatePublicKey()),
    __KZ_APP_VERSION__: JSON.stringify(manifest.version),
    __KZ_APP_VERSION_CODE__: JSON.stringify(manifest.version_code),
  };
}
