// Shared pieces of the host's end-to-end suites: one PASS/FAIL line per check, polling,
// a private Xvfb display, clean-ups, and the closing "PASSED FAILED" line in $KZ_RESULT.

import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const results = [];
export const cleanups = [];

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function check(name, ok, detail = '') {
  results.push(ok);
  console.log(`${ok ? 'PASS' : 'FAIL'} ${name}${ok || !detail ? '' : ` — ${detail}`}`);
  return ok;
}

// Polls fn until it returns something truthy; an error with `fatal` set ends the wait at once.
export async function until(what, fn, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (e) {
      if (e.fatal) throw e; // otherwise: not yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A display of its own, so suites never meet each other's windows. Returns ":N".
export async function startXvfb() {
  const tmp = mkdtempSync(join(tmpdir(), 'kz-xvfb-'));
  const fdFile = join(tmp, 'display');
  const fd = openSync(fdFile, 'w');
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', fd],
  });
  cleanups.push(
    () => xvfb.kill('SIGTERM'),
    () => rmSync(tmp, { recursive: true, force: true }),
  );
  const number = await until('Xvfb', () => readFileSync(fdFile, 'utf8').trim(), 15000);
  return `:${number}`;
}

// Runs main, then the clean-ups, prints the summary and exits with the suite's status.
export async function runSuite(name, main) {
  const started = Date.now();
  try {
    await main();
  } catch (e) {
    check(`${name} ran to the end`, false, e.stack ?? String(e));
  } finally {
    for (const fn of cleanups.reverse()) {
      try {
        fn();
      } catch {
        // best effort
      }
    }
  }
  const passed = results.filter(Boolean).length;
  const failed = results.length - passed;
  if (process.env.KZ_RESULT) writeFileSync(process.env.KZ_RESULT, `${passed} ${failed}\n`);
  console.log(`${name}: ${passed} passed, ${failed} failed in ${Math.round((Date.now() - started) / 1000)} s`);
  process.exit(failed === 0 ? 0 : 1);
}
