import { defineConfig } from 'vitest/config';

// The side-by-side MLS benchmark, run as one long test so that it can print its own table.
export default defineConfig({
  test: {
    root: '.',
    include: ['scripts/bench/ts-mls/side-by-side.ts'],
    environment: 'node',
    pool: 'forks',
    testTimeout: 60 * 60_000,
  },
});
