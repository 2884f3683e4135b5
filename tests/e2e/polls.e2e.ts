import { describe, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { cryptoClientFactory } from '../../app/crypto/client';
import { loadNodeCryptoCore } from '../support/node-crypto-core';
import { browserSuite, missingForBrowser, skipNote, type BrowserFixture } from './browser-fixture';
import { chat, type Person } from './chat-steps';
import { ui } from './start-screen';

const core = await loadNodeCryptoCore();
const GROUP = 'Wochenende';
const TIMEOUT_MS = 420_000;

/** One POST to the relay's REST interface, as every client makes it. */
async function relayPost(fx: BrowserFixture, path: string, body: object | null, headers: Record<string, string> = {}): Promise<Response> {
  const response = await fetch(`${fx.relay.baseUrl}/api/v1/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: body && JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`POST ${path}: HTTP ${response.status}`);
  return response;
}

/** A new identity publishes its key packages shortly after it connects. */
async function claimWhenPublished(fx: BrowserFixture, inboxId: string): Promise<string> {
  for (let attempt = 0; ; attempt++) {
    try {
      const answer = (await (await relayPost(fx, `keypackages/${inboxId}/claim`, null)).json()) as { key_package: string };
      return answer.key_package;
    } catch (error) {
      if (attempt === 50) throw error;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

/**
 * A group of the three people, founded by a fourth member outside the browsers (a client of the
 * same crypto core) that adds them one after the other as every member addition does: commit to
 * the old mailbox, welcome to the new member, metadata to the new mailbox.
 */
async function foundGroup(fx: BrowserFixture, people: Person[]) {
  const post = (mailbox: { mailbox_id: string; auth_token: string }, ciphertext: string) =>
    relayPost(fx, `mailbox/${mailbox.mailbox_id}/send`, { ciphertext }, { 'X-Mailbox-Auth': mailbox.auth_token });
  const founder = cryptoClientFactory(core!).create('Gründerin');
  const { group_id } = founder.createGroup(GROUP, 'Planung fürs Wochenende', false, '#22d3ee');
  let epoch = 0;
  for (const [index, person] of people.entries()) {
    const added = founder.addMember(group_id, await claimWhenPublished(fx, person.inboxId));
    if (index > 0) await post(added.old_mailbox, added.commit_b64);
    const confirmed = founder.confirmCommit(group_id);
    await relayPost(fx, `welcome/${person.inboxId}`, { ciphertext: added.welcome_b64 });
    await post(confirmed.new_mailbox, confirmed.metadata_ciphertext_b64!);
    epoch = confirmed.group.epoch;
  }
  founder.release();
  // Everybody must have followed every addition before posting, or the last to join could not read it.
  for (const person of people) {
    await chat.open(person, GROUP);
    await person.page.locator('.chat-header .pill', { hasText: new RegExp(`^E${epoch}$`) }).waitFor();
  }
}

async function typeInto(field: Locator, text: string) {
  await field.click();
  await field.page().keyboard.type(text);
}

async function openMenuEntry(person: Person, entry: string) {
  await person.page.getByTitle('Medien, Kamera, Emojis, Einmal-Ansicht, Umfrage & mehr').click();
  await person.page.getByRole('menuitem', { name: entry }).click();
}

async function createPoll(person: Person, question: string, options: string[], multiple: boolean) {
  await openMenuEntry(person, 'Verschlüsselte Umfrage erstellen');
  const dialog = person.page.getByRole('dialog', { name: 'Verschlüsselte Umfrage' });
  await typeInto(dialog.getByLabel('Frage (100 % Ende-zu-Ende-verschlüsselt)'), question);
  for (const [i, option] of options.entries()) {
    if (i >= 2) await dialog.getByRole('button', { name: 'Weitere Option hinzufügen' }).click();
    await typeInto(dialog.getByPlaceholder(`Option ${i + 1}`, { exact: true }), option);
  }
  if (multiple) await dialog.getByLabel('Mehrfachauswahl erlauben').click();
  await dialog.getByRole('button', { name: 'Umfrage verschlüsselt senden' }).click();
  // The own card is the sign the poll went out; the 3.4 s toast can pass unseen on a starved machine.
  await pollCard(person, question).waitFor();
}

const pollCard = (person: Person, question: string) => person.page.locator('.poll-card', { hasText: question });
const option = (person: Person, question: string, label: string) =>
  pollCard(person, question).locator('.poll-option', {
    has: person.page.locator('.poll-label', { hasText: new RegExp(`^(✓ )?${label}$`) }),
  });

async function vote(person: Person, question: string, label: string) {
  await option(person, question, label).click();
}

/** Waits until every side shows this subtitle and these counts ("2 (67%)") per option. */
async function expectTally(people: Person[], question: string, subtitle: string, counts: Record<string, string>) {
  for (const person of people) {
    await pollCard(person, question).locator('.record-subtitle', { hasText: subtitle }).waitFor();
    for (const [label, count] of Object.entries(counts)) {
      await option(person, question, label)
        .locator('.poll-count', { hasText: new RegExp(`^${count.replace(/[()]/g, '\\$&')}$`) })
        .waitFor();
    }
  }
}

const checklistItem = (person: Person, title: string, text: string) =>
  person.page.locator('.checklist-card', { hasText: title }).locator('.checklist-item', { hasText: text });

/** Waits until every side shows exactly these items with their state and the count "done/total". */
async function expectChecklist(people: Person[], title: string, items: [string, boolean][]) {
  const done = items.filter(([, d]) => d).length;
  for (const person of people) {
    const card = person.page.locator('.checklist-card', { hasText: title });
    await card.locator('.checklist-count', { hasText: `${done}/${items.length}` }).waitFor();
    for (const [text, isDone] of items) {
      await card
        .locator(isDone ? '.checklist-item.done' : '.checklist-item:not(.done)', { hasText: `${isDone ? '✅' : '⬜'} ${text}` })
        .waitFor();
    }
  }
}

async function relock(person: Person) {
  await ui.lock(person.page);
  await ui.unlockWithPassword(person.page, 'passwort1234');
  await chat.open(person, GROUP);
}

describe.skipIf(missingForBrowser)(`polls and checklists in Chromium through a real relay${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it(
    'three members vote: single-choice votes move, multiple-choice votes add, every side agrees, and a lock keeps it',
    async () => {
      const people = [await chat.person(fx(), 'Alice'), await chat.person(fx(), 'Bob'), await chat.person(fx(), 'Carol')];
      const [alice, bob, carol] = people as [Person, Person, Person];
      await foundGroup(fx(), people);

      // The blank middle option is dropped: "Park" becomes option 2.
      await createPoll(alice, 'Wohin am Samstag?', ['Kino', ' ', 'Park'], false);
      for (const person of people) await pollCard(person, 'Wohin am Samstag?').waitFor();
      await expectTally(people, 'Wohin am Samstag?', 'Einzelauswahl · 0 Teilnehmer · E2EE', { Kino: '0 (0%)', Park: '0 (0%)' });
      await alice.page.getByRole('navigation', { name: 'Chats' }).getByText('📊 Umfrage: Wohin am Samstag?').waitFor();

      await vote(bob, 'Wohin am Samstag?', 'Kino');
      await expectTally(people, 'Wohin am Samstag?', 'Einzelauswahl · 1 Stimme · E2EE', { Kino: '1 (100%)', Park: '0 (0%)' });
      await vote(carol, 'Wohin am Samstag?', 'Park');
      await vote(alice, 'Wohin am Samstag?', 'Kino');
      await expectTally(people, 'Wohin am Samstag?', 'Einzelauswahl · 3 Teilnehmer · E2EE', { Kino: '2 (67%)', Park: '1 (33%)' });
      await vote(bob, 'Wohin am Samstag?', 'Park');
      await expectTally(people, 'Wohin am Samstag?', 'Einzelauswahl · 3 Teilnehmer · E2EE', { Kino: '1 (33%)', Park: '2 (67%)' });
      await option(bob, 'Wohin am Samstag?', '✓ Park').waitFor();
      // The chosen option again withdraws the vote.
      await vote(carol, 'Wohin am Samstag?', 'Park');
      await expectTally(people, 'Wohin am Samstag?', 'Einzelauswahl · 2 Teilnehmer · E2EE', { Kino: '1 (50%)', Park: '1 (50%)' });

      await createPoll(bob, 'Was bringen wir mit?', ['Salat', 'Brot', 'Kuchen'], true);
      await vote(alice, 'Was bringen wir mit?', 'Salat');
      await vote(alice, 'Was bringen wir mit?', 'Brot');
      await vote(carol, 'Was bringen wir mit?', 'Salat');
      await expectTally(people, 'Was bringen wir mit?', 'Mehrfachauswahl · 2 Teilnehmer · E2EE', {
        Salat: '2 (67%)',
        Brot: '1 (33%)',
        Kuchen: '0 (0%)',
      });
      await vote(carol, 'Was bringen wir mit?', 'Kuchen');
      await vote(alice, 'Was bringen wir mit?', 'Brot');
      await expectTally(people, 'Was bringen wir mit?', 'Mehrfachauswahl · 2 Teilnehmer · E2EE', {
        Salat: '2 (67%)',
        Brot: '0 (0%)',
        Kuchen: '1 (33%)',
      });

      await relock(carol);
      await expectTally([carol], 'Wohin am Samstag?', 'Einzelauswahl · 2 Teilnehmer · E2EE', { Kino: '1 (50%)', Park: '1 (50%)' });
      await expectTally([carol], 'Was bringen wir mit?', 'Mehrfachauswahl · 2 Teilnehmer · E2EE', {
        Salat: '2 (67%)',
        Brot: '0 (0%)',
        Kuchen: '1 (33%)',
      });
      await option(carol, 'Was bringen wir mit?', '✓ Kuchen').waitFor();
      // After unlocking, votes still count and reach the others.
      await vote(carol, 'Was bringen wir mit?', 'Brot');
      await expectTally(people, 'Was bringen wir mit?', 'Mehrfachauswahl · 2 Teilnehmer · E2EE', {
        Salat: '2 (50%)',
        Brot: '1 (25%)',
        Kuchen: '1 (25%)',
      });
      for (const person of people) await person.context.close();
    },
    TIMEOUT_MS,
  );

  it(
    'two members tick different items at the same moment and every side ends with the same list, also after a lock',
    async () => {
      const people = [await chat.person(fx(), 'Alice'), await chat.person(fx(), 'Bob'), await chat.person(fx(), 'Carol')];
      const [alice, bob, carol] = people as [Person, Person, Person];
      await foundGroup(fx(), people);

      await openMenuEntry(carol, 'Checkliste / Einkaufsliste (E2EE)');
      const dialog = carol.page.getByRole('dialog', { name: 'Verschlüsselte Checkliste' });
      await typeInto(dialog.getByLabel('Titel (z. B. Einkaufsliste, Aufgaben, Packliste)'), 'Einkauf');
      await typeInto(dialog.getByPlaceholder('Punkt 1', { exact: true }), 'Milch');
      await typeInto(dialog.getByPlaceholder('Punkt 2', { exact: true }), 'Brot');
      await dialog.getByRole('button', { name: 'Weiteren Punkt hinzufügen' }).click();
      await typeInto(dialog.getByPlaceholder('Punkt 3', { exact: true }), 'Eier');
      await dialog.getByRole('button', { name: 'Checkliste verschlüsselt senden' }).click();
      await expectChecklist(people, 'Einkauf', [
        ['Milch', false],
        ['Brot', false],
        ['Eier', false],
      ]);

      await Promise.all([checklistItem(alice, 'Einkauf', 'Milch').click(), checklistItem(bob, 'Einkauf', 'Eier').click()]);
      await expectChecklist(people, 'Einkauf', [
        ['Milch', true],
        ['Brot', false],
        ['Eier', true],
      ]);

      const addField = alice.page.locator('.checklist-card', { hasText: 'Einkauf' }).getByPlaceholder('+ Punkt hinzufügen…');
      await typeInto(addField, 'Butter');
      await addField.press('Enter');
      await Promise.all([checklistItem(bob, 'Einkauf', 'Milch').click(), checklistItem(carol, 'Einkauf', 'Brot').click()]);
      const final: [string, boolean][] = [
        ['Milch', false],
        ['Brot', true],
        ['Eier', true],
        ['Butter', false],
      ];
      await expectChecklist(people, 'Einkauf', final);
      await carol.page.getByRole('navigation', { name: 'Chats' }).getByText('☑️ Liste: Einkauf').waitFor();

      await relock(bob);
      await expectChecklist([bob], 'Einkauf', final);
      for (const person of people) await person.context.close();
    },
    TIMEOUT_MS,
  );
});
