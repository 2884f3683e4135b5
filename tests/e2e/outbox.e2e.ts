import { readFile } from 'node:fs/promises';
import type { Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { RedisProcess, redisInstalled } from '../support/redis-process.mjs';
import { browserSuite, missingForBrowser, skipNote, type BrowserFixture } from './browser-fixture';
import { chat, type Person } from './chat-steps';
import { ui } from './start-screen';

const MAILBOX_POSTS = '**/api/v1/mailbox/*/send';
const WAITING = 'wartet auf Verbindung';
const ROTATE = 'Schlüssel & blinde Mailbox jetzt rotieren (Post-Compromise Security)';
/** The relay is back within its reconnect and the outbox's retry; a sync runs at the latest 12 s later. */
const BACK = { timeout: 45_000 };

/** The texts of the open chat, top to bottom. */
const texts = (person: Person) => person.page.locator('.message-row .message-text').allTextContents();

const waitingMark = (person: Person, text: string) => chat.row(person, text).getByText(WAITING, { exact: true });

async function closeAll(...people: Person[]) {
  for (const p of people) await p.context.close();
}

/** Every mailbox post of the person fails as if the relay were away, until the returned function is called. */
async function refusePosts(person: Person): Promise<() => Promise<void>> {
  await person.context.route(MAILBOX_POSTS, (route) => route.abort('connectionrefused'));
  return () => person.context.unroute(MAILBOX_POSTS);
}

/**
 * Texts written while the relay process is down, with the relay's store given: each shows at once
 * with its waiting mark, outlasts a lock, and arrives once and in order when the relay is back.
 */
async function writtenWhileRelayDown(fx: BrowserFixture) {
  const [alice, bob] = await chat.pair(fx);
  await fx.relay.stop();
  await alice.page.getByText('Verbinde…').first().waitFor();
  await chat.send(alice, 'eins');
  await chat.send(alice, 'zwei');
  await waitingMark(alice, 'eins').waitFor();
  await waitingMark(alice, 'zwei').waitFor();
  // No browser words anywhere: the toast says what happens in German.
  await ui.expectToast(alice.page, 'Relay nicht erreichbar – wird gesendet, sobald die Verbindung steht');

  await ui.lock(alice.page);
  await ui.unlockWithPassword(alice.page, 'passwort1234');
  await alice.page.getByTestId('display-name').waitFor();
  await chat.open(alice, 'Bob');
  await waitingMark(alice, 'zwei').waitFor();

  await fx.relay.launch();
  await chat.row(bob, 'zwei').waitFor(BACK);
  await waitingMark(alice, 'zwei').waitFor({ state: 'detached', ...BACK });
  // A later message from Alice is handled after everything before it in the mailbox.
  await chat.send(alice, 'drei');
  await chat.row(bob, 'drei').waitFor(BACK);
  expect(await texts(bob)).toEqual(['eins', 'zwei', 'drei']);
  expect(await texts(alice)).toEqual(['eins', 'zwei', 'drei']);
  await closeAll(alice, bob);
}

describe.skipIf(missingForBrowser || !redisInstalled())(
  `the outbox with a relay on Redis that is stopped and started again${skipNote(missingForBrowser ?? (redisInstalled() ? null : 'needs redis-server'))}`,
  () => {
    let redis: RedisProcess | undefined;
    const relayArgs: string[] = [];
    beforeAll(async () => {
      redis = await RedisProcess.start();
      relayArgs.push('--store', redis.url);
    });
    const fx = browserSuite({ relayArgs });
    afterAll(() => redis?.stop());

    it('texts written while the relay is down arrive once and in order when it is back, also with a lock in between', async () => {
      await writtenWhileRelayDown(fx());
    });

    it('a file staged while the relay is down is uploaded and arrives when it is back', async () => {
      const [alice, bob] = await chat.pair(fx());
      await fx().relay.stop();
      await alice.page.getByText('Verbinde…').first().waitFor();
      await alice.page.getByTitle('Medien, Kamera, Emojis, Einmal-Ansicht, Umfrage & mehr').click();
      const chooser = alice.page.waitForEvent('filechooser');
      await alice.page.getByRole('menuitem', { name: 'Beliebige Datei (bis 25 MB)' }).click();
      const bytes = Buffer.from(Array.from({ length: 300_000 }, (_, i) => i % 251));
      await (await chooser).setFiles([{ name: 'bericht.bin', mimeType: 'application/octet-stream', buffer: bytes }]);
      await alice.page.getByTitle('Anhänge verschlüsseln & senden').click();
      const own = alice.page.locator('.message-row').filter({ hasText: 'bericht.bin' });
      await own.getByText(WAITING, { exact: true }).waitFor();

      await fx().relay.launch();
      const arrived = bob.page.locator('.message-row').filter({ hasText: 'bericht.bin' });
      await arrived.waitFor(BACK);
      await own.getByText(WAITING, { exact: true }).waitFor({ state: 'detached', ...BACK });
      await arrived.hover();
      const download = bob.page.waitForEvent('download');
      await arrived.getByTitle('Entschlüsseln & herunterladen').click();
      expect((await readFile((await (await download).path())!)).equals(bytes)).toBe(true);
      await closeAll(alice, bob);
    });
  },
);

describe.skipIf(missingForBrowser)(`the outbox against a real relay${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('on the memory store, whose mailboxes are new after a restart, texts written while it was down arrive once and in order', async () => {
    // The group's epoch mailbox is empty on the restarted relay; posting to it opens it again.
    await writtenWhileRelayDown(fx());
  });

  it('a message that waited while a commit came in is encrypted for the new epoch and read there', async () => {
    const [alice, bob] = await chat.pair(fx());
    const allow = await refusePosts(alice);
    await chat.send(alice, 'vor der Rotation getippt');
    await waitingMark(alice, 'vor der Rotation getippt').waitFor();
    await bob.page.getByTitle(ROTATE).click();
    // Alice's live channel brings the commit: her chat moves to the next epoch before the text goes.
    await alice.page.locator('.chat-header .pill', { hasText: /^E2$/ }).waitFor(BACK);
    await allow();
    const row = chat.row(bob, 'vor der Rotation getippt');
    await row.waitFor(BACK);
    expect(await row.locator('.meta').textContent()).toContain('E2');
    await closeAll(alice, bob);
  });

  it('a post the relay stored but whose answer was lost is shown once, and a reaction sent twice that way counts once', async () => {
    const [alice, bob] = await chat.pair(fx());
    await chat.send(bob, 'hallo Alice');
    await chat.row(alice, 'hallo Alice').waitFor();
    // One post of Alice at a time reaches the relay while its answer never reaches her.
    let lose: (() => void) | null = null;
    const loseOne = () => new Promise<void>((resolve) => (lose = resolve));
    await alice.context.route(MAILBOX_POSTS, async (route: Route) => {
      const lost = lose;
      if (!lost) return route.continue();
      lose = null;
      await route.fetch();
      await route.abort('connectionreset');
      lost();
    });
    const textLost = loseOne();
    await chat.send(alice, 'nur einmal');
    await textLost;
    await waitingMark(alice, 'nur einmal').waitFor({ state: 'detached', ...BACK });
    const reactionLost = loseOne();
    await chat.act(alice, 'hallo Alice', 'Reagieren');
    await alice.page.locator('.quick-reactions').getByRole('button', { name: '👍' }).click();
    await reactionLost;
    await chat
      .row(alice, 'hallo Alice')
      .getByText(`Änderung ${WAITING}`)
      .waitFor({ state: 'detached', ...BACK });
    await chat.send(alice, 'danach');
    await chat.row(bob, 'danach').waitFor(BACK);
    expect(await texts(bob)).toEqual(['hallo Alice', 'nur einmal', 'danach']);
    expect(await chat.row(bob, 'hallo Alice').locator('.reaction-pill').allTextContents()).toEqual(['👍 1']);
    await closeAll(alice, bob);
  });

  it('a waiting message taken back with "Nicht senden" never arrives, and one kept survives a reload', async () => {
    const [alice, bob] = await chat.pair(fx());
    const allow = await refusePosts(alice);
    await chat.send(alice, 'lieber doch nicht');
    await chat.send(alice, 'das schon');
    await chat.row(alice, 'lieber doch nicht').getByRole('button', { name: 'Nicht senden' }).click();
    await chat.row(alice, 'lieber doch nicht').waitFor({ state: 'detached' });

    // Locking saves at once; records are sealed before they are written, which a reload at the
    // same instant can cut short, so the reload comes once the lock screen shows.
    await ui.lock(alice.page);
    await alice.page.reload();
    await ui.unlockWithPassword(alice.page, 'passwort1234');
    await alice.page.getByTestId('display-name').waitFor();
    await chat.open(alice, 'Bob');
    await waitingMark(alice, 'das schon').waitFor();
    expect(await texts(alice)).toEqual(['das schon']);

    await allow();
    await chat.row(bob, 'das schon').waitFor(BACK);
    await chat.send(alice, 'zum Schluss');
    await chat.row(bob, 'zum Schluss').waitFor(BACK);
    expect(await texts(bob)).toEqual(['das schon', 'zum Schluss']);
    await closeAll(alice, bob);
  });

  it('a message the relay refuses shows the reason in red and goes with "Erneut senden"', async () => {
    const [alice, bob] = await chat.pair(fx());
    // Every post of Alice is refused as too large until she sends again.
    let refusing = true;
    await alice.context.route(MAILBOX_POSTS, async (route: Route) => {
      if (!refusing) return route.continue();
      await route.fulfill({ status: 413, body: 'payload too large' });
    });
    await chat.send(alice, 'zu viel');
    const row = chat.row(alice, 'zu viel');
    await row.getByText('Nicht gesendet: Zu groß für das Relay (HTTP 413)').waitFor();
    await ui.expectToast(alice.page, 'Senden fehlgeschlagen: Zu groß für das Relay (HTTP 413)');
    refusing = false;
    await row.getByRole('button', { name: 'Erneut senden' }).click();
    await chat.row(bob, 'zu viel').waitFor(BACK);
    await row.getByText('Nicht gesendet', { exact: false }).waitFor({ state: 'detached' });
    await closeAll(alice, bob);
  });
});
