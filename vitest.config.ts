import { defineConfig } from 'vitest/config';
import { buildDefines } from './build-defines';

export default defineConfig({
  define: buildDefines('http://127.0.0.1:8787'),
  test: {
    include: ['app/**/*.test.ts', 'storage/**/*.test.ts', 'relay/**/*.test.ts', 'calls/**/*.test.ts', 'tests/interop/**/*.test.ts'],
    environment: 'node',
    pool: 'forks',
    execArgv: ['--experimental-websocket'],
    testTimeout: 60_000,
  },
});
