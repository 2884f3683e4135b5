import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { chat } from './chat-steps';

const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return {
      label: el?.getAttribute('aria-label') ?? el?.getAttribute('title') ?? el?.textContent?.trim() ?? '',
      inDialog: !!el?.closest('[role="dialog"]'),
    };
  });

describe.skipIf(missingForBrowser)(`what a new user runs into, in Chromium through a real relay${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('chat rows, filters, dialogs, search, pinned bar and typing mark behave for the keyboard and the eye', async () => {
    const alice = await chat.person(fx(), 'Alice');
    const bob = await chat.person(fx(), 'Bob');
    const list = bob.page.getByRole('navigation', { name: 'Chats' });

    // A dialog keeps Tab inside and gives the focus back to the button that opened it.
    const newChat = bob.page.getByRole('button', { name: '1-zu-1', exact: true });
    await newChat.press('Enter');
    await bob.page.getByRole('dialog', { name: 'Neuer 1-zu-1 Secret Chat' }).waitFor();
    for (let i = 0; i < 8; i++) {
      await bob.page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      expect((await focused(bob.page)).inDialog).toBe(true);
    }
    await bob.page.keyboard.press('Escape');
    await bob.page.getByRole('dialog').waitFor({ state: 'detached' });
    expect((await focused(bob.page)).label).toBe('1-zu-1');
    expect(await list.getByText('Keine Treffer').count()).toBe(0);

    await chat.startDirectChat(alice, bob);
    await chat.send(alice, 'Hallo Bob');
    await list.getByText('Alice', { exact: true }).waitFor();

    // Enter on a row's pin button pins the chat and does not open it.
    await list.getByTitle('Chat oben anpinnen').press('Enter');
    await list.getByTitle('Chat lösen').waitFor();
    expect(await bob.page.getByTestId('chat-name').count()).toBe(0);

    // A search or folder that matches nothing says so instead of claiming there are no chats.
    const search = bob.page.getByPlaceholder('Alle Chats & Nachrichten lokal durchsuchen…');
    await search.click();
    await bob.page.keyboard.type('zzz');
    await list.getByText('Keine Treffer', { exact: true }).waitFor();
    await bob.page.keyboard.press('Control+A');
    await bob.page.keyboard.press('Backspace');
    await bob.page.getByRole('tab', { name: 'Gruppen', exact: true }).press('Enter');
    await list.getByText('Keine Treffer', { exact: true }).waitFor();
    await bob.page.getByRole('tab', { name: 'Alle', exact: true }).press('Enter');

    await list.getByRole('button', { name: /Alice/ }).first().press('Enter');
    await bob.page.getByTestId('chat-name').getByText('Alice', { exact: true }).waitFor();

    // The in-chat search takes the cursor when it opens.
    await bob.page.getByTitle('Im Chat lokal suchen').press('Enter');
    await bob.page.getByLabel('Nachrichten in diesem Chat lokal durchsuchen').waitFor();
    expect((await focused(bob.page)).label).toBe('Nachrichten in diesem Chat lokal durchsuchen');
    await bob.page.keyboard.type('Hallo');
    await bob.page.getByText('1 Treffer').waitFor();
    await bob.page.getByTitle('Suche schließen').press('Enter');

    // The pinned bar answers Enter: it jumps to the message.
    await chat.act(alice, 'Hallo Bob', 'Oben anpinnen');
    const jump = bob.page.locator('.pinned-bar').getByRole('button', { name: /Hallo Bob/ });
    await jump.press('Enter');
    await bob.page.locator('.message-row.highlighted', { hasText: 'Hallo Bob' }).waitFor();

    // The forward dialog can be closed with its own button.
    await chat.act(bob, 'Hallo Bob', 'In anderen Chat weiterleiten');
    const forward = bob.page.getByRole('dialog', { name: 'Nachricht weiterleiten' });
    await forward.getByTitle('Schließen').click();
    await forward.waitFor({ state: 'detached' });

    // The message ends the sender's typing mark, without waiting for the signal to run out.
    await chat.open(alice, 'Bob');
    const field = alice.page.getByLabel('Nachricht', { exact: true });
    await field.click();
    await alice.page.keyboard.type('Gleich kommt');
    const mark = bob.page.getByText('✍️ Alice schreibt gerade…');
    await mark.waitFor();
    await alice.page.keyboard.press('Enter');
    await chat.row(bob, 'Gleich kommt').waitFor();
    expect(await mark.count()).toBe(0);
    await alice.context.close();
    await bob.context.close();
  });
});
