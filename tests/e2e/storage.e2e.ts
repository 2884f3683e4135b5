import { describe, expect, it } from 'vitest';
import { vaultRecordKey, VAULT_INDEX_KEY } from '../../storage/keys';
import { syntheticHistory } from '../../scripts/bench/ui/history';
import { loadNodeCryptoCore } from '../support/node-crypto-core';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { pageRecords } from './page-records';
import { ui } from './start-screen';

const core = await loadNodeCryptoCore();
const LOCAL_STORAGE_CHARS = 5 * 1024 * 1024;

describe.skipIf(missingForBrowser)(`the page's store in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it("moves localStorage's records over once, and keeps them in IndexedDB across reloads", async () => {
    const source = await fx().open(await fx().newContext());
    await ui.createIdentity(source, 'Alt', 'passwort1234');
    await ui.lock(source);
    const records = await pageRecords.read(source);
    expect(Object.keys(records)).toContain(VAULT_INDEX_KEY);

    // Another profile whose records an older run left in localStorage.
    const context = await fx().newContext();
    const page = await context.newPage();
    await page.goto(`${fx().url}impressum.html`);
    await page.evaluate((records) => Object.entries(records).forEach(([key, value]) => localStorage.setItem(key, value)), records);
    await page.goto(fx().url);
    await page.getByRole('button', { name: 'Tresor entsperren', exact: true }).waitFor();
    expect(await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith('vez_')))).toEqual([]);
    await page.reload();
    await ui.unlockWithPassword(page, 'passwort1234');
    await page.getByTestId('display-name').waitFor();
    expect(await page.getByTestId('display-name').textContent()).toBe('Alt');
    await context.close();
  });

  it.skipIf(!core)('saves and reopens a vault larger than localStorage holds', async () => {
    const page = await fx().open(await fx().newContext());
    await ui.createIdentity(page, 'Gross', 'passwort1234');
    await ui.lock(page);
    const [key, record] = Object.entries(await pageRecords.read(page)).find(([k]) => k.startsWith(vaultRecordKey('')))!;
    const content = JSON.parse(core!.decryptVaultJson('passwort1234', record)) as Record<string, unknown>;
    const big = core!.encryptVaultJson('passwort1234', JSON.stringify({ ...content, messages_by_group: syntheticHistory(15_000) }));
    expect(big.length).toBeGreaterThan(LOCAL_STORAGE_CHARS);
    await pageRecords.write(page, key, big);
    await page.reload();
    await ui.unlockWithPassword(page, 'passwort1234');
    await page.getByTestId('display-name').waitFor();
    // The lock saves the whole vault anew; a reload opens that record.
    await ui.lock(page);
    await page.reload();
    await page.getByRole('button', { name: 'Tresor entsperren', exact: true }).waitFor();
    const saved = (await pageRecords.read(page))[key]!;
    expect(saved).not.toBe(big);
    const reopened = JSON.parse(core!.decryptVaultJson('passwort1234', saved)) as { messages_by_group: Record<string, unknown[]> };
    expect(Object.values(reopened.messages_by_group).flat()).toHaveLength(15_000);
  });
});
