import { defineConfig } from 'vitest/config';
import e2e from './vitest.e2e.config';

// Call tests: Chromium with fake media devices against a real relay, run inside a network
// namespace that has only loopback (scripts/suites/45-calls.sh).
export default defineConfig({ ...e2e, test: { ...e2e.test, include: ['tests/e2e/calls/**/*.rtc.ts'] } });
