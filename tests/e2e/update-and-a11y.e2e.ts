import { generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { updatePublicKey } from '../../build-defines';
import { RelayProcess } from '../support/relay-process.mjs';
import { focusRingFaults, layoutFaults, saveFindings, screenshot, seriousViolations, typographyFaults } from './a11y-checks';
import { browserSuite, missingForBrowser, skipNote, WEB_DIR, type BrowserFixture } from './browser-fixture';
import { chat, type Person } from './chat-steps';
import { drawnJpeg } from './drawn-image';
import { groups } from './group-steps';
import { pageRecords } from './page-records';
import { ui } from './start-screen';

const OWN_MANIFEST = JSON.parse(readFileSync(join(WEB_DIR, 'version.json'), 'utf8')) as { version_code: number; signed: string };
const OWN_FIELDS = JSON.parse(OWN_MANIFEST.signed) as Record<string, unknown>;

/** A key pair of the test's own, built into the served bundle in place of the release key. */
function signer() {
  const pair = generateKeyPairSync('ed25519');
  return {
    publicKey: Buffer.from(pair.publicKey.export({ format: 'jwk' }).x!, 'base64url').toString('base64'),
    manifest(fields: Record<string, unknown>): string {
      const signed = JSON.stringify(fields);
      return JSON.stringify({ ...fields, signed, signature: sign(null, Buffer.from(signed), pair.privateKey).toString('base64') });
    },
  };
}

const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'];
const SIZES = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];
const MENU = 'Medien, Kamera, Emojis, Einmal-Ansicht, Umfrage & mehr';
const INSPECTOR = 'Zire-Knowledge Sicherheits-Inspektor & Mitglieder';
const TIMEOUT_MS = 900_000;

/** What the screens walked so far fall short in, by screen; a screen without a fault leaves no entry. */
class Audit {
  at = '';
  readonly found: Record<string, string[]> = {};

  /** Screenshot, axe, text sizes, cut or overlapping text and unnamed controls of the page as it is now. */
  async check(page: Page, screen: string) {
    const name = `${this.at}-${screen}`;
    await screenshot(page, name);
    this.add(name, [
      ...(await seriousViolations(page)),
      ...(await typographyFaults(page)),
      ...(await layoutFaults(page)),
      ...unnamedControls(await page.locator('body').ariaSnapshot()),
    ]);
  }

  async layout(page: Page, screen: string) {
    const name = `${this.at}-${screen}`;
    await screenshot(page, name);
    this.add(name, await layoutFaults(page));
  }

  focus(screen: string, faults: string[]) {
    this.add(`${this.at}-${screen}-focus`, faults);
  }

  private add(name: string, faults: string[]) {
    if (faults.length === 0) return;
    this.found[name] = faults;
    // Beside the screenshots, to read while a long walk still runs or after it broke off.
    saveFindings(this.found);
  }
}

/** Lines of an accessibility tree that show a control without a name. */
const unnamedControls = (tree: string) =>
  tree
    .split('\n')
    .filter((line) => /^\s*- (button|link|textbox|checkbox|combobox|tab|menuitem|slider|searchbox)( \[[^\]]*\])*:?$/.test(line))
    .map((line) => `control without a name: ${line.trim()}`);

async function openMenu(page: Page, entry: string) {
  await page.getByTitle(MENU).click();
  await page.getByRole('menuitem', { name: entry }).click();
}

async function pickFile(person: Person, picker: string, file: { name: string; mimeType: string; buffer: Buffer }) {
  const chooser = person.page.waitForEvent('filechooser');
  await openMenu(person.page, picker);
  await (await chooser).setFiles(file);
  await person.page.getByText('1 Anhang bereit (XChaCha20-Poly1305)').waitFor();
}

/** Switches the colour scheme with the sidebar's button, as a user does. */
async function setTheme(page: Page, theme: 'dark' | 'light') {
  const toggle = page.getByTitle(theme === 'dark' ? 'Dunkelmodus aktivieren' : 'Hellmodus aktivieren');
  if ((await toggle.count()) > 0) await toggle.click();
  await page.locator(`html[data-theme="${theme}"]`).waitFor();
}

async function setInspector(page: Page, open: boolean) {
  const panel = page.getByRole('complementary', { name: 'Sicherheits-Inspektor' });
  if ((await panel.count()) > 0 === open) return;
  await (open ? page.getByTitle(INSPECTOR) : panel.getByTitle('Inspektor schließen')).click();
  await panel.waitFor({ state: open ? 'visible' : 'detached' });
}

