import type { Page } from 'playwright-core';
import type { Person } from './chat-steps';
import { ui } from './start-screen';

/** Group steps, typed and clicked as a person does. */
export const groups = {
  async type(page: Page, selector: string, text: string) {
    const field = page.locator(selector);
    await field.click();
    await field.pressSequentially(text);
  },

  async found(founder: Person, name: string, memberText: string) {
    const page = founder.page;
    await page.getByRole('button', { name: 'Gruppe', exact: true }).click();
    await groups.type(page, '#group-name', name);
    await groups.type(page, '#group-members', memberText);
    await page
      .getByRole('dialog', { name: 'Neue unsichtbare Gruppe' })
      .getByRole('button', { name: 'Unsichtbare Gruppe gründen', exact: true })
      .click();
    await ui.expectToast(page, `Unsichtbare Gruppe „${name}“ erstellt`);
  },

  inspector(person: Person) {
    return person.page.getByRole('complementary', { name: 'Sicherheits-Inspektor' });
  },

  chatItem(person: Person, name: string) {
    return person.page.getByRole('navigation', { name: 'Chats' }).locator('.chat-item', { hasText: name });
  },

  /** The text of the last system entry of the open chat. */
  systemEntry(person: Person, text: string) {
    return person.page.locator('.system-row', { hasText: text });
  },
};
