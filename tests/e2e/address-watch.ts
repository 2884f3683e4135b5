import { expect } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';

declare global {
  interface Window {
    /** What the page asked for, each with the page address at the moment it asked. */
    addressAtRequests?: string[];
  }
}

/**
 * Notes the page address each time the page opens a connection (fetch, XMLHttpRequest, WebSocket)
 * or loads the crypto core, so that a test can tell what the address still held by then.
 */
export async function watchAddress(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    const seen: string[] = [];
    window.addressAtRequests = seen;
    const note = (what: string, target: unknown) => seen.push(`${what} ${String(target)} at ${location.href}`);
    const fetchOf = window.fetch.bind(window);
    window.fetch = (input, init) => {
      note('fetch', input instanceof Request ? input.url : input);
      return fetchOf(input, init);
    };
    const open = XMLHttpRequest.prototype.open as (this: XMLHttpRequest, ...args: unknown[]) => void;
    XMLHttpRequest.prototype.open = function (this: XMLHttpRequest, ...args: unknown[]) {
      note('xhr', args[1]);
      open.apply(this, args);
    } as typeof XMLHttpRequest.prototype.open;
    const Socket = window.WebSocket;
    window.WebSocket = class extends Socket {
      constructor(url: string | URL, protocols?: string | string[]) {
        note('websocket', url);
        super(url, protocols);
      }
    };
  });
  // The crypto core's module is imported, not fetched: its request is held until the page's address is read.
  await context.route('**/crypto_core.mjs', async (route) => {
    const frame = route.request().frame();
    await frame.evaluate((url) => window.addressAtRequests?.push(`import ${url} at ${location.href}`), route.request().url());
    await route.continue();
  });
}

/** Every request the page made so far carried no fragment in the page address; `expected` says what must be among them. */
export async function expectNoFragmentAtRequests(page: Page, expected: RegExp[]): Promise<void> {
  const seen = await page.evaluate(() => window.addressAtRequests ?? []);
  for (const pattern of expected)
    expect(
      seen.some((line) => pattern.test(line)),
      `${pattern} among ${seen.join('\n')}`,
    ).toBe(true);
  expect(seen.filter((line) => line.includes('#'))).toEqual([]);
}
