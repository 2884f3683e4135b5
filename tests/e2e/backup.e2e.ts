import { readFile } from 'node:fs/promises';
import { describe, expect, it } from 'vitest';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { ui } from './start-screen';

describe.skipIf(missingForBrowser)(`backup export and import in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('exports the encrypted record and opens it on another device with the password', async () => {
    const source = await fx().open(await fx().newContext());
    await ui.createIdentity(source, 'Max Müller', 'passwort1');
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
    await ui.unlockWithPassword(target, 'passwort1');
    await target.getByTestId('display-name').waitFor();
    expect(await target.getByTestId('display-name').textContent()).toBe('Max Müller');
  });
});
