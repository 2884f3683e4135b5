import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { expectNoFragmentAtRequests, watchAddress } from './address-watch';
import { browserSuite, missingForBrowser, skipNote, type BrowserFixture } from './browser-fixture';
import { chat, type Person } from './chat-steps';
import { ui } from './start-screen';

const GUEST_DIALOG = 'Einmal-Gastlink (ohne App!)';
const ENDED = 'Dieser Gast-Chat wurde beendet oder ist abgelaufen.';
/** A 1×1 PNG: a picture the guest's page shows as a preview. */
const PIXEL_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

/** The host makes a link through the amber tab, as a user does, and reads it from the clipboard. */
async function createLink(fx: BrowserFixture, host: Person, label: string): Promise<string> {
  await host.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: fx.relay.baseUrl });
  await host.page.getByTitle('Einmal-Gastlink erstellen (E2EE Chat ohne App-Installation)').click();
  const dialog = host.page.getByRole('dialog', { name: GUEST_DIALOG });
  await dialog.getByLabel('Bezeichnung (nur für dich sichtbar)').pressSequentially(label);
  await dialog.getByRole('button', { name: '24 Std.', exact: true }).click();
  await dialog.getByRole('button', { name: 'Gastlink erzeugen & kopieren' }).click();
  await ui.expectToast(host.page, 'Einmal-Gastlink kopiert! Dein Gegenüber kann direkt im Browser E2EE chatten – ohne App.');
  return host.page.evaluate(() => navigator.clipboard.readText());
}

/** A browser that has never seen the application opens the link and enters under a name. */
async function guestEnters(fx: BrowserFixture, link: string, name: string): Promise<Page> {
  const page = await (await fx.newContext()).newPage();
  page.on('pageerror', (e) => console.error('guest page error:', e.message));
  await page.goto(link);
  await page.getByLabel('Dein Name (optional)').waitFor();
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Schließen & Spuren löschen' }).waitFor();
  return page;
}

