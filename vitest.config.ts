import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: {
    __KZ_DEFAULT_RELAY__: JSON.stringify('http://127.0.0.1:8787'),
  },
  test: {
    include: ['app/**/*.test.ts', 'storage/**/*.test.ts', 'relay/**/*.test.ts', 'calls/**/*.test.ts'],
    environment: 'node',
    pool: 'forks',
    execArgv: ['--experimental-websocket'],
    testTimeout: 60_000,
  },
});
