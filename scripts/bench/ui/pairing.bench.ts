import { bench, describe } from 'vitest';
import type { Page } from 'playwright-core';
import { BrowserFixture, missingForBrowser } from '../../../tests/e2e/browser-fixture';
import { chat } from '../../../tests/e2e/chat-steps';
import { ui } from '../../../tests/e2e/start-screen';
import { pastTexts, rewriteVault } from './history';
import { longestStall, watchStalls } from './stalls';

const CHATS = 20;
const PER_CHAT = 500;
const once = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };

const chatCount = (page: Page) => page.getByRole('navigation', { name: 'Chats' }).locator('.chat-item').count();

describe.skipIf(missingForBrowser)('pairing in Chromium through a real relay on loopback', () => {
  bench(
    `catch-up of ${CHATS} chats × ${PER_CHAT} messages onto a new device`,
    async () => {
      const fx = await BrowserFixture.start();
      try {
        const anna = await chat.person(fx, 'Anna');
        for (let i = 0; i < CHATS; i++) {
          await anna.page.getByRole('button', { name: 'Gruppe', exact: true }).click();
          await anna.page.locator('#group-name').pressSequentially(`Chat ${i}`);
          await anna.page
            .getByRole('dialog', { name: 'Neue unsichtbare Gruppe' })
            .getByRole('button', { name: 'Unsichtbare Gruppe gründen' })
            .click();
          await ui.expectToast(anna.page, `Unsichtbare Gruppe „Chat ${i}“ erstellt`);
        }
        await ui.lock(anna.page);
        await rewriteVault(anna.page, 'passwort1234', (content) => {
          for (const groupId of Object.keys(content.messages_by_group)) {
            content.messages_by_group[groupId] = pastTexts(groupId, PER_CHAT, `${groupId.slice(0, 8)}-`, false);
          }
        });
        await ui.unlockWithPassword(anna.page, 'passwort1234');
        await anna.page.getByTestId('display-name').waitFor();

        const laptop = await fx.open(await fx.newContext());
        await laptop.getByRole('tab', { name: 'QR koppeln', exact: true }).click();
        await laptop.getByRole('tab', { name: '📱 QR-Code anzeigen', exact: true }).click();
        await laptop.locator('#link-password').pressSequentially('geheim1234');
        await laptop.getByRole('button', { name: 'QR-Code zum Koppeln anzeigen', exact: true }).click();
        const code = (await laptop.locator('.copy-box code').textContent()) ?? '';
        await anna.page.getByTitle('Zweitgerät (PC / Handy) per QR-Code koppeln').click();
        await anna.page.getByRole('tab', { name: 'QR-Code scannen', exact: true }).click();
        await anna.page.locator('#qr-manual').click();
        await anna.page.keyboard.insertText(code);
        await watchStalls(laptop);
        await watchStalls(anna.page);
        const start = Date.now();
        await anna.page.getByRole('button', { name: 'Gerät über Code koppeln', exact: true }).click();
        // The toast shows for a few seconds only: it is watched from the click on.
        const primaryToast = anna.page
          .getByRole('status')
          .getByText(`Gerät „PC / Browser“ gekoppelt & in ${CHATS} Chat(s) synchronisiert!`)
          .waitFor({ timeout: 300_000 })
          .then(() => Date.now());
        await laptop.getByTestId('display-name').waitFor({ timeout: 300_000 });
        const opened = Date.now();
        await laptop.waitForFunction((n) => document.querySelectorAll('.chat-item').length >= n, CHATS, { timeout: 300_000 });
        const joined = Date.now();
        const primaryDone = await primaryToast;
        console.log(
          `pairing with ${CHATS} chats × ${PER_CHAT} messages: new device's session open after ${opened - start} ms (bundle with the last 200 of each chat); ` +
            `all ${await chatCount(laptop)} chats joined and shown after ${joined - start} ms; primary done after ${primaryDone - start} ms; ` +
            `longest stall on the new device ${(await longestStall(laptop)).toFixed(0)} ms, on the primary ${(await longestStall(anna.page)).toFixed(0)} ms`,
        );
      } finally {
        await fx.stop();
      }
    },
    once,
  );
});
