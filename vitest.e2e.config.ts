import { defineConfig } from 'vitest/config';

// Whole-system tests: Debian's Chromium against a real relay server serving build/web.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.e2e.ts'],
    environment: 'node',
    pool: 'forks',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
