import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { chat } from './chat-steps';
import { ui } from './start-screen';

const composerOf = (page: Page) => page.getByLabel('Nachricht', { exact: true });
const focusedLabel = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? '');

describe.skipIf(missingForBrowser)(`keyboard use in Chromium through a real relay${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('starts a chat from a pasted link in capitals after naming a malformed id, then sends, answers and edits from the keyboard', async () => {
    const alice = await chat.person(fx(), 'Alice');
    const bob = await chat.person(fx(), 'Bob');
    const { page } = alice;
    await page.getByRole('button', { name: '1-zu-1', exact: true }).click();
    const idField = page.locator('#new-chat-id');
    await idField.click();
    await page.keyboard.type('hallo');
    await page.keyboard.press('Enter');
    const error = page.getByRole('dialog').getByRole('alert');
    expect(await error.textContent()).toContain('keine Kontakt-ID');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    expect(await error.count()).toBe(0);
    await page.keyboard.insertText(`${fx().url}#contact=${bob.inboxId.toUpperCase()}`);
    expect(await idField.inputValue()).toBe(bob.inboxId.toUpperCase());
    await page.keyboard.press('Enter');
    await ui.expectToast(page, `Secret Chat mit ${chat.unnamed(bob)} gestartet`);

    // The new chat takes typing at once; two messages in a row without the mouse: the composer
    // keeps the focus while sending.
    await expect.poll(() => focusedLabel(page)).toBe('Nachricht');
    await page.keyboard.type('eins');
    await page.keyboard.press('Enter');
    await page.keyboard.type('zwei');
    await page.keyboard.press('Enter');
    await chat.row(alice, 'eins').waitFor();
    await chat.row(alice, 'zwei').waitFor();
    await chat.open(bob, 'Alice');
    await chat.row(bob, 'zwei').waitFor();
    await expect.poll(() => focusedLabel(bob.page)).toBe('Nachricht');
    expect(await composerOf(page).inputValue()).toBe('');

    // The actions of a message are reached from the keyboard: Shift+F10 on the row, arrows between them.
    // Answering puts the cursor into the composer; Escape drops the answer and keeps the text.
    await chat.row(alice, 'eins').press('Shift+F10');
    expect((await page.evaluate(() => document.activeElement?.getAttribute('title'))) ?? '').toBe('Antworten');
    await page.keyboard.press('Enter');
    await page.getByText('Antwort an Alice').waitFor();
    expect(await focusedLabel(page)).toBe('Nachricht');
    await page.keyboard.type('Entwurf');
    await page.keyboard.press('Escape');
    await page.getByText('Antwort an Alice').waitFor({ state: 'detached' });
    expect(await composerOf(page).inputValue()).toBe('Entwurf');

    // Editing takes the composer over; cancelling it with Escape gives the draft back.
    await chat.row(alice, 'zwei').press('ContextMenu');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('title'))).toBe('Signiert bearbeiten');
    await page.keyboard.press('Enter');
    await page.getByText('Nachricht bearbeiten (Ed25519-signiert)').waitFor();
    expect(await composerOf(page).inputValue()).toBe('zwei');
    expect(await focusedLabel(page)).toBe('Nachricht');
    await page.keyboard.press('Escape');
    expect(await composerOf(page).inputValue()).toBe('Entwurf');

    // A finished edit gives the draft back too.
    await chat.act(alice, 'zwei', 'Signiert bearbeiten');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('zwei, bearbeitet');
    await page.keyboard.press('Enter');
    await chat.row(bob, 'zwei, bearbeitet').getByText('(bearbeitet)').waitFor();
    await page.getByText('Nachricht bearbeiten (Ed25519-signiert)').waitFor({ state: 'detached' });
    expect(await composerOf(page).inputValue()).toBe('Entwurf');

    // Choosing the open chat again in the list keeps what is typed and the answer being written.
    await chat.act(alice, 'eins', 'Antworten');
    await page.keyboard.type(' und mehr');
    await page.getByRole('navigation', { name: 'Chats' }).getByText('Bob', { exact: true }).click();
    await page.getByText('Antwort an Alice').waitFor();
    expect(await composerOf(page).inputValue()).toBe('Entwurf und mehr');

    // Only keyboard focus keeps the actions open: a bar left open by a click would close under the
    // pointer when the next click moves the focus on, and that click would miss.
    await chat.row(alice, 'eins').locator('.message-text').click();
    await composerOf(page).hover();
    await chat.row(alice, 'eins').getByTitle('Antworten', { exact: true }).waitFor({ state: 'hidden' });
    await alice.context.close();
    await bob.context.close();
  });

  it('changes the master password only with the current one and the new one twice, and says the PIN went off', async () => {
    const context = await fx().newContext();
    const page = await fx().open(context);
    await ui.createIdentity(page, 'Carla', 'passwort1234');
    await ui.openSettings(page);
    await ui.setPin(page, '482913');
    const cases = [
      ['falsch', 'neuespasswort', 'neuespasswort', 'Das aktuelle Master-Passwort stimmt nicht.'],
      ['passwort1234', 'neuespasswort', 'neuespaswort', 'Die beiden neuen Passwörter stimmen nicht überein.'],
    ] as const;
    for (const [current, next, repeated, toast] of cases) {
      await page.getByLabel('Aktuelles Master-Passwort').click();
      for (const value of [current, next, repeated]) {
        await page.keyboard.press('Control+A');
        await page.keyboard.type(value);
        await page.keyboard.press('Tab');
      }
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Enter');
      await ui.expectToast(page, toast);
    }
    await page.getByLabel('Neues Master-Passwort wiederholen').click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('neuespasswort');
    await page.keyboard.press('Enter');
    await ui.expectToast(
      page,
      'Tresor mit neuem Argon2id-Salt & XChaCha20-Key neu verschlüsselt – die Kurz-PIN ist dadurch aus; bitte neu festlegen.',
    );
    await page
      .getByRole('heading', { name: /Kurz-PIN/ })
      .getByText('Aus')
      .waitFor();
    await ui.closeSettings(page);
    // Without the PIN the lock screen puts the cursor into the password field.
    await ui.lockAndTypeToUnlock(page, 'unlock-password', 'neuespasswort');
    await context.close();
  });
});
