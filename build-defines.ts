import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// The version lives once, in the bundled update manifest; the UI, CMake (native builds) and the tests
// all read it from there.
const manifest = JSON.parse(readFileSync(fileURLToPath(new URL('./app/public/version.json', import.meta.url)), 'utf8')) as {
  version: string;
  version_code: number;
};

/** Compile-time constants of the UI bundle (Vite `define`). */
export function buildDefines(defaultRelay = process.env.KZ_DEFAULT_RELAY ?? 'http://127.0.0.1:8787'): Record<string, string> {
  return {
    __KZ_DEFAULT_RELAY__: JSON.stringify(defaultRelay),
    __KZ_APP_VERSION__: JSON.stringify(manifest.version),
    __KZ_APP_VERSION_CODE__: JSON.stringify(manifest.version_code),
  };
}
