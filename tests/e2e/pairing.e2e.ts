import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { chat, type Person } from './chat-steps';
import { ui } from './start-screen';

/** Pairing steps, typed and clicked as a person does. */
const pairing = {
  async type(page: Page, selector: string, text: string) {
    const field = page.locator(selector);
    await field.click();
    await field.press('ControlOrMeta+a');
    await field.pressSequentially(text);
  },

  /** A new device's start screen shows its code; the person reads it off the screen. */
  async showCode(page: Page, label: string): Promise<string> {
    await page.getByRole('tab', { name: 'QR koppeln', exact: true }).click();
    await page.getByRole('tab', { name: '📱 QR-Code anzeigen', exact: true }).click();
    await pairing.type(page, '#link-label', label);
    await pairing.type(page, '#link-password', 'geheim1234');
    await page.getByRole('button', { name: 'QR-Code zum Koppeln anzeigen', exact: true }).click();
    const code = page.locator('.copy-box code');
    await code.waitFor();
    return (await code.textContent()) ?? '';
  },

  /** The primary pastes a code into the pairing dialog's scanner. */
  async enterCode(primary: Person, code: string) {
    const page = primary.page;
    await page.getByTitle('Zweitgerät (PC / Handy) per QR-Code koppeln').click();
    const dialog = page.getByRole('dialog', { name: 'Neues Gerät koppeln (QR-Code)' });
    await dialog.getByRole('tab', { name: 'QR-Code scannen', exact: true }).click();
    await pairing.type(page, '#qr-manual', code);
    await dialog.getByRole('button', { name: 'Gerät über Code koppeln', exact: true }).click();
  },
};

