import { readFile } from 'node:fs/promises';
import { describe, expect, it } from 'vitest';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { chat } from './chat-steps';
import { ui } from './start-screen';

describe.skipIf(missingForBrowser)(`backup export and import in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('exports the encrypted record and opens it on another device with the password', async () => {
    const source = await fx().open(await fx().newContext());
    await ui.createIdentity(source, 'Max Müller', 'passwort1234');
    await ui.openSettings(source);
    await ui.setPin(source, '123456');
    const [download] = await Promise.all([
      source.waitForEvent('download'),
      source.getByRole('button', { name: 'Backup (.json)', exact: true }).click(),
    ]);
    expect(download.suggestedFilename()).toBe('Max_M_ller.kelvrane-zovu.vault.json');
    const file = await download.path();
    const text = await readFile(file, 'utf8');
    expect(JSON.parse(text).version).toBe(1);

    const target = await fx().open(await fx().newContext());
    await target
      .locator('input[type=file]')
      .setInputFiles({ name: 'kaputt.json', mimeType: 'application/json', buffer: Buffer.from('{"version":3}') });
    expect(await ui.formError(target)).toBe('Ungültige Kelvrane-Zire-Tresordatei.');
    await target.locator('input[type=file]').setInputFiles(file);
    await ui.expectToast(target, 'Verschlüsselter Tresor importiert – jetzt mit Passwort entsperren');
    // The file carries no PIN: the form asks for the master password.
    await ui.unlockWithPassword(target, 'passwort1234');
    await target.getByTestId('display-name').waitFor();
    expect(await target.getByTestId('display-name').textContent()).toBe('Max Müller');
  });

  it('a restored copy that runs beside the original is noticed on both sides, and can be stopped', async () => {
    const [alice, bob] = await chat.pair(fx());
    await ui.openSettings(alice.page);
    const [download] = await Promise.all([
      alice.page.waitForEvent('download'),
      alice.page.getByRole('button', { name: 'Backup (.json)', exact: true }).click(),
    ]);
    await ui.closeSettings(alice.page);
    const copy = await fx().open(await fx().newContext());
    await copy.locator('input[type=file]').setInputFiles(await download.path());
    await ui.unlockWithPassword(copy, 'passwort1234');
    await copy.getByTestId('display-name').waitFor();
    const copyOfAlice = { ...alice, page: copy };
    await chat.open(copyOfAlice, 'Bob');
    await chat.open(alice, 'Bob');

    await chat.send(copyOfAlice, 'von der Kopie');
    await alice.page.getByTestId('copy-elsewhere').waitFor();
    await chat.send(alice, 'vom Original');
    await copy.getByTestId('copy-elsewhere').waitFor();
    await copy.getByRole('button', { name: 'Diese Kopie nicht mehr verwenden', exact: true }).click();
    await copy.getByRole('tab', { name: 'Entsperren', exact: false }).first().waitFor();
    expect(await copy.getByTestId('copy-elsewhere').count()).toBe(0);
    await chat.row(bob, 'von der Kopie').waitFor();
  });
});
