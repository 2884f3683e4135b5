import { bench, describe } from 'vitest';
import type { Page } from 'playwright-core';
import { RelayClient } from '../../../relay/rest-client';
import { cryptoClientFactory } from '../../../app/crypto/client';
import { publishKeyPackages } from '../../../app/messaging/key-packages';
import { BrowserFixture, missingForBrowser } from '../../../tests/e2e/browser-fixture';
import { chat } from '../../../tests/e2e/chat-steps';
import { ui } from '../../../tests/e2e/start-screen';
import { loadNodeCryptoCore } from '../../../tests/support/node-crypto-core';

const FOUNDED_SIZE = 20;
const LARGE_SIZE = 50;
const COMMIT_RUNS = 5;
const once = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };
const core = await loadNodeCryptoCore();

/** Identities that only publish key packages: members to be added, never online themselves. */
async function keyPackageHolders(baseUrl: string, count: number): Promise<string[]> {
  const relay = new RelayClient(() => baseUrl);
  const ids: string[] = [];
  for (let i = 0; i < count; i++) {
    const client = cryptoClientFactory(core!).create(`Mitglied ${i}`);
    await publishKeyPackages(relay, client, 2);
    ids.push(client.profile().inbox_id);
    client.release();
  }
  return ids;
}

/** Founds a group in the dialog; returns the time from the click to the toast. */
async function foundByText(page: Page, name: string, ids: string[]): Promise<number> {
  await page.getByRole('button', { name: 'Gruppe', exact: true }).click();
  await page.locator('#group-name').pressSequentially(name);
  // Typing dozens of ids key by key would measure the keyboard; the text goes in as one paste.
  await page.locator('#group-members').click();
  await page.keyboard.insertText(ids.join(', '));
  const start = Date.now();
  await page.getByRole('dialog', { name: 'Neue unsichtbare Gruppe' }).getByRole('button', { name: 'Unsichtbare Gruppe gründen' }).click();
  await page.getByRole('status').getByText(`Unsichtbare Gruppe „${name}“ erstellt`, { exact: true }).waitFor({ timeout: 300_000 });
  return Date.now() - start;
}

describe.skipIf(missingForBrowser)('invisible groups in Chromium through a real relay on loopback', () => {
  bench(
    `founding a group of ${FOUNDED_SIZE} from a member text`,
    async () => {
      const fx = await BrowserFixture.start();
      try {
        const ids = await keyPackageHolders(fx.relay.baseUrl, FOUNDED_SIZE - 1);
        const anna = await chat.person(fx, 'Anna');
        await anna.page.getByRole('button', { name: 'Gruppe', exact: true }).click();
        await anna.page.locator('#group-name').pressSequentially('Zwanzig');
        // Typing 19 ids key by key would measure the keyboard; the text goes in as one paste.
        await anna.page.locator('#group-members').click();
        await anna.page.keyboard.insertText(ids.join(', '));
        const start = Date.now();
        await anna.page
          .getByRole('dialog', { name: 'Neue unsichtbare Gruppe' })
          .getByRole('button', { name: 'Unsichtbare Gruppe gründen' })
          .click();
        await ui.expectToast(anna.page, 'Unsichtbare Gruppe „Zwanzig“ erstellt');
        console.log(
          `founding a group of ${FOUNDED_SIZE} (${FOUNDED_SIZE - 1} additions): ${Date.now() - start} ms from the click to the toast`,
        );
      } finally {
        await fx.stop();
      }
    },
    once,
  );

  bench(
    `a member of a ${LARGE_SIZE}-member group applying a commit until the next message shows`,
    async () => {
      const fx = await BrowserFixture.start();
      try {
        const ids = await keyPackageHolders(fx.relay.baseUrl, LARGE_SIZE - 2);
        const ben = await chat.person(fx, 'Ben');
        const anna = await chat.person(fx, 'Anna');
        await foundByText(anna.page, 'Fünfzig', [...ids, ben.inboxId]);
        await chat.open(ben, 'Fünfzig');
        const times: number[] = [];
        for (let run = 0; run < COMMIT_RUNS; run++) {
          const text = `nach-commit-${run}`;
          const start = Date.now();
          await anna.page.getByTitle('Schlüssel & blinde Mailbox jetzt rotieren (Post-Compromise Security)').click();
          await ui.expectToast(anna.page, `Schlüssel auf Epoche #${LARGE_SIZE + run} rotiert`);
          await chat.send(anna, text);
          await chat.row(ben, text).waitFor({ timeout: 60_000 });
          times.push(Date.now() - start);
        }
        times.sort((a, b) => a - b);
        console.log(
          `rotation in a group of ${LARGE_SIZE} until the next message shows at a member: p50 ${times[Math.floor(times.length / 2)]} ms, max ${times.at(-1)} ms over ${COMMIT_RUNS}`,
        );
      } finally {
        await fx.stop();
      }
    },
    once,
  );
});
