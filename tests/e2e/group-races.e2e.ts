import type { Page, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { chat, type Person } from './chat-steps';
import { groups } from './group-steps';
import { ui } from './start-screen';

const ROTATE = 'Schlüssel & blinde Mailbox jetzt rotieren (Post-Compromise Security)';
const MAILBOX_POSTS = '**/api/v1/mailbox/*/send';

/** The epoch the open chat's header shows. */
async function shownEpoch(person: Person): Promise<string> {
  return (await person.page.locator('.chat-header .pill', { hasText: /^E\d+$/ }).textContent()) ?? '';
}

/** Every member reads the next message of every other one. */
async function allReadEachOther(people: Person[], tag: string) {
  for (const from of people) {
    const text = `${tag} von ${from.name}`;
    await chat.send(from, text);
    for (const to of people) if (to !== from) await chat.row(to, text).waitFor();
  }
}

/** Holds the next mailbox post of each page until every page has made one, then lets them go together. */
async function holdUntilAllPost(pages: Page[]): Promise<() => Promise<void>> {
  const held: Route[] = [];
  let release: () => void = () => {};
  const all = new Promise<void>((resolve) => (release = resolve));
  for (const page of pages) {
    let taken = false;
    await page.route(MAILBOX_POSTS, async (route) => {
      if (taken) return route.continue();
      taken = true;
      held.push(route);
      if (held.length === pages.length) release();
      await all;
      await route.continue();
    });
  }
  return async () => {
    await all;
    for (const page of pages) await page.unroute(MAILBOX_POSTS);
  };
}

describe.skipIf(missingForBrowser)(`group changes under races and failed posts${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  async function team(): Promise<Person[]> {
    const [anna, ben] = [await chat.person(fx(), 'Anna'), await chat.person(fx(), 'Ben')];
    await groups.found(anna, 'Team', ben.inboxId);
    await groups.chatItem(ben, 'Team').waitFor();
    await chat.open(ben, 'Team');
    return [anna, ben];
  }

  it('two members rotate within the same moment: the commit the relay stored first counts, the other is made anew, and nobody is cut off', async () => {
    const people = await team();
    const [anna, ben] = people as [Person, Person];
    const released = await holdUntilAllPost([anna.page, ben.page]);
    await Promise.all([anna.page.getByTitle(ROTATE).click(), ben.page.getByTitle(ROTATE).click()]);
    await released();
    // The one that lost the race rotates again on the epoch the other one led to.
    await expect.poll(async () => [await shownEpoch(anna), await shownEpoch(ben)]).toEqual(['E3', 'E3']);
    await allReadEachOther(people, 'nach dem Wettlauf');
    for (const p of people) await p.context.close();
  }, 300_000);

  it('an invitation whose commit cannot be posted leaves the group in its epoch, says so, and works when tried again', async () => {
    const people = await team();
    const [anna, ben] = people as [Person, Person];
    const cleo = await chat.person(fx(), 'Cleo');
    const before = await shownEpoch(anna);
    await anna.page.route(MAILBOX_POSTS, (route) => route.abort('connectionrefused'));
    const inspector = groups.inspector(anna);
    await inspector.getByPlaceholder('Kontakt-ID einladen…').fill(cleo.inboxId);
    await inspector.getByTitle('Per MLS-Welcome einladen').click();
    await anna.page.getByRole('status').getByText(/^Einladung fehlgeschlagen: /).waitFor();
    await anna.page.unroute(MAILBOX_POSTS);
    expect(await shownEpoch(anna)).toBe(before);
    await allReadEachOther(people, 'trotz Fehler');

    await inspector.getByPlaceholder('Kontakt-ID einladen…').fill(cleo.inboxId);
    await inspector.getByTitle('Per MLS-Welcome einladen').click();
    await ui.expectToast(anna.page, 'Mitglied hinzugefügt & Epoche rotiert');
    await groups.chatItem(cleo, 'Team').waitFor();
    await chat.open(cleo, 'Team');
    await allReadEachOther([anna, ben, cleo], 'zu dritt');
    for (const p of [anna, ben, cleo]) await p.context.close();
  }, 300_000);

  it('a settings change or a removal that cannot be posted changes nothing, not even at the sender; once through, the removed member reads nothing', async () => {
    const [anna, ben, cleo] = [await chat.person(fx(), 'Anna'), await chat.person(fx(), 'Ben'), await chat.person(fx(), 'Cleo')];
    await groups.found(anna, 'Team', `${ben.inboxId} ${cleo.inboxId}`);
    for (const p of [ben, cleo]) {
      await groups.chatItem(p, 'Team').waitFor();
      await chat.open(p, 'Team');
    }
    const inspector = groups.inspector(anna);
    const fiveMinutes = inspector.getByRole('button', { name: '5 Min.', exact: true });
    const removeCleo = inspector
      .getByTestId('member-row')
      .filter({ hasText: 'Cleo' })
      .getByTitle('Entfernen + sofortige MLS-Schlüssel- & Mailbox-Rotation');
    const before = await shownEpoch(anna);

    await anna.page.route(MAILBOX_POSTS, (route) => route.abort('connectionrefused'));
    await fiveMinutes.click();
    await anna.page.getByRole('status').getByText(/^Fehler: /).waitFor();
    expect(await fiveMinutes.getAttribute('aria-pressed')).toBe('false');
    await removeCleo.click();
    await anna.page.getByRole('status').getByText(/^Entfernen fehlgeschlagen: /).waitFor();
    expect(await shownEpoch(anna)).toBe(before);
    expect(await groups.systemEntry(anna, 'keinen Zugriff mehr').count()).toBe(0);
    await anna.page.unroute(MAILBOX_POSTS);
    await allReadEachOther([anna, ben, cleo], 'noch zu dritt');

    await removeCleo.click();
    await ui.expectToast(anna.page, 'Cleo entfernt & Schlüssel rotiert');
    await groups.systemEntry(cleo, 'Du wurdest aus dieser Gruppe entfernt.').waitFor();
    // What is left to Cleo can be read, not written to or managed.
    await cleo.page.getByTestId('former-member').getByText('Du bist nicht mehr Mitglied dieser Gruppe').waitFor();
    expect(await cleo.page.getByLabel('Nachricht', { exact: true }).count()).toBe(0);
    expect(await cleo.page.getByTitle(ROTATE).count()).toBe(0);
    await allReadEachOther([anna, ben], 'ohne Cleo');
    expect(await chat.row(cleo, 'ohne Cleo von Anna').count()).toBe(0);
    for (const p of [anna, ben, cleo]) await p.context.close();
  }, 300_000);
});
