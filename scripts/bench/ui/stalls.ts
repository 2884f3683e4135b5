import type { Page } from 'playwright-core';

/** Installs a 10 ms timer in the page whose longest gap tells how long the page was unresponsive. */
export const watchStalls = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __stall: { last: number; max: number } };
    w.__stall = { last: performance.now(), max: 0 };
    setInterval(() => {
      const now = performance.now();
      w.__stall.max = Math.max(w.__stall.max, now - w.__stall.last);
      w.__stall.last = now;
    }, 10);
  });

/** The longest stall since the watch started or was last reset. */
export const longestStall = (page: Page) => page.evaluate(() => (window as unknown as { __stall: { max: number } }).__stall.max);

export const resetStalls = (page: Page) =>
  page.evaluate(() => {
    (window as unknown as { __stall: { max: number } }).__stall.max = 0;
  });