async function guestWrites(page: Page, text: string) {
  const field = page.getByLabel('Nachricht an den Gastgeber');
  await field.click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

async function pickFile(page: Page, button: Locator, file: { name: string; mimeType: string; buffer: Buffer }) {
  const chooser = page.waitForEvent('filechooser');
  await button.click();
  await (await chooser).setFiles(file);
}

async function downloaded(page: Page, button: Locator, filename: string): Promise<Buffer> {
  const download = page.waitForEvent('download');
  await button.click();
  const saved = await download;
  expect(saved.suggestedFilename()).toBe(filename);
  return readFile((await saved.path())!);
}

/** Every key of the page's storage: a guest's page keeps nothing. */
const storedKeys = (page: Page) => page.evaluate(() => Object.keys(localStorage));

describe.skipIf(missingForBrowser)(`guest links in Chromium through a real relay${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('host and a guest without the app exchange texts and files both ways; the guest stores nothing; ending shows on both sides', async () => {
    const host = await chat.person(fx(), 'Jürgen Öztürk');
    const link = await createLink(fx(), host, 'Kunde Meier');
    expect(link).toMatch(new RegExp(`^${fx().relay.baseUrl}/#guest=[0-9a-f]{32}\\.[0-9a-f]{32}\\.[0-9a-f]{64}\\.\\d+\\.`));
    const hostChat = host.page.getByRole('dialog', { name: 'Kunde Meier' });
    await hostChat.getByText('Warte auf Nachricht vom Gast – schicke ihm einfach den kopierten Gastlink!').waitFor();
    await host.page.getByRole('navigation', { name: 'Gast-Chats' }).getByText('Offen').waitFor();

    const guest = await guestEnters(fx(), link, 'Bert');
    await guest.getByText('Gast-Chat mit Jürgen Öztürk').waitFor();
    await guest
      .getByText('Ende-zu-Ende-verschlüsselter Einmal-Gastchat (XChaCha20-Poly1305). Beim Schließen wird lokal alles gelöscht.')
      .waitFor();
    await guest.getByText(/^Verbunden · Noch ca\. 14\d\d Min\. · Keine Speicherung$/).waitFor();
    await guestWrites(guest, 'Hallo, hier ist Bert');
    await hostChat.getByText('Hallo, hier ist Bert').waitFor();
    await ui.expectToast(host.page, 'Gast-Chat „Kunde Meier“: Neue Nachricht von Bert');
    await host.page.getByRole('navigation', { name: 'Gast-Chats' }).getByText('1 Nachr.').waitFor();

    await hostChat.getByLabel('Antwort an Gast').pressSequentially('Willkommen, Bert!');
    await hostChat.getByLabel('Antwort an Gast').press('Enter');
    await guest.locator('.guest-row').filter({ hasText: 'Willkommen, Bert!' }).getByText('Jürgen Öztürk').waitFor();

    // Guest → host: a document, verified and saved byte for byte.
    const contract = randomBytes(300 * 1024);
    await pickFile(guest, guest.getByTitle('Datei/Foto verschlüsselt senden (bis 25 MB)'), {
      name: 'vertrag.pdf',
      mimeType: 'application/pdf',
      buffer: contract,
    });
    await guest.getByText('vertrag.pdf').waitFor();
    const fileLine = hostChat.locator('.guest-row').filter({ hasText: '📎 vertrag.pdf' });
    expect((await downloaded(host.page, fileLine.getByRole('button', { name: 'Laden' }), 'vertrag.pdf')).equals(contract)).toBe(true);
    // By now the host's reply has come back through the mailbox, ahead of the file: it is listed once.
    expect(await hostChat.getByText('Willkommen, Bert!').count()).toBe(1);

    // Host → guest: a picture, shown as a preview on the guest's page and saved byte for byte.
    await pickFile(host.page, hostChat.getByTitle('Datei/Foto verschlüsselt an den Gast senden (bis 25 MB)'), {
      name: 'plan.png',
      mimeType: 'image/png',
      buffer: PIXEL_PNG,
    });
    const pictureRow = guest.locator('.guest-row').filter({ hasText: 'plan.png' });
    await pictureRow.locator('img[src^="blob:"]').waitFor();
    await pictureRow.getByText(`${(PIXEL_PNG.length / 1024).toFixed(1)} KB · XChaCha20-Poly1305`).waitFor();
    expect((await downloaded(guest, pictureRow.getByRole('button', { name: 'Herunterladen' }), 'plan.png')).equals(PIXEL_PNG)).toBe(true);

    await hostChat.getByRole('button', { name: 'Beenden & vernichten' }).click();
    await ui.expectToast(host.page, 'Gast-Chat „Kunde Meier“ beendet & lokal vernichtet');
    expect(await host.page.getByRole('navigation', { name: 'Gast-Chats' }).count()).toBe(0);
    await guest.getByText(ENDED).waitFor();
    expect(await guest.getByLabel('Nachricht an den Gastgeber').getAttribute('placeholder')).toBe('Gast-Chat beendet');
    expect(await guest.getByLabel('Nachricht an den Gastgeber').isDisabled()).toBe(true);
    expect(await storedKeys(guest)).toEqual([]);

    await guest.getByRole('button', { name: 'Schließen & Spuren löschen' }).click();
    await guest.getByRole('tab', { name: 'Neu', exact: true }).waitFor();
    expect(new URL(guest.url()).hash).toBe('');
    expect(await storedKeys(guest)).toEqual([]);
    await guest.context().close();
    await host.context.close();
  });

  it('the link leaves the address and the history before the page loads or asks anything, and the chat works on', async () => {
    const host = await chat.person(fx(), 'Anna');
    const link = await createLink(fx(), host, 'Spurlos');
    const context = await fx().newContext();
    await watchAddress(context);
    const guest = await context.newPage();
    await guest.goto(link);
    await guest.getByLabel('Dein Name (optional)').waitFor();
    expect(await guest.evaluate(() => [location.hash, location.href])).toEqual(['', `${fx().relay.baseUrl}/`]);
    const entries = await guest.evaluate(() => history.length);
    await guest.keyboard.type('Bert');
    await guest.keyboard.press('Enter');
    await guestWrites(guest, 'Niemand sieht den Link');
    const hostChat = host.page.getByRole('dialog', { name: 'Spurlos' });
    await hostChat.getByText('Niemand sieht den Link').waitFor();
    await hostChat.getByLabel('Antwort an Gast').pressSequentially('Angekommen');
    await hostChat.getByLabel('Antwort an Gast').press('Enter');
    await guest.getByText('Angekommen').waitFor();
    await expectNoFragmentAtRequests(guest, [
      /^import .*crypto_core\.mjs/,
      /^fetch .*crypto_core\.wasm/,
      /^fetch .*\/api\/v1\/mailbox\//,
      /^websocket /,
    ]);
    expect(await guest.evaluate(() => history.length)).toBe(entries);

    // Away and back: the entry the guest returns to holds no link, so the chat is not opened again.
    await guest.goto(`${fx().relay.baseUrl}/download.html`);
    await guest.goBack();
    await guest.getByRole('tab', { name: 'Neu', exact: true }).waitFor();
    expect(guest.url()).toBe(`${fx().relay.baseUrl}/`);
    expect(await storedKeys(guest)).toEqual([]);
    await context.close();
    await host.context.close();
  });

  it('a second guest with the same link cannot read the first guest’s chat, and the host finds it again after a lock', async () => {
    const host = await chat.person(fx(), 'Anna');
    const link = await createLink(fx(), host, 'Nur für Bert');
    const first = await guestEnters(fx(), link, 'Bert');
    await guestWrites(first, 'Mein Passwort ist geheim');
    const hostChat = host.page.getByRole('dialog', { name: 'Nur für Bert' });
    await hostChat.getByText('Mein Passwort ist geheim').waitFor();
    await hostChat.getByLabel('Antwort an Gast').pressSequentially('Danke, Bert');
    await hostChat.getByLabel('Antwort an Gast').press('Enter');
    await first.getByText('Danke, Bert').waitFor();

    const second = await guestEnters(fx(), link, 'Mallory');
    await second
      .getByText(
        'Dieser Einmal-Gastlink wurde bereits von einem anderen Gast geöffnet. Dessen Chat bleibt für dich verschlossen – bitte deinen Gastgeber um einen eigenen Link.',
      )
      .waitFor();
    expect(await second.getByText('Mein Passwort ist geheim').count()).toBe(0);
    expect(await second.getByText('Danke, Bert').count()).toBe(0);
    expect(await second.getByLabel('Nachricht an den Gastgeber').isDisabled()).toBe(true);
    // The first guest's chat goes on undisturbed.
    await hostChat.getByLabel('Antwort an Gast').pressSequentially('Noch da?');
    await hostChat.getByLabel('Antwort an Gast').press('Enter');
    await first.getByText('Noch da?').waitFor();
    expect(await second.getByText('Noch da?').count()).toBe(0);

    // The host keeps only the session: after a lock its chat comes back from the relay.
    await host.page.keyboard.press('Escape');
    await hostChat.waitFor({ state: 'detached' });
    await ui.lock(host.page);
    await ui.unlockWithPassword(host.page, 'passwort1234');
    const entry = host.page.getByRole('navigation', { name: 'Gast-Chats' }).getByRole('button', { name: /Nur für Bert/ });
    await entry.getByText('3 Nachr.').waitFor();
    await entry.click();
    await hostChat.getByText('Mein Passwort ist geheim').waitFor();
    await first.context().close();
    await second.context().close();
    await host.context.close();
  });

  it('an expired link, a damaged one and one whose room is gone each say so in German', async () => {
    const host = await chat.person(fx(), 'Clara');
    const link = await createLink(fx(), host, 'Fehlerfälle');
    const [base, fragment] = link.split('#guest=') as [string, string];
    const parts = fragment.split('.');
    const withPart = (index: number, value: string) => `${base}#guest=${parts.map((p, i) => (i === index ? value : p)).join('.')}`;
    const otherHex = (length: number) => randomBytes(length / 2).toString('hex');
    const cases: [string, string, 'entry' | 'start' | 'enter', string][] = [
      [
        'expired',
        withPart(3, String(Date.now() - 1000)),
        'entry',
        'Dieser verschlüsselte Einmal-Gastlink ist abgelaufen und wurde spurlos gelöscht.',
      ],
      ['cut short', withPart(2, parts[2]!.slice(0, 40)), 'start', 'Dieser Gastlink ist unvollständig oder beschädigt'],
      [
        'wrong access token',
        withPart(1, otherHex(32)),
        'enter',
        'Dieser Gastlink ist beschädigt: Sein Zugangsschlüssel passt nicht zu diesem Raum.',
      ],
      ['room gone', withPart(0, otherHex(32)), 'enter', 'Diesen Einmal-Raum gibt es auf dem Relay nicht (mehr).'],
    ];
    for (const [, address, where, text] of cases) {
      const context = await fx().newContext();
      const page = await context.newPage();
      await page.goto(address);
      if (where === 'enter') {
        await page.getByLabel('Dein Name (optional)').waitFor();
        await page.keyboard.press('Enter');
      }
      await page.getByRole('alert').filter({ hasText: text }).waitFor();
      if (where === 'start') await page.getByRole('tab', { name: 'Neu', exact: true }).waitFor();
      if (where === 'entry') expect(await page.getByLabel('Dein Name (optional)').count()).toBe(0);
      expect(await storedKeys(page)).toEqual([]);
      await context.close();
    }
    await host.context.close();
  });
});
