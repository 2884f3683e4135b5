import { bench, describe } from 'vitest';
import type { Page } from 'playwright-core';
import { BrowserFixture, missingForBrowser } from '../../../tests/e2e/browser-fixture';
import { ui } from '../../../tests/e2e/start-screen';

const RUNS = 5;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const report = (what: string, values: number[]) =>
  console.log(`${what}: median ${median(values).toFixed(0)} ms over ${values.length} runs (${values.map((v) => v.toFixed(0)).join(', ')})`);

async function timed(action: () => Promise<void>): Promise<number> {
  const start = performance.now();
  await action();
  return performance.now() - start;
}

/** Click on "Tresor entsperren" until the open session shows; includes every Argon2id run of the path. */
async function unlockRuns(page: Page, unlock: () => Promise<void>): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    await ui.lock(page);
    times.push(
      await timed(async () => {
        await unlock();
        await page.getByTestId('display-name').waitFor();
      }),
    );
  }
  return times;
}

describe.skipIf(missingForBrowser)('unlock in Chromium', () => {
  bench(
    'unlock by password and by PIN',
    async () => {
      const fx = await BrowserFixture.start();
      try {
        const page = await fx.open(await fx.newContext());
        await page.getByText('Relay-Server-URL').waitFor();
        await ui.createIdentity(page, 'Bench', 'passwort1234');
        report('unlock by password (UI, 1 standard Argon2id)', await unlockRuns(page, () => ui.unlockWithPassword(page, 'passwort1234')));
        await ui.openSettings(page);
        await ui.setPin(page, '123456');
        await ui.closeSettings(page);
        report('unlock by PIN (UI, 2 strong + 1 standard Argon2id)', await unlockRuns(page, () => ui.unlockWithPin(page, '123456')));
      } finally {
        await fx.stop();
      }
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});