/** Back to the chat list: the back button exists in the one-column layout only. */
async function closeChat(page: Page, size: { width: number; height: number }) {
  if ((await page.getByTestId('chat-name').count()) === 0) return;
  await page.setViewportSize(SIZES[1]!);
  await setInspector(page, false);
  await page.getByTitle('Zurück', { exact: true }).click();
  await page.getByTestId('chat-name').waitFor({ state: 'detached' });
  await page.setViewportSize(size);
}

/** Opens a modal layer, checks it, and closes it with Escape. */
async function checkDialog(audit: Audit, page: Page, screen: string, open: () => Promise<unknown>, name: string | RegExp) {
  await open();
  const dialog = page.getByRole('dialog', { name });
  await dialog.waitFor();
  await audit.check(page, screen);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

/** The direct chat of Alice and Bob with every kind of message, sent by each side. */
async function fillConversation(alice: Person, bob: Person) {
  await chat.send(alice, 'Hallo Bob');
  await chat.open(bob, 'Alice');
  await chat.row(bob, 'Hallo Bob').waitFor();
  await chat.act(bob, 'Hallo Bob', 'Antworten');
  await chat.send(bob, 'Hallo Alice, schön von dir zu hören');
  await chat.act(bob, 'Hallo Bob', 'Reagieren');
  await chat.row(bob, 'Hallo Bob').locator('.quick-reactions button').first().click();
  await chat.row(bob, 'Hallo Bob').locator('.reaction-pill').waitFor();
  await chat.open(alice, 'Bob');

  await pickFile(bob, 'Beliebige Datei (bis 25 MB)', {
    name: 'notiz.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from('Einkaufen: Milch, Brot'),
  });
  await bob.page.getByLabel('Nachricht', { exact: true }).press('Enter');
  await pickFile(alice, 'Dokument (PDF, Office, ZIP…)', { name: 'bericht.pdf', mimeType: 'application/pdf', buffer: randomBytes(4000) });
  await alice.page.getByLabel('Nachricht', { exact: true }).press('Enter');
  for (const [person, name] of [
    [bob, 'urlaub.jpg'],
    [alice, 'strand.jpg'],
  ] as const) {
    await pickFile(person, 'Foto oder Video (Galerie)', { name, mimeType: 'image/jpeg', buffer: await drawnJpeg(person.page, 320, 240) });
    await person.page.getByTitle('Anhänge verschlüsseln & senden').click();
    await person.page.getByRole('button', { name: /In Originalqualität senden/ }).click();
  }
  for (const person of [alice, bob]) {
    await person.page.getByTitle('Verschlüsselte Sprachnachricht aufnehmen').click();
    await person.page.getByText(/^Aufnahme läuft · 0:01$/).waitFor();
    await person.page.getByTitle('Aufnahme verschlüsseln & senden').click();
    await person.page.locator('.message-row.own .voice-player').waitFor();
  }

  await openMenu(alice.page, 'Verschlüsselte Umfrage erstellen');
  const poll = alice.page.getByRole('dialog', { name: 'Verschlüsselte Umfrage' });
  await poll.getByLabel('Frage (100 % Ende-zu-Ende-verschlüsselt)').fill('Wohin am Samstag?');
  await poll.getByPlaceholder('Option 1', { exact: true }).fill('Berge');
  await poll.getByPlaceholder('Option 2', { exact: true }).fill('See');
  await poll.getByRole('button', { name: 'Umfrage verschlüsselt senden' }).click();
  await bob.page.locator('.poll-card .poll-option', { hasText: 'See' }).click();

  await openMenu(bob.page, 'Checkliste / Einkaufsliste (E2EE)');
  const list = bob.page.getByRole('dialog', { name: 'Verschlüsselte Checkliste' });
  await list.getByLabel(/Titel/).fill('Einkauf');
  await list.getByPlaceholder('Punkt 1', { exact: true }).fill('Milch');
  await list.getByPlaceholder('Punkt 2', { exact: true }).fill('Brot');
  await list.getByRole('button', { name: 'Checkliste verschlüsselt senden' }).click();
  await bob.page.locator('.checklist-card .checklist-item', { hasText: 'Milch' }).click();

  await openMenu(bob.page, 'Einmal-Ansicht (1×): AUS');
  await chat.send(bob, 'Nur für Alice');
  await bob.page.getByText('Einmal-Nachricht gesendet (löscht sich nach 1× Ansehen)').waitFor();
  await bob.page.getByTitle('Schlüssel & blinde Mailbox jetzt rotieren (Post-Compromise Security)').click();
  await bob.page.locator('.system-row', { hasText: 'Manuelle Schlüssel-Rotation' }).waitFor();
  for (const text of ['Hallo Alice, schön von dir zu hören', 'Einkauf'])
    await chat
      .row(alice, text)
      .or(alice.page.locator('.checklist-card', { hasText: text }))
      .first()
      .waitFor();
  for (const name of ['bericht.pdf', 'strand.jpg']) await bob.page.locator('.message-row', { hasText: name }).waitFor();
  await bob.page.locator('.message-row.other .voice-player').waitFor();
  await bob.page.locator('.message-row.other img.file-image').waitFor();

  // A group as well: sender names over the bubbles, remove buttons and the invitation form.
  await groups.found(bob, 'Projekt', alice.inboxId);
  await chat.open(alice, 'Projekt');
  await chat.send(alice, 'Hallo Team');
  await chat.open(bob, 'Projekt');
  await chat.row(bob, 'Hallo Team').waitFor();
  await chat.open(alice, 'Bob');
}

/** Bob makes a guest link; a browser without the application opens it and writes; the guest's page. */
async function guestChat(fx: BrowserFixture, bob: Person): Promise<Page> {
  await bob.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: fx.relay.baseUrl });
  await bob.page.getByTitle('Einmal-Gastlink erstellen (E2EE Chat ohne App-Installation)').click();
  const dialog = bob.page.getByRole('dialog', { name: 'Einmal-Gastlink (ohne App!)' });
  await dialog.getByLabel('Bezeichnung (nur für dich sichtbar)').fill('Kunde Meier');
  await dialog.getByRole('button', { name: 'Gastlink erzeugen & kopieren' }).click();
  await ui.expectToast(bob.page, 'Einmal-Gastlink kopiert! Dein Gegenüber kann direkt im Browser E2EE chatten – ohne App.');
  const link = await bob.page.evaluate(() => navigator.clipboard.readText());
  const page = await (await fx.newContext()).newPage();
  await page.goto(link);
  await page.getByLabel('Dein Name (optional)').fill('Bert');
  await page.keyboard.press('Enter');
  const field = page.getByLabel('Nachricht an den Gastgeber');
  await field.fill('Guten Tag!');
  await field.press('Enter');
  // Making the link opened its chat on Bob's side.
  const hostChat = bob.page.getByRole('dialog', { name: 'Kunde Meier' });
  await hostChat.getByText('Guten Tag!').waitFor();
  await hostChat.getByLabel('Antwort an Gast').fill('Willkommen, Bert!');
  await hostChat.getByLabel('Antwort an Gast').press('Enter');
  await page.getByText('Willkommen, Bert!').waitFor();
  await bob.page.keyboard.press('Escape');
  await hostChat.waitFor({ state: 'detached' });
  return page;
}

