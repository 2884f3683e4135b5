import { defineConfig } from 'vitest/config';
import { buildDefines } from './build-defines';

// Benchmarks of the UI's storage and unlock paths (Node with the wasm core, and Chromium).
export default defineConfig({
  define: buildDefines('http://127.0.0.1:8787'),
  test: {
    include: [],
    benchmark: { include: ['scripts/bench/ui/*.bench.ts'] },
    environment: 'node',
    pool: 'forks',
    fileParallelism: false,
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
