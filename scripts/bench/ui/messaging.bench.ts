import { bench, describe } from 'vitest';
import type { Page } from 'playwright-core';
import { BrowserFixture, missingForBrowser } from '../../../tests/e2e/browser-fixture';
import { chat } from '../../../tests/e2e/chat-steps';
import { ui } from '../../../tests/e2e/start-screen';
import { pastTexts, rewriteVault } from './history';
import { longestStall, resetStalls, watchStalls } from './stalls';

const LATENCY_MESSAGES = 200;
const QUEUED_MESSAGES = 200;
const HISTORY_MESSAGES = 5_000;
const once = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };

const percentile = (values: number[], p: number) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))]!;

/** Wall-clock time in ms with the page's high-resolution clock; both pages share it. */
const PAGE_NOW = 'performance.timeOrigin + performance.now()';

/**
 * Records, in the page, the wall-clock time at which each message text first enters the document,
 * and when the frame that shows it has been drawn (the task after its animation frame).
 */
const WATCH_ARRIVALS = `(() => {
  window.__arrivals = {};
  window.__painted = {};
  new MutationObserver(() => {
    for (const el of document.querySelectorAll('.message-text')) {
      const t = el.textContent;
      if (!t || t in window.__arrivals) continue;
      window.__arrivals[t] = ${PAGE_NOW};
      requestAnimationFrame(() => setTimeout(() => (window.__painted[t] = ${PAGE_NOW}), 0));
    }
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
})()`;

/**
 * Records, in the page, when the last Enter key press reached it: the event's own time stamp, so a
 * busy page still counts the wait before its handlers ran. The driver's round trips before that
 * (finding the field, sending the key) are no part of the messenger.
 */
const WATCH_ENTER = `window.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') window.__enter = performance.timeOrigin + e.timeStamp;
}, true)`;

/** Replaces a chat's history in the (password-encrypted) vault with a synthetic one of `count` texts. */
function report(what: string, values: number[]) {
  console.log(
    `${what}: p50 ${percentile(values, 0.5).toFixed(0)} ms, p95 ${percentile(values, 0.95).toFixed(0)} ms, max ${Math.max(...values).toFixed(0)} ms over ${values.length}`,
  );
}

type Watched = { __arrivals: Record<string, number>; __painted: Record<string, number> };

/** When the text entered the receiver's document and when the frame showing it was drawn. */
async function arrival(page: Page, text: string): Promise<{ shown: number; painted: number }> {
  await page.waitForFunction((t) => t in (window as unknown as Watched).__painted, text, { timeout: 30_000 });
  return page.evaluate((t) => {
    const w = window as unknown as Watched;
    return { shown: w.__arrivals[t]!, painted: w.__painted[t]! };
  }, text);
}

describe.skipIf(missingForBrowser)('messaging in Chromium through a real relay on loopback', () => {
  bench(
    `post-to-display latency over ${LATENCY_MESSAGES} messages`,
    async () => {
      const fx = await BrowserFixture.start();
      try {
        const [alice, bob] = await chat.pair(fx);
        await bob.page.evaluate(WATCH_ARRIVALS);
        await alice.page.evaluate(WATCH_ENTER);
        const latencies: number[] = [];
        const toPaint: number[] = [];
        const withDriver: number[] = [];
        for (let i = 0; i < LATENCY_MESSAGES; i++) {
          const text = `lat-${i}`;
          const field = alice.page.getByLabel('Nachricht', { exact: true });
          await field.fill(text);
          const pressed = await alice.page.evaluate<number>(PAGE_NOW);
          await field.press('Enter');
          const { shown, painted } = await arrival(bob.page, text);
          const entered = await alice.page.evaluate<number>('window.__enter');
          latencies.push(shown - entered);
          toPaint.push(painted - entered);
          withDriver.push(shown - pressed);
        }
        report('post-to-display latency A → B, from the Enter key reaching A', latencies);
        report('the same until the frame showing it is drawn', toPaint);
        report('the same from the test driver starting the key press', withDriver);
      } finally {
        await fx.stop();
      }
    },
    once,
  );

  bench(
    `catching up ${QUEUED_MESSAGES} queued messages after unlocking`,
    async () => {
      const fx = await BrowserFixture.start();
      try {
        const [alice, bob] = await chat.pair(fx);
        await ui.lock(bob.page);
        for (let i = 0; i < QUEUED_MESSAGES; i++) await chat.send(alice, `cu-${i}`);
        await chat.row(alice, `cu-${QUEUED_MESSAGES - 1}`).waitFor();
        await watchStalls(bob.page);
        const start = Date.now();
        await ui.unlockWithPassword(bob.page, 'passwort1234');
        await bob.page.getByTestId('display-name').waitFor();
        const opened = Date.now();
        await resetStalls(bob.page);
        // The unread badge counts every message shown (the preview may show "schreibt…" meanwhile).
        await bob.page.waitForFunction((n) => Number(document.querySelector('.chat-item .badge')?.textContent) >= n, QUEUED_MESSAGES, {
          timeout: 120_000,
        });
        const done = Date.now();
        const stall = await longestStall(bob.page);
        console.log(
          `catch-up of ${QUEUED_MESSAGES}: ${done - start} ms from the unlock click (${done - opened} ms after the session opened); longest main-thread stall during catch-up ${stall.toFixed(0)} ms`,
        );
      } finally {
        await fx.stop();
      }
    },
    once,
  );

  bench(
    `opening a chat with ${HISTORY_MESSAGES} messages`,
    async () => {
      const fx = await BrowserFixture.start();
      try {
        const [, bob] = await chat.pair(fx);
        await ui.lock(bob.page);
        await rewriteVault(bob.page, 'passwort1234', (content) => {
          const groupId = Object.keys(content.messages_by_group)[0]!;
          content.messages_by_group[groupId] = pastTexts(groupId, HISTORY_MESSAGES, 'hist-', true);
        });
        await ui.unlockWithPassword(bob.page, 'passwort1234');
        await bob.page.getByTestId('display-name').waitFor();
        const times: number[] = [];
        for (let run = 0; run < 5; run++) {
          // The back button (shown only in the narrow layout) closes the chat; then it is opened afresh.
          await bob.page.evaluate(() => document.querySelector<HTMLElement>('.back-btn')?.click());
          await bob.page.getByText('Kelvrane Zire bereit').waitFor();
          const start = await bob.page.evaluate(() => performance.now());
          await bob.page.getByRole('navigation', { name: 'Chats' }).getByText('Alice', { exact: true }).click();
          await bob.page.locator('.message-text', { hasText: `Verlauf ${HISTORY_MESSAGES - 1}:` }).waitFor();
          times.push((await bob.page.evaluate(() => performance.now())) - start);
        }
        report(`open a chat of ${HISTORY_MESSAGES} messages until its newest is drawn`, times);
      } finally {
        await fx.stop();
      }
    },
    once,
  );
});