/** Bob's screens in one scheme and one width: the chat list, every dialog, the conversation, the inspector, calls. */
async function walkMessenger(audit: Audit, alice: Person, bob: Person, theme: 'dark' | 'light', size: { width: number; height: number }) {
  const page = bob.page;
  await page.setViewportSize(size);
  await closeChat(page, size);
  await setTheme(page, theme);
  await ui.lock(page);
  await audit.check(page, 'unlock');
  await ui.unlockWithPassword(page, 'passwort1234');
  await page.getByTestId('display-name').waitFor();
  await closeChat(page, size);
  await audit.check(page, 'main');
  await checkDialog(audit, page, 'settings', () => ui.openSettings(page), 'Identität & Privatsphäre-Zentrale');
  await checkDialog(
    audit,
    page,
    'new-chat',
    () => page.getByRole('button', { name: '1-zu-1', exact: true }).click(),
    'Neuer 1-zu-1 Secret Chat',
  );
  await checkDialog(
    audit,
    page,
    'new-group',
    () => page.getByRole('button', { name: 'Gruppe', exact: true }).click(),
    'Neue unsichtbare Gruppe',
  );
  await checkDialog(
    audit,
    page,
    'join',
    () => page.getByTitle('Per Zire-Knowledge Einladungslink beitreten').click(),
    'Zire-Knowledge Einladungslink einlösen',
  );
  await checkDialog(
    audit,
    page,
    'pairing',
    () => page.getByTitle('Zweitgerät (PC / Handy) per QR-Code koppeln').click(),
    'Neues Gerät koppeln (QR-Code)',
  );
  await checkDialog(
    audit,
    page,
    'guest-link',
    () => page.getByTitle('Einmal-Gastlink erstellen (E2EE Chat ohne App-Installation)').click(),
    'Einmal-Gastlink (ohne App!)',
  );
  await checkDialog(
    audit,
    page,
    'guest-host',
    () => page.getByRole('navigation', { name: 'Gast-Chats' }).getByRole('button').first().click(),
    'Kunde Meier',
  );

  await chat.open(bob, 'Alice');
  await setInspector(page, true);
  await audit.check(page, size.width > 960 ? 'conversation' : 'inspector');
  await page.getByRole('tab', { name: 'Dokumente', exact: true }).click();
  await audit.check(page, 'inspector-documents');
  await page.getByRole('tab', { name: 'Medien', exact: true }).click();
  if (size.width <= 960) {
    await setInspector(page, false);
    await audit.check(page, 'conversation');
  }
  await page.getByTitle('Im Chat lokal suchen').click();
  await page.getByLabel('Nachrichten in diesem Chat lokal durchsuchen').fill('Hallo');
  await audit.check(page, 'chat-search');
  await page.keyboard.press('Escape');
  await page.getByTitle(MENU).click();
  await audit.check(page, 'attachment-menu');
  await page.getByRole('menuitem', { name: 'Emojis einfügen (100 % offline)' }).click();
  await audit.check(page, 'emoji-drawer');
  await page.getByTitle('Emoji-Auswahl schließen').click();

  await closeChat(page, size);
  await chat.open(bob, 'Projekt');
  await setInspector(page, true);
  await audit.check(page, size.width > 960 ? 'group' : 'group-inspector');
  if (size.width <= 960) {
    await setInspector(page, false);
    await audit.check(page, 'group');
  }
  await closeChat(page, size);
  await chat.open(bob, 'Alice');

  await checkDialog(audit, page, 'forward', () => chat.act(bob, 'Hallo Bob', 'In anderen Chat weiterleiten'), 'Nachricht weiterleiten');
  await checkDialog(audit, page, 'poll-dialog', () => openMenu(page, 'Verschlüsselte Umfrage erstellen'), 'Verschlüsselte Umfrage');
  await checkDialog(
    audit,
    page,
    'checklist-dialog',
    () => openMenu(page, 'Checkliste / Einkaufsliste (E2EE)'),
    'Verschlüsselte Checkliste',
  );
  await checkDialog(audit, page, 'lightbox', () => page.locator('.message-row.other img.file-image').click(), 'strand.jpg');
  await checkDialog(
    audit,
    page,
    'document',
    async () => {
      const row = page.locator('.message-row', { hasText: 'notiz.txt' });
      await row.hover();
      await row.getByTitle('Dokument lokal entschlüsseln & ansehen').click();
    },
    'notiz.txt',
  );

  // A one-time message for each walk: opening it destroys it.
  await openMenu(alice.page, 'Einmal-Ansicht (1×): AUS');
  await chat.send(alice, `Nur einmal lesbar (${audit.at})`);
  const once = page.getByRole('button', { name: 'Einmal-Nachricht ansehen (1× sichtbar)' });
  await once.waitFor();
  await audit.check(page, 'one-time-unopened');
  await once.click();
  const viewer = page.getByRole('dialog', { name: 'Einmal-Ansicht (löscht sich beim Schließen)' });
  await viewer.waitFor();
  await audit.check(page, 'one-time-viewer');
  await viewer.getByRole('button', { name: 'Schließen & sofort vernichten' }).click();
  await viewer.waitFor({ state: 'detached' });

  await pickFile(bob, 'Foto oder Video (Galerie)', {
    name: 'entwurf.jpg',
    mimeType: 'image/jpeg',
    buffer: await drawnJpeg(page, 320, 240),
  });
  await audit.check(page, 'attachment-tray');
  await page.getByTitle('Anhänge verschlüsseln & senden').click();
  const quality = page.getByRole('dialog', { name: 'Foto-Qualität wählen' });
  await quality.waitFor();
  await audit.check(page, 'photo-quality');
  await quality.getByRole('button', { name: /Gesichter \/ sensible Daten vorher schwärzen/ }).click();
  await checkDialog(audit, page, 'photo-redactor', async () => {}, 'Foto schwärzen / verpixeln');
  // Leaving the redactor returns to the choice of quality.
  await quality.waitFor();
  await page.keyboard.press('Escape');
  await quality.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Alle entfernen', exact: true }).click();

  // Calls: the incoming screen, then the outgoing one.
  await alice.page.getByTitle('E2EE Sprachanruf starten (DTLS-SRTP + MLS)').click();
  await page.getByTitle('Ablehnen').waitFor();
  await audit.check(page, 'call-incoming');
  await page.getByTitle('Ablehnen').click();
  await page.getByTitle('Ablehnen').waitFor({ state: 'detached' });
  await alice.page.getByTitle('Auflegen').waitFor({ state: 'detached' });
  await page.getByTitle('E2EE Sprachanruf starten (DTLS-SRTP + MLS)').click();
  await page.getByTitle('Auflegen').waitFor();
  await audit.check(page, 'call-outgoing');
  await page.getByTitle('Auflegen').click();
  await page.getByTitle('Auflegen').waitFor({ state: 'detached' });
  await alice.page.getByTitle('Ablehnen').waitFor({ state: 'detached' });
  audit.focus('conversation', await focusRingFaults(page, 12));
}

