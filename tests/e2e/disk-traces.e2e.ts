import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { pinLockKey, pinSlotTwoKey, VAULT_INDEX_KEY, vaultRecordKey } from '../../storage/keys';
import type { VaultIndexEntry } from '../../storage/vault-store';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { keyDatabases, pageRecords } from './page-records';
import { ui } from './start-screen';

/** A Chromium profile folder on disk, as someone who copies it gets it. */
async function persistentProfile(dir: string): Promise<BrowserContext> {
  return chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

/** The browser's caches of the application's own code, which names record keys in its source. */
const CODE_CACHE = /[/\\](Cache|Code Cache|GPUCache|DawnGraphiteCache|DawnWebGPUCache)[/\\]/;

function filesBelow(dir: string, withCodeCaches: boolean): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((d) => d.isFile())
    .map((d) => join(d.parentPath, d.name))
    .filter((file) => withCodeCaches || !CODE_CACHE.test(file));
}

/** Where the markers occur in the folder's files, as ASCII or in the UTF-16 forms engines store keys in. */
function tracesIn(dir: string, markers: string[], withCodeCaches = true): string[] {
  const found: string[] = [];
  for (const file of filesBelow(dir, withCodeCaches)) {
    let bytes: Buffer;
    try {
      bytes = readFileSync(file);
    } catch {
      continue;
    }
    for (const marker of markers) {
      const forms = [Buffer.from(marker, 'latin1'), Buffer.from(marker, 'utf16le'), Buffer.from(marker, 'utf16le').swap16()];
      if (forms.some((form) => bytes.includes(form))) found.push(`${marker} in ${relative(dir, file)}`);
    }
  }
  return found;
}

const index = async (page: Page): Promise<VaultIndexEntry[]> => JSON.parse((await pageRecords.read(page))[VAULT_INDEX_KEY] ?? '[]');

describe.skipIf(missingForBrowser)(`what a copied Chromium profile holds${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('shows no decoy in the index or the selector, and after the emergency wipe no record of the vault opens from any file', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'kz-profile-'));
    const copy = mkdtempSync(join(tmpdir(), 'kz-profile-copy-'));
    try {
      const context = await persistentProfile(dir);
      const page = context.pages()[0] ?? (await context.newPage());
      await page.goto(fx().url);
      await ui.createIdentity(page, 'Max', 'passwort1234');
      await ui.openSettings(page);
      await ui.setPin(page, '123456');
      const withPinOnly = await index(page);
      await ui.setDuressPin(page, '999999', 'decoy');
      await ui.closeSettings(page);
      // Setting the duress PIN does not change the index, nor does a session on the decoy.
      expect(await index(page)).toEqual(withPinOnly);
      await ui.lock(page);
      await ui.unlockWithPin(page, '999999');
      await page.getByTestId('display-name').waitFor();
      await ui.lock(page);
      expect(await index(page)).toEqual(withPinOnly);
      const [real, companion] = withPinOnly;
      expect(withPinOnly).toHaveLength(2);
      expect(companion).toEqual({ id: expect.stringMatching(/^[0-9a-f]{16}$/), label: real!.label, created_at_ms: real!.created_at_ms, hidden: true });
      expect(await page.locator('#vault-select option').allTextContents()).toEqual([`Max (${real!.id.slice(0, 8)}…)`]);

      // What the records are as the application knows them, before the wipe.
      const records = await pageRecords.read(page);
      const vaultRecord = JSON.parse(records[vaultRecordKey(real!.id)]!) as { ciphertext_b64: string };
      const pinRecord = JSON.parse(records[pinLockKey(real!.id)]!) as { ciphertext_b64: string };
      const slotTwo = JSON.parse(records[pinSlotTwoKey(real!.id)]!) as { ciphertext_b64: string };
      const keysBefore = await keyDatabases(page);

      await ui.unlockWithPin(page, '123456');
      await page.getByTestId('display-name').waitFor();
      await ui.openSettings(page);
      await page.getByRole('button', { name: 'Notfall-Löschung' }).click();
      await page.getByRole('button', { name: 'Wirklich alles lokal vernichten!' }).click();
      await ui.expectToast(page, 'Notfall-Löschung ausgeführt – lokaler Tresor vollständig entfernt');
      await page.waitForFunction(
        async ([before]) => {
          const names = (await indexedDB.databases()).map((d) => d.name ?? '').filter((n) => n.startsWith('kelvrane-zire-key-'));
          return names.length === 1 && !before!.includes(names[0]!);
        },
        [keysBefore],
      );
      await context.close();

      // Markers of every record the vault had: the vault envelope's keys, its ciphertext, the PIN
      // records' ciphertexts, the ids, record names and the label.
      // Texts the application's code also holds are looked for outside the caches of that code.
      expect(tracesIn(dir, ['ciphertext_b64', 'salt_b64', 'kdf_m_kib', 'vez_vault_blob_v1_', 'vez_pin_', 'vez_vault_index_v1'], false)).toEqual(
        [],
      );
      // The vault's id is the start of the inbox id, which the browser's cache of relay answers and
      // its saved form state carry; in the page's storage it must be gone.
      expect(tracesIn(dir, [real!.id], false).filter((trace) => /IndexedDB|Local Storage|Session Storage/.test(trace))).toEqual([]);
      const markers = [
        companion!.id,
        vaultRecord.ciphertext_b64.slice(0, 40),
        vaultRecord.ciphertext_b64.slice(-40),
        pinRecord.ciphertext_b64.slice(0, 40),
        slotTwo.ciphertext_b64.slice(0, 40),
      ];
      expect(tracesIn(dir, markers)).toEqual([]);

      // Opening a copy of the folder in a browser of one's own: nothing there opens either.
      cpSync(dir, copy, { recursive: true });
      const reopened = await persistentProfile(copy);
      const again = reopened.pages()[0] ?? (await reopened.newPage());
      await again.goto(`${fx().url}impressum.html`);
      const found = await pageRecords.carve(again);
      expect(found.opened.filter((name) => name.startsWith('vez_vault') || name.startsWith('vez_pin') || name.startsWith('vez_duress'))).toEqual([]);
      await reopened.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
      rmSync(copy, { recursive: true, force: true });
    }
  });
});
