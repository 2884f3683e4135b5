import { defineConfig } from 'vitest/config';

// The crypto core's TypeScript adapter and its WebAssembly boundary (run from the repository root).
export default defineConfig({
  test: {
    root: '.',
    include: ['crypto-core/js/**/*.test.ts', 'crypto-core/tests/wasm/**/*.test.ts'],
    environment: 'node',
    pool: 'forks',
    testTimeout: 120_000,
  },
});
