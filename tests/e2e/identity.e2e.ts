import { describe, expect, it } from 'vitest';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { pageRecords } from './page-records';
import { ui } from './start-screen';

describe.skipIf(missingForBrowser)(`identity and vault in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('creates an identity, then after a reload opens it only with the right password', async () => {
    const context = await fx().newContext();
    const page = await fx().open(context);
    expect(await page.getByRole('tab', { name: 'Entsperren (0)', exact: true }).isDisabled()).toBe(true);
    await ui.createIdentity(page, 'Alice', 'passwort1234');
    await ui.expectToast(page, 'Zire-Knowledge-Identität erstellt & Tresor verschlüsselt');

    await page.reload();
    await page.getByRole('tab', { name: 'Entsperren (1)', exact: true }).waitFor();
    expect(await page.locator('#vault-select option').first().textContent()).toMatch(/^Alice \([0-9a-f]{8}…\)$/);
    await ui.unlockWithPassword(page, 'falsch!');
    expect(await ui.formError(page)).toBe('Tresorfehler: Falsches Passwort oder beschädigter Tresor');
    await ui.unlockWithPassword(page, 'passwort1234');
    await page.getByTestId('display-name').waitFor();
    await ui.expectToast(page, 'Tresor erfolgreich entsperrt');
    await context.close();
  });

  it('refuses a short name and a short password with their form errors', async () => {
    const context = await fx().newContext();
    const page = await fx().open(context);
    await page.getByLabel('Anzeigename (bleibt für den Server unsichtbar)').fill('A');
    await page.getByLabel('Tresor-Passwort (verschlüsselt deine privaten Schlüssel lokal)').fill('passwort1234');
    await page.getByRole('button', { name: 'Zire-Knowledge-Identität erstellen', exact: true }).click();
    expect(await ui.formError(page)).toBe('Bitte gib einen Anzeigenamen (mind. 2 Zeichen) ein.');
    await page.getByLabel('Anzeigename (bleibt für den Server unsichtbar)').fill('Al');
    await page.getByLabel('Tresor-Passwort (verschlüsselt deine privaten Schlüssel lokal)').fill('neunzeich');
    await page.getByRole('button', { name: 'Zire-Knowledge-Identität erstellen', exact: true }).click();
    expect(await page.locator('.form-error').textContent()).toBe('Bitte wähle ein starkes Tresor-Passwort (mind. 10 Zeichen).');
    await context.close();
  });

  it('shows a contact link as a banner and consumes it once the session opens', async () => {
    const context = await fx().newContext();
    const page = await fx().open(context, '#contact=0123456789abcdef0123456789abcdef01234567');
    await page
      .getByText('🔐 Kontakt-Einladungslink erkannt! Entsperre oder erstelle deinen Tresor, um den Secret Chat zu starten.')
      .waitFor();
    // Held in memory from the start: the address no longer names whom this browser is about to contact.
    expect(new URL(page.url()).hash).toBe('');
    await ui.createIdentity(page, 'Bob', 'passwort1234');
    expect(new URL(page.url()).hash).toBe('');
    await page.getByRole('dialog', { name: 'Neuer 1-zu-1 Secret Chat' }).waitFor();
    expect(await page.locator('#new-chat-id').inputValue()).toBe('0123456789abcdef0123456789abcdef01234567');
    await context.close();
  });

  it('wipes the vault in an emergency after the second click', async () => {
    const context = await fx().newContext();
    const page = await fx().open(context);
    await ui.createIdentity(page, 'Eve', 'passwort1234');
    await ui.openSettings(page);
    await page.getByRole('button', { name: 'Notfall-Löschung', exact: true }).click();
    await page.getByRole('button', { name: 'Wirklich alles lokal vernichten!', exact: true }).click();
    await ui.expectToast(page, 'Notfall-Löschung ausgeführt – lokaler Tresor vollständig entfernt');
    expect(await page.getByRole('tab', { name: 'Entsperren (0)', exact: true }).isDisabled()).toBe(true);
    expect(Object.keys(await pageRecords.read(page)).filter((k) => k.startsWith('vez_vault_blob_v1_'))).toEqual([]);
    await context.close();
  });
});
