import type { BrowserContext, Page } from 'playwright-core';
import type { BrowserFixture } from './browser-fixture';
import { ui } from './start-screen';

/** One person in the browser: a context of its own (separate identity) and its page. */
export interface Person {
  name: string;
  context: BrowserContext;
  page: Page;
  inboxId: string;
}

/** Steps a user takes in the chat list and the conversation screen. */
export const chat = {
  /** A new identity in a context of its own; `prepare` runs on the context before the page opens. */
  async person(fx: BrowserFixture, name: string, prepare?: (context: BrowserContext) => Promise<void>): Promise<Person> {
    const context = await fx.newContext();
    await prepare?.(context);
    const page = await fx.open(context);
    await ui.createIdentity(page, name, 'passwort1234');
    await page.getByText('RAM-Only Blind-Relay').waitFor();
    await ui.openSettings(page);
    const inboxId = (await page.getByTestId('own-inbox-id').textContent()) ?? '';
    await ui.closeSettings(page);
    return { name, context, page, inboxId };
  },

  /** Alice and Bob in a direct chat; Bob has it open unless told otherwise. */
  async pair(fx: BrowserFixture, bobOpens = true): Promise<[Person, Person]> {
    const alice = await chat.person(fx, 'Alice');
    const bob = await chat.person(fx, 'Bob');
    await chat.startDirectChat(alice, bob);
    if (bobOpens) await chat.open(bob, 'Alice');
    return [alice, bob];
  },

  async startDirectChat(from: Person, to: Person) {
    await from.page.getByRole('button', { name: '1-zu-1', exact: true }).click();
    await from.page.locator('#new-chat-id').fill(to.inboxId);
    await from.page.getByRole('button', { name: 'Secret Chat starten', exact: true }).click();
    // A key package names nobody: the chat starts under the short id and takes the partner's name
    // once the partner has told it in the chat.
    await ui.expectToast(from.page, `Secret Chat mit ${chat.unnamed(to)} gestartet`);
    await from.page.getByRole('navigation', { name: 'Chats' }).getByText(to.name, { exact: true }).first().waitFor();
  },

  /** What others call a person before the person has told its name. */
  unnamed(person: Person) {
    return `Kontakt ${person.inboxId.slice(0, 8)}`;
  },

  async open(person: Person, chatName: string) {
    // The row's name comes first; its typing line ("Alice schreibt…") may name the person too.
    await person.page.getByRole('navigation', { name: 'Chats' }).getByText(chatName, { exact: true }).first().click();
    await person.page.getByTestId('chat-name').getByText(chatName, { exact: true }).waitFor();
  },

  /** Types a message and sends it with Enter; like a person, goes on once the field has taken it. */
  async send(person: Person, text: string) {
    const field = person.page.getByLabel('Nachricht', { exact: true });
    await field.fill(text);
    await field.press('Enter');
    // The field empties as the send starts; while an earlier message is still going out, the new
    // one waits in the field, and typing over it then would replace it.
    await person.page.waitForFunction((el) => (el as HTMLTextAreaElement).value === '', await field.elementHandle());
  },

  /** The row of the message with this text (its bubble text exactly). */
  row(person: Person, text: string) {
    return person.page.locator('.message-row').filter({ has: person.page.locator('.message-text', { hasText: text }) });
  },

  /** Hovers the message and clicks one of its actions. */
  async act(person: Person, text: string, action: string) {
    const row = chat.row(person, text);
    await row.hover();
    await row.getByTitle(action, { exact: true }).click();
  },
};
