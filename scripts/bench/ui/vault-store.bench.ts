import { bench, describe } from 'vitest';
import { vaultRecordKey } from '../../../storage/keys';
import { BrowserFixture, missingForBrowser } from '../../../tests/e2e/browser-fixture';
import { pageRecords } from '../../../tests/e2e/page-records';
import { ui } from '../../../tests/e2e/start-screen';
import { loadNodeCryptoCore } from '../../../tests/support/node-crypto-core';
import { syntheticHistory } from './history';

const core = await loadNodeCryptoCore();
const RUNS = 3;
/** KZ_VAULT_MESSAGES=10000 measures one size only (a comma-separated list). */
const COUNTS = (process.env.KZ_VAULT_MESSAGES ?? '1000,10000,50000').split(',').map(Number);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const ms = (values: number[]) => `median ${median(values).toFixed(0)} ms (${values.map((v) => v.toFixed(0)).join(', ')})`;

/**
 * A vault of 1 000, 10 000 and 50 000 messages in Chromium: the record is made in Node and put
 * where the page keeps its records; then unlock (reopen: key derivation, parse, first screen) and
 * lock (one whole save) are timed through the user interface. KZ_WEB_DIR measures another build.
 */
describe.skipIf(missingForBrowser || !core)('vault size in Chromium', () => {
  bench(
    'reopen and save a vault of 1 000 / 10 000 / 50 000 messages',
    async () => {
      const fx = await BrowserFixture.start();
      try {
        for (const count of COUNTS) {
          const page = await fx.open(await fx.newContext());
          await ui.createIdentity(page, 'Bench', 'passwort1234');
          await ui.lock(page);
          const [key, record] = Object.entries(await pageRecords.read(page)).find(([k]) => k.startsWith(vaultRecordKey('')))!;
          const content = JSON.parse(core!.decryptVaultJson('passwort1234', record)) as object;
          const big = core!.encryptVaultJson('passwort1234', JSON.stringify({ ...content, messages_by_group: syntheticHistory(count) }));
          const size = `${(big.length / 1024 / 1024).toFixed(1)} MiB`;
          try {
            await pageRecords.write(page, key, big);
          } catch (error) {
            console.log(`${count} messages: record of ${size} refused by the page's store (${String(error).slice(0, 80)})`);
            await page.context().close();
            continue;
          }
          const reopen: number[] = [];
          const save: number[] = [];
          for (let i = 0; i < RUNS; i++) {
            await page.reload();
            let start = performance.now();
            await ui.unlockWithPassword(page, 'passwort1234');
            await page.getByTestId('display-name').waitFor({ timeout: 300_000 });
            reopen.push(performance.now() - start);
            start = performance.now();
            await ui.lock(page);
            save.push(performance.now() - start);
          }
          console.log(`${count} messages, record ${size}: reopen ${ms(reopen)}; save at lock ${ms(save)}`);
          await page.context().close();
        }
      } finally {
        await fx.stop();
      }
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});
