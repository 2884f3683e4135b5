import { defineConfig } from 'vitest/config';
import e2e from './vitest.e2e.config.ts';

// Call tests (and with KZ_CALLS_BENCH the call set-up benchmark): Chromium with fake media devices
// against a real relay, run inside a network namespace that has only loopback.
const bench = process.env.KZ_CALLS_BENCH !== undefined;
export default defineConfig({
  ...e2e,
  test: {
    ...e2e.test,
    include: bench ? ['scripts/bench/calls/*.ts'] : ['tests/e2e/calls/**/*.rtc.ts'],
    // Media work is slow on a shared machine; the steps inside have their own waits.
    testTimeout: bench ? 600_000 : 240_000,
  },
});