describe.skipIf(missingForBrowser)(`pairing a second device in Chromium through a real relay${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('pairs by code: history in order, messages own on both, later groups include both; spent and damaged codes are refused', async () => {
    const [anna, ben] = [await chat.person(fx(), 'Anna'), await chat.person(fx(), 'Ben')];
    await chat.startDirectChat(anna, ben);
    await chat.open(ben, 'Anna');
    for (const [who, text] of [
      [anna, 'eins'],
      [ben, 'zwei'],
      [anna, 'drei'],
    ] as const) {
      await chat.send(who, text);
      await chat.row(anna, text).waitFor();
      await chat.row(ben, text).waitFor();
    }

    const laptopContext = await fx().newContext();
    const laptopPage = await fx().open(laptopContext);
    const code = await pairing.showCode(laptopPage, 'Laptop');
    expect(code).toMatch(/^kelvrane-zero:\/\/[0-9a-f]+\.[0-9a-f]+\.[0-9a-f]{64}\.[0-9a-f]{40}\.Laptop$/);

    // A damaged code is named as such, and nothing is linked.
    await pairing.enterCode(anna, code.slice(0, 30));
    await anna.page.getByText('Ungültiger Kopplungscode (erwartet kelvrane-zero://...)', { exact: true }).waitFor();
    await anna.page.keyboard.press('Escape');

    await pairing.enterCode(anna, code);
    await ui.expectToast(anna.page, 'Gerät „Laptop“ gekoppelt & in 1 Chat(s) synchronisiert!');
    await ui.expectToast(laptopPage, 'Erfolgreich mit „Anna“ gekoppelt!');
    const laptop: Person = { name: 'Anna', context: laptopContext, page: laptopPage, inboxId: '' };
    await laptopPage.getByRole('navigation', { name: 'Chats' }).getByText('Ben', { exact: true }).waitFor();
    await chat.open(laptop, 'Ben');
    const texts = () => laptopPage.locator('.message-row .message-text').allTextContents();
    await chat.row(laptop, 'drei').waitFor();
    expect(await texts()).toEqual(['eins', 'zwei', 'drei']);

    // The same code once more: spent.
    await pairing.enterCode(anna, code);
    await ui.expectToast(
      anna.page,
      'Kopplung fehlgeschlagen: Dieser Kopplungscode ist abgelaufen oder wurde bereits verwendet – bitte auf dem neuen Gerät einen neuen Code erzeugen.',
    );
    await anna.page.keyboard.press('Escape');
    await ui.openSettings(anna.page);
    await anna.page.getByText('Verknüpfte Geräte (1)').waitFor();
    await anna.page.keyboard.press('Escape');

    // Once the laptop is a member, it sends and receives; its message is Anna's own on both of her devices.
    const members = laptopPage.getByRole('complementary', { name: 'Sicherheits-Inspektor' }).getByTestId('member-row');
    await members.nth(2).waitFor();
    await chat.send(laptop, 'vom Laptop');
    await chat.row(ben, 'vom Laptop').waitFor();
    await chat.row(anna, 'vom Laptop').waitFor();
    expect(await chat.row(anna, 'vom Laptop').getAttribute('class')).toMatch(/\bown\b/);
    await chat.send(ben, 'an beide');
    await chat.row(laptop, 'an beide').waitFor();
    expect(await texts()).toEqual(['eins', 'zwei', 'drei', 'vom Laptop', 'an beide']);

    // A group founded later on the laptop has Anna's first device in it too.
    await laptopPage.getByRole('button', { name: 'Gruppe', exact: true }).click();
    await pairing.type(laptopPage, '#group-name', 'Später');
    await pairing.type(laptopPage, '#group-members', ben.inboxId);
    await laptopPage
      .getByRole('dialog', { name: 'Neue unsichtbare Gruppe' })
      .getByRole('button', { name: 'Unsichtbare Gruppe gründen', exact: true })
      .click();
    await anna.page.getByRole('navigation', { name: 'Chats' }).getByText('Später', { exact: true }).waitFor();
    await chat.open(anna, 'Später');
    await anna.page.getByRole('complementary', { name: 'Sicherheits-Inspektor' }).getByText('(Dein Gerät)').waitFor();
  });
});

describe.skipIf(missingForBrowser)(
  `pairing against a relay that takes key packages only with a binding proof${skipNote(missingForBrowser)}`,
  () => {
    // As the relay is deployed: a package without the proof of its inbox's key is refused.
    const fx = browserSuite({ relayArgs: ['--require-proof'] });

    /** The own inbox id and the settings' line with the key package count. */
    async function ownInbox(page: Page): Promise<string> {
      await ui.openSettings(page);
      const inbox = (await page.getByTestId('own-inbox-id').textContent()) ?? '';
      await ui.closeSettings(page);
      return inbox;
    }

    it('new identities, a direct chat, a device by its code, a phone by the host code, and the key package upkeep after pairing', async () => {
      const [anna, ben] = [await chat.person(fx(), 'Anna'), await chat.person(fx(), 'Ben')];
      await chat.startDirectChat(anna, ben);
      await chat.open(ben, 'Anna');
      await chat.send(ben, 'hallo');
      await chat.row(anna, 'hallo').waitFor();

      // The new device shows its code; the primary enters it.
      const laptopContext = await fx().newContext();
      const laptopPage = await fx().open(laptopContext);
      await pairing.enterCode(anna, await pairing.showCode(laptopPage, 'Laptop'));
      await ui.expectToast(laptopPage, 'Erfolgreich mit „Anna“ gekoppelt!');
      await ui.expectToast(anna.page, 'Gerät „Laptop“ gekoppelt & in 1 Chat(s) synchronisiert!');
      const laptop: Person = { name: 'Anna', context: laptopContext, page: laptopPage, inboxId: '' };
      await laptopPage.getByRole('navigation', { name: 'Chats' }).getByText('Ben', { exact: true }).waitFor();
      await chat.open(laptop, 'Ben');
      const members = laptopPage.getByRole('complementary', { name: 'Sicherheits-Inspektor' }).getByTestId('member-row');
      await members.nth(2).waitFor();
      await chat.send(laptop, 'vom Laptop');
      await chat.row(ben, 'vom Laptop').waitFor();

      // The phone sends its request to the host code the primary shows.
      await anna.page.getByTitle('Zweitgerät (PC / Handy) per QR-Code koppeln').click();
      const dialog = anna.page.getByRole('dialog', { name: 'Neues Gerät koppeln (QR-Code)' });
      await dialog.getByRole('tab', { name: 'QR-Code anzeigen', exact: true }).click();
      const hostCode = (await dialog.locator('.copy-box code').textContent()) ?? '';
      expect(hostCode).toMatch(/^kelvrane-zero-host:\/\//);
      const phoneContext = await fx().newContext();
      const phonePage = await fx().open(phoneContext);
      await phonePage.getByRole('tab', { name: 'QR koppeln', exact: true }).click();
      await phonePage.getByRole('tab', { name: '📷 QR-Code scannen', exact: true }).click();
      await pairing.type(phonePage, '#link-label', 'Handy');
      await pairing.type(phonePage, '#link-password', 'geheim1234');
      await pairing.type(phonePage, '#qr-manual', hostCode);
      await phonePage.getByRole('button', { name: 'Mit PC über Code koppeln', exact: true }).click();
      await ui.expectToast(phonePage, 'Erfolgreich mit „Anna“ gekoppelt!');
      const phone: Person = { name: 'Anna', context: phoneContext, page: phonePage, inboxId: '' };
      await phonePage.getByRole('navigation', { name: 'Chats' }).getByText('Ben', { exact: true }).waitFor();
      await chat.open(phone, 'Ben');
      await chat.row(phone, 'vom Laptop').waitFor();
      // Once the phone is a member (Anna, Ben, laptop, phone), Ben reads it, and so is in its epoch when he answers.
      await phonePage.getByRole('complementary', { name: 'Sicherheits-Inspektor' }).getByTestId('member-row').nth(3).waitFor();
      await chat.send(phone, 'vom Handy');
      await chat.row(ben, 'vom Handy').waitFor();
      await chat.send(ben, 'an alle drei');
      await chat.row(phone, 'an alle drei').waitFor();
      await chat.row(laptop, 'an alle drei').waitFor();

      // Others take most of the laptop's packages; its next connect tops them up, with the proof again.
      const laptopInbox = await ownInbox(laptopPage);
      for (let i = 0; i < 28; i++) {
        const claimed = await fetch(`${fx().relay.baseUrl}/api/v1/keypackages/${laptopInbox}/claim`, { method: 'POST' });
        expect(claimed.ok).toBe(true);
      }
      await ui.lock(laptopPage);
      await ui.unlockWithPassword(laptopPage, 'geheim1234');
      await ui.openSettings(laptopPage);
      await laptopPage.getByText(/ · 20 Einmal-Schlüsselpakete · /).waitFor();
      expect(await laptopPage.getByTestId('inbox-refused').count()).toBe(0);
    });
  },
);
