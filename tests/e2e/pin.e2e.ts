import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { VAULT_INDEX_KEY } from '../../storage/keys';
import { pageRecords } from './page-records';
import { ui } from './start-screen';

describe.skipIf(missingForBrowser)(`PIN and duress PIN in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  async function withPin(name: string): Promise<Page> {
    const page = await fx().open(await fx().newContext());
    await ui.createIdentity(page, name, 'passwort1234');
    await ui.openSettings(page);
    await ui.setPin(page, '123456');
    return page;
  }

  it('refuses a four-digit PIN, then unlocks with a six-digit one', async () => {
    const page = await fx().open(await fx().newContext());
    await ui.createIdentity(page, 'Alice', 'passwort1234');
    await ui.openSettings(page);
    await page.getByPlaceholder('PIN festlegen (6 Ziffern, z. B. 482913)').fill('12ab34');
    expect(await page.getByPlaceholder('PIN festlegen (6 Ziffern, z. B. 482913)').inputValue()).toBe('1234');
    await page.getByRole('button', { name: 'Aktivieren', exact: true }).click();
    await ui.expectToast(page, 'Die Kurz-PIN muss aus genau 6 Ziffern bestehen.');
    await ui.setPin(page, '123456');
    await ui.closeSettings(page);
    await ui.lock(page);
    expect(await page.getByText('Noch 5 Versuche').count()).toBe(1);
    await ui.unlockWithPin(page, '123456');
    await page.getByTestId('display-name').waitFor();
    await ui.expectToast(page, 'Tresor per Kurz-PIN entsperrt');
    await page.context().close();
  });

  it('counts wrong PINs down and falls back to the password after the fifth', async () => {
    const page = await withPin('Bob');
    await ui.closeSettings(page);
    await ui.lock(page);
    const expected = [
      'Falsche PIN. Noch 4 Versuche übrig.',
      'Falsche PIN. Noch 3 Versuche übrig.',
      'Falsche PIN. Noch 2 Versuche übrig.',
      'Falsche PIN. Noch 1 Versuch übrig.',
    ];
    for (const message of expected) {
      await ui.unlockWithPin(page, '000000');
      await page.getByText(message).waitFor();
    }
    expect(await page.getByText('Noch 1 Versuche').count()).toBe(1);
    await ui.unlockWithPin(page, '000000');
    await page
      .getByText(
        'Zu viele falsche PIN-Versuche (5/5). Kurz-PIN wurde zur Sicherheit gelöscht – bitte mit deinem Master-Passwort entsperren.',
      )
      .waitFor();
    await ui.unlockWithPassword(page, 'passwort1234');
    await page.getByTestId('display-name').waitFor();
    await page.context().close();
  });

  it('opens the empty decoy with the duress PIN and leaves the real vault', async () => {
    const page = await withPin('Carol');
    await ui.setDuressPin(page, '999999', 'decoy');
    await ui.expectToast(page, 'Tarn-PIN aktiv (öffnet unauffälligen Köder-Tresor, echter Tresor bleibt verborgen)');
    await ui.closeSettings(page);
    await ui.lock(page);
    await ui.unlockWithPin(page, '999999');
    await page.getByTestId('display-name').waitFor();
    await ui.expectToast(page, 'Tresor per Kurz-PIN entsperrt');
    await ui.openSettings(page);
    expect(await page.getByText('● Aktiv (max. 5 Versuche)').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Setzen', exact: true }).count()).toBe(1);
    await ui.closeSettings(page);
    await ui.lock(page);
    // The decoy's session saved, yet no second vault of the same name shows up; the real one still opens.
    await page.getByRole('tab', { name: 'Entsperren (1)', exact: true }).waitFor();
    expect(await page.locator('#vault-select option').count()).toBe(1);
    await ui.unlockWithPin(page, '123456');
    await page.getByTestId('display-name').waitFor();
    await ui.openSettings(page);
    expect(await page.getByText('● Aktiv (max. 5 Versuche)').count()).toBe(1);
    await page.context().close();
  });

  it('refuses a wipe-mode duress PIN equal to the PIN, and the PIN still opens the real vault', async () => {
    const page = await withPin('Erin');
    await page.getByRole('button', { name: 'Köder öffnen + echten Tresor vernichten', exact: true }).click();
    await page.getByPlaceholder('Andere 4–6 Ziffern (z. B. 9999)').click();
    await page.keyboard.type('123456');
    await page.getByRole('button', { name: 'Setzen', exact: true }).click();
    await ui.expectToast(page, 'Die Tarn-PIN muss sich von der Kurz-PIN unterscheiden.');
    expect(await page.getByText('● Aktiv', { exact: true }).count()).toBe(0);
    await ui.closeSettings(page);
    await ui.lock(page);
    await ui.unlockWithPin(page, '123456');
    await page.getByTestId('display-name').waitFor();
    expect(await page.getByTestId('display-name').textContent()).toBe('Erin');
    await ui.lock(page);
    await page.getByRole('tab', { name: 'Entsperren (1)', exact: true }).waitFor();
    await page.context().close();
  });

  it('destroys the real vault when the duress PIN is in wipe mode', async () => {
    const page = await withPin('Dave');
    await ui.setDuressPin(page, '999999', 'wipe');
    await ui.expectToast(page, 'Tarn-PIN aktiv (öffnet Köder-Tresor & vernichtet echten Tresor lautlos!)');
    const realId = (JSON.parse((await pageRecords.read(page))[VAULT_INDEX_KEY]!) as { id: string }[])[0]!.id;
    await ui.closeSettings(page);
    await ui.lock(page);
    await ui.unlockWithPin(page, '999999');
    await page.getByTestId('display-name').waitFor();
    const left = Object.keys(await pageRecords.read(page)).filter((k) => k.endsWith(realId));
    expect(left).toEqual([]);
    await page.context().close();
  });
});
