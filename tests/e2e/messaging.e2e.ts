import { describe, expect, it } from 'vitest';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { chat } from './chat-steps';
import { ui } from './start-screen';

const HOSTILE = '<img src=x onerror=alert(1)>';

describe.skipIf(missingForBrowser)(`messaging in Chromium through a real relay${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('two people chat: text as text, replies, reactions, edits, deletions, pins, read marks and typing', async () => {
    const alice = await chat.person(fx(), 'Alice');
    const bob = await chat.person(fx(), 'Bob');
    const dialogs: string[] = [];
    bob.page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    await chat.startDirectChat(alice, bob);
    await chat.send(alice, HOSTILE);
    await chat.open(bob, 'Alice');
    const received = chat.row(bob, HOSTILE);
    await received.waitFor();
    expect(await received.locator('.message-text').textContent()).toBe(HOSTILE);
    expect(await bob.page.locator('.message-list img').count()).toBe(0);

    await chat.act(bob, HOSTILE, 'Antworten');
    await bob.page.getByText('Antwort an Alice').waitFor();
    await chat.send(bob, 'Antwort von Bob');
    const reply = chat.row(alice, 'Antwort von Bob');
    await reply.locator('.quote', { hasText: HOSTILE }).waitFor();

    // Bob has the chat open: Alice's message shows as read.
    await chat.row(alice, HOSTILE).getByTitle('Gelesen (E2EE bestätigt)').waitFor();

    await chat.act(bob, HOSTILE, 'Reagieren');
    await received.locator('.quick-reactions').getByText('🔥').click();
    const pill = chat.row(alice, HOSTILE).locator('.reaction-pill');
    await pill.getByText('🔥 1').waitFor();
    await received.locator('.reaction-pill').click();
    await pill.waitFor({ state: 'detached' });

    await chat.act(alice, HOSTILE, 'Signiert bearbeiten');
    await alice.page.getByText('Nachricht bearbeiten (Ed25519-signiert)').waitFor();
    await chat.send(alice, 'bearbeitet von Alice');
    await chat.row(bob, 'bearbeitet von Alice').getByText('(bearbeitet)').waitFor();

    await chat.act(bob, 'Antwort von Bob', 'Oben anpinnen');
    await alice.page.locator('.pinned-bar', { hasText: 'Antwort von Bob' }).waitFor();

    await bob.page.getByLabel('Nachricht', { exact: true }).pressSequentially('tippt');
    await alice.page.getByText('✍️ Bob schreibt gerade…').waitFor();
    await alice.page.getByRole('navigation', { name: 'Chats' }).getByText('Bob schreibt…').waitFor();

    await chat.act(alice, 'bearbeitet von Alice', 'Für alle signiert löschen');
    await ui.expectToast(alice.page, 'Nachricht signiert für alle gelöscht');
    await chat.row(bob, 'Diese Nachricht wurde vom Absender gelöscht').waitFor();
    expect(dialogs).toEqual([]);
    await alice.context.close();
    await bob.context.close();
  });

  it('opens a one-time message once and destroys it on both sides', async () => {
    const alice = await chat.person(fx(), 'Alice');
    const bob = await chat.person(fx(), 'Bob');
    await chat.startDirectChat(alice, bob);
    await alice.page.getByTitle('Medien, Kamera, Emojis, Einmal-Ansicht, Umfrage & mehr').click();
    await alice.page.getByRole('menuitem', { name: 'Einmal-Ansicht (1×): AUS' }).click();
    await alice.page.getByText('Einmal-Ansicht (1×) aktiv – löscht sich nach dem Öffnen').waitFor();
    await chat.send(alice, 'nur einmal lesbar');
    await alice.page.getByText('Einmal-Nachricht gesendet (löscht sich nach 1× Ansehen)').waitFor();

    await chat.open(bob, 'Alice');
    await bob.page.getByRole('button', { name: 'Einmal-Nachricht ansehen (1× sichtbar)' }).click();
    const viewer = bob.page.getByRole('dialog', { name: 'Einmal-Ansicht (löscht sich beim Schließen)' });
    await viewer.getByText('nur einmal lesbar').waitFor();
    await viewer.getByRole('button', { name: 'Schließen & sofort vernichten' }).click();
    await bob.page.getByText('Einmal-Nachricht wurde geöffnet & vernichtet').waitFor();
    await alice.page.getByText('Einmal-Nachricht wurde geöffnet & vernichtet').waitFor();
    expect(await bob.page.getByText('nur einmal lesbar').count()).toBe(0);
    await alice.context.close();
    await bob.context.close();
  });

  it('three people: a forward carries the first author, and a locked partner gets everything once', async () => {
    const alice = await chat.person(fx(), 'Alice');
    const bob = await chat.person(fx(), 'Bob');
    const carol = await chat.person(fx(), 'Carol');
    await chat.startDirectChat(alice, bob);
    await chat.startDirectChat(bob, carol);
    await chat.open(bob, 'Alice');
    await chat.send(alice, 'von Alice');
    const forwardDialog = bob.page.getByRole('dialog', { name: 'Nachricht weiterleiten' });
    await chat.act(bob, 'von Alice', 'In anderen Chat weiterleiten');
    await bob.page.keyboard.press('Escape');
    await forwardDialog.waitFor({ state: 'detached' });
    await chat.act(bob, 'von Alice', 'In anderen Chat weiterleiten');
    await forwardDialog.getByText('Carol', { exact: true }).click();
    await ui.expectToast(bob.page, 'An „Carol“ verschlüsselt weitergeleitet');
    await chat.open(carol, 'Bob');
    await chat.row(carol, 'von Alice').getByText('Weitergeleitet von Alice').waitFor();

    // The global search finds the message in another chat and jumps to it.
    await chat.open(bob, 'Carol');
    await bob.page.getByPlaceholder('Alle Chats & Nachrichten lokal durchsuchen…').fill('VON ALICE');
    const hits = bob.page.getByRole('region', { name: 'Nachrichten-Treffer' });
    await hits.getByText('Nachrichten-Treffer (2)').waitFor();
    await hits.getByRole('button', { name: /^Alice · Alice/ }).click();
    await bob.page.getByTestId('chat-name').getByText('Alice', { exact: true }).waitFor();
    await bob.page.locator('.message-row.highlighted', { hasText: 'von Alice' }).waitFor();

    await ui.lock(carol.page);
    await chat.open(bob, 'Carol');
    for (const text of ['eins', 'zwei', 'drei']) await chat.send(bob, text);
    await ui.unlockWithPassword(carol.page, 'passwort1234');
    await chat.open(carol, 'Bob');
    await chat.row(carol, 'drei').waitFor();
    for (const text of ['eins', 'zwei', 'drei']) expect(await chat.row(carol, text).count()).toBe(1);
    for (const person of [alice, bob, carol]) await person.context.close();
  });
});
