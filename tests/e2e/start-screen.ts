import { expect } from 'vitest';
import type { Page } from 'playwright-core';

/** Steps a user takes on the start screen and in the settings dialog. */
export const ui = {
  async createIdentity(page: Page, name: string, password: string) {
    await page.getByRole('tab', { name: 'Neu', exact: true }).click();
    await page.getByLabel('Anzeigename (bleibt für den Server unsichtbar)').fill(name);
    await page.getByLabel('Tresor-Passwort (verschlüsselt deine privaten Schlüssel lokal)').fill(password);
    await page.getByRole('button', { name: 'Zire-Knowledge-Identität erstellen', exact: true }).click();
    await page.getByTestId('display-name').waitFor();
    expect(await page.getByTestId('display-name').textContent()).toBe(name);
  },

  async unlockWithPassword(page: Page, password: string) {
    await page.getByPlaceholder('Dein geheimes Passwort').fill(password);
    await page.getByRole('button', { name: 'Tresor entsperren', exact: true }).click();
  },

  async unlockWithPin(page: Page, pin: string) {
    await page.getByPlaceholder('••••••').fill(pin);
    await page.getByRole('button', { name: 'Tresor entsperren', exact: true }).click();
  },

  async openSettings(page: Page) {
    await page.getByTitle('Meine Kontakt-ID, Profilbild, Privatsphäre & Backup').click();
    await page.getByRole('dialog', { name: 'Identität & Privatsphäre-Zentrale' }).waitFor();
  },

  async closeSettings(page: Page) {
    await page.getByTitle('Schließen', { exact: true }).click();
  },

  async lock(page: Page) {
    await page.getByTitle('Tresor sofort sperren').click();
    await page.getByRole('button', { name: 'Tresor entsperren', exact: true }).waitFor();
  },

  /** Locks, finds the cursor already in the lock screen's field `fieldId`, and unlocks by typing. */
  async lockAndTypeToUnlock(page: Page, fieldId: 'unlock-pin' | 'unlock-password', secret: string) {
    await ui.lock(page);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe(fieldId);
    await page.keyboard.type(secret);
    await page.keyboard.press('Enter');
    await page.getByTestId('display-name').waitFor();
  },

  async setPin(page: Page, pin: string) {
    await page.getByPlaceholder('PIN festlegen (6 Ziffern, z. B. 482913)').fill(pin);
    await page.getByRole('button', { name: 'Aktivieren', exact: true }).click();
    await page.getByText('● Aktiv (max. 5 Versuche)').waitFor();
  },

  async setDuressPin(page: Page, pin: string, mode: 'decoy' | 'wipe') {
    const modeText = mode === 'wipe' ? 'Köder öffnen + echten Tresor vernichten' : 'Köder-Tresor öffnen (echter bleibt verborgen)';
    await page.getByRole('button', { name: modeText, exact: true }).click();
    await page.getByPlaceholder('Andere 4–6 Ziffern (z. B. 9999)').fill(pin);
    await page.getByRole('button', { name: 'Setzen', exact: true }).click();
    await page.getByText('● Aktiv', { exact: true }).waitFor();
  },

  /** Waits until the toast shows exactly this text. */
  async expectToast(page: Page, text: string) {
    await page.getByRole('status').getByText(text, { exact: true }).waitFor();
  },

  async formError(page: Page): Promise<string> {
    const error = page.locator('.form-error');
    await error.waitFor();
    return (await error.textContent()) ?? '';
  },
};