/** A relay serving the UI, built for the given release key, with another update manifest beside it (or none). */
async function relayWithManifest(manifest: string | null, publicKey: string): Promise<{ relay: RelayProcess; done: () => Promise<void> }> {
  const dir = mkdtempSync(join(tmpdir(), 'kz-web-'));
  cpSync(WEB_DIR, dir, { recursive: true });
  const releaseKey = updatePublicKey();
  let replaced = 0;
  for (const name of readdirSync(join(dir, 'assets')).filter((n) => n.endsWith('.js'))) {
    const file = join(dir, 'assets', name);
    const code = readFileSync(file, 'utf8');
    if (!code.includes(releaseKey)) continue;
    writeFileSync(file, code.replaceAll(releaseKey, publicKey));
    replaced++;
  }
  expect(replaced, 'the bundle carries the release key').toBe(1);
  if (manifest === null) rmSync(join(dir, 'version.json'));
  else writeFileSync(join(dir, 'version.json'), manifest);
  const relay = await RelayProcess.start(['--web', dir]);
  return { relay, done: async () => (await relay.stop(), rmSync(dir, { recursive: true, force: true })) };
}

describe.skipIf(missingForBrowser)(`update notice and accessibility in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite({ browserArgs: FAKE_MEDIA });

  it('shows a newer signed version on the start screen and in the sidebar until "Ausblenden", and nothing for a bad or forged manifest', async () => {
    const key = signer();
    const newerFields = {
      ...OWN_FIELDS,
      version: '1.1.0',
      version_code: OWN_MANIFEST.version_code + 1,
      release_notes: 'Schneller und schöner.',
    };
    const newer = key.manifest(newerFields);
    const forgedText = {
      ...(JSON.parse(newer) as object),
      signed: JSON.stringify({ ...newerFields, release_notes: 'Jetzt installieren!' }),
    };
    const cases = [
      { manifest: newer, shown: true, warned: false },
      { manifest: key.manifest(OWN_FIELDS), shown: false, warned: false },
      // What a relay could write: the fields unsigned, signed by another key, or another text under the signature.
      { manifest: JSON.stringify(newerFields), shown: false, warned: true },
      { manifest: signer().manifest(newerFields), shown: false, warned: true },
      { manifest: JSON.stringify(forgedText), shown: false, warned: true },
      { manifest: '{"version": 2, "version_code": "99"}', shown: false, warned: true },
      { manifest: null, shown: false, warned: true },
    ];
    for (const { manifest, shown, warned } of cases) {
      const { relay, done } = await relayWithManifest(manifest, key.publicKey);
      const context = await fx().newContext();
      const page = await context.newPage();
      const warnings: string[] = [];
      page.on('console', (m) => m.type() === 'warning' && m.text().startsWith('Update check') && warnings.push(m.text()));
      await page.goto(`${relay.baseUrl}/`);
      await page.getByRole('tab', { name: 'Neu', exact: true }).waitFor();
      if (shown) {
        await page.getByText('Update verfügbar:').waitFor();
        expect(await page.getByText('Schneller und schöner.').count()).toBe(1);
        await ui.createIdentity(page, 'Dora', 'passwort1234');
        const banner = page.locator('.update-banner.sidebar');
        await banner.getByText('Update v1.1.0 verfügbar').waitFor();
        await banner.getByTitle('Ausblenden').press('Enter');
        await banner.waitFor({ state: 'detached' });
      } else {
        await page.waitForTimeout(500);
        expect(await page.locator('.update-banner').count()).toBe(0);
        expect(warnings.length, String(manifest)).toBe(warned ? 1 : 0);
      }
      await context.close();
      await done();
    }
  });

  it(
    'meets WCAG 2.2 AA on every screen in both themes at 1280 and 390 px: axe with colour contrast, text sizes, focus rings, names, live regions',
    async () => {
      const alice = await chat.person(fx(), 'Alice');
      const bob = await chat.person(fx(), 'Bob');
      const start = await fx().open(await fx().newContext());
      await start.getByRole('tab', { name: 'Neu', exact: true }).waitFor();
      await chat.startDirectChat(alice, bob);
      await fillConversation(alice, bob);
      const guest = await guestChat(fx(), bob);
      const audit = new Audit();

      for (const theme of ['dark', 'light'] as const) {
        for (const size of SIZES) {
          audit.at = `${theme}-${size.width}`;
          await walkMessenger(audit, alice, bob, theme, size);
          await guest.setViewportSize(size);
          // The guest page has no switch of its own; the scheme it reads at start sets this attribute.
          await guest.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
          await audit.check(guest, 'guest');
          await start.setViewportSize(size);
          await pageRecords.write(start, 'kelvrane_theme_v1', theme);
          await start.reload();
          await start.getByRole('tab', { name: 'Neu', exact: true }).waitFor();
          for (const tab of await start.getByRole('tab').all()) {
            if (await tab.isDisabled()) continue;
            await tab.click();
            await audit.check(start, `start-${((await tab.textContent()) ?? '').trim()}`);
          }
          await start.getByRole('tab', { name: 'Neu', exact: true }).click();
          audit.focus(`start`, await focusRingFaults(start, 8));
        }
      }
      audit.focus('conversation-end', await focusRingFaults(bob.page, 14));
      expect(audit.found).toEqual({});

      // Text zoom: the default font size doubled, as the browser's own setting does it.
      await bob.page.setViewportSize(SIZES[0]!);
      const cdp = await bob.context.newCDPSession(bob.page);
      await cdp.send('Page.setFontSizes', { fontSizes: { standard: 32, fixed: 26 } });
      expect(await bob.page.evaluate(() => getComputedStyle(document.body).fontSize)).toBe('28px');
      audit.at = 'dark-1280-zoom200';
      await setTheme(bob.page, 'dark');
      await audit.layout(bob.page, 'main');
      await ui.openSettings(bob.page);
      await audit.layout(bob.page, 'settings');
      await bob.page.keyboard.press('Escape');
      await chat.open(bob, 'Alice');
      await setInspector(bob.page, true);
      await audit.layout(bob.page, 'conversation');
      await setInspector(bob.page, false);
      await audit.layout(bob.page, 'conversation-wide');
      await bob.page.setViewportSize(SIZES[1]!);
      audit.at = 'dark-390-zoom200';
      await audit.layout(bob.page, 'conversation');
      await openMenu(bob.page, 'Verschlüsselte Umfrage erstellen');
      await audit.layout(bob.page, 'poll-dialog');
      await bob.page.keyboard.press('Escape');
      await audit.layout(guest, 'guest');
      expect(audit.found).toEqual({});
      await cdp.send('Page.setFontSizes', { fontSizes: { standard: 16, fixed: 13 } });

      // Live regions: the toast line is there before any toast, and a message that arrives in the
      // open chat lands in its log, which screen readers read out as it grows.
      await bob.page.setViewportSize(SIZES[0]!);
      const toastRegion = bob.page.locator('[role="status"][aria-live="polite"]').filter({ hasNot: bob.page.locator('.update-banner') });
      expect(await toastRegion.count()).toBe(1);
      await chat.send(alice, 'Bist du noch da?');
      const log = bob.page.getByRole('log');
      await log.getByText('Bist du noch da?').waitFor();
      expect(await log.ariaSnapshot()).toContain('Bist du noch da?');
      await bob.page
        .getByRole('navigation', { name: 'Chats' })
        .locator('.chat-item', { hasText: 'Alice' })
        .getByTitle('Chat oben anpinnen')
        .click();
      await toastRegion.getByText('„Alice“ oben angepinnt').waitFor();
      for (const page of [alice.page, bob.page, start, guest]) await page.context().close();
    },
    TIMEOUT_MS,
  );
});
