import { bench, describe } from 'vitest';
import type { Page } from 'playwright-core';
import { BrowserFixture, missingForBrowser, missingForIdentity } from '../../../tests/e2e/browser-fixture';
import { ui } from '../../../tests/e2e/start-screen';

const RUNS = 5;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const report = (what: string, values: number[]) =>
  console.log(`${what}: median ${median(values).toFixed(0)} ms over ${values.length} runs (${values.map((v) => v.toFixed(0)).join(', ')})`);

/** The key derivations of the password path and of the PIN path, run in the page on the real module. */
const DERIVATIONS_IN_PAGE = `(async () => {
  const core = await (await import(new URL('./crypto/crypto_core.mjs', document.baseURI).href)).default();
  const vault = core.encryptVaultJson('passwort1', '{"client_state_json":"x"}');
  const pin = core.encryptVaultStrongJson('pin:v:123456', 'passwort1');
  const slot = core.encryptVaultStrongJson('slot2:v:secret', '{"decoy_vault_id":"x"}');
  const password = [];
  const byPin = [];
  for (let i = 0; i < RUNS; i++) {
    let t = performance.now();
    core.decryptVaultJson('passwort1', vault);
    password.push(performance.now() - t);
    t = performance.now();
    try { core.decryptVaultJson('duress:v:123456', slot); } catch {}
    core.decryptVaultJson(core.decryptVaultJson('pin:v:123456', pin), vault);
    byPin.push(performance.now() - t);
  }
  return { password, byPin };
})()`;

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
        if (missingForIdentity === null) {
          await ui.createIdentity(page, 'Bench', 'passwort1');
          report('unlock by password (UI, 1 standard Argon2id)', await unlockRuns(page, () => ui.unlockWithPassword(page, 'passwort1')));
          await ui.openSettings(page);
          await ui.setPin(page, '123456');
          await ui.closeSettings(page);
          report('unlock by PIN (UI, 2 strong + 1 standard Argon2id)', await unlockRuns(page, () => ui.unlockWithPin(page, '123456')));
        } else {
          console.log(`full UI unlock not measured (${missingForIdentity}); measuring the key derivations of both paths in the page`);
          // Passed as text: the page imports the module itself, untouched by the test bundler.
          const times = (await page.evaluate(DERIVATIONS_IN_PAGE.replace('RUNS', String(RUNS)))) as { password: number[]; byPin: number[] };
          report('password path (1 standard Argon2id + decrypt)', times.password);
          report('PIN path (2 strong + 1 standard Argon2id + decrypt)', times.byPin);
        }
      } finally {
        await fx.stop();
      }
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});
