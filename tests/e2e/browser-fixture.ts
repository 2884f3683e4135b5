import { existsSync } from 'node:fs';
import { afterAll, beforeAll } from 'vitest';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core';
import { RelayProcess, relayBuilt, RELAY_MISSING } from '../support/relay-process.mjs';

/** KZ_WEB_DIR points the tests at another UI build. */
export const WEB_DIR = process.env.KZ_WEB_DIR
  ? `${process.env.KZ_WEB_DIR.replace(/\/$/, '')}/`
  : fileURLToPath(new URL('../../build/web/', import.meta.url));
const webBuilt = existsSync(`${WEB_DIR}index.html`) && existsSync(`${WEB_DIR}crypto/crypto_core.mjs`);

/** Why the browser tests cannot run here, or null when they can. */
export const missingForBrowser: string | null = !relayBuilt()
  ? RELAY_MISSING
  : !webBuilt
    ? 'needs build/web with its crypto core (run scripts/build-wasm.sh and scripts/build-web.sh)'
    : null;

export const skipNote = (missing: string | null) => (missing ? ` (skipped: ${missing})` : '');

/** Extra flags for the relay and for Chromium (the call tests add fake media devices). */
export interface FixtureOptions {
  relayArgs?: string[];
  browserArgs?: string[];
}

/** The relay serving the UI and one Chromium; each test takes a fresh context (empty storage). */
export class BrowserFixture {
  private constructor(
    readonly relay: RelayProcess,
    private readonly browser: Browser,
  ) {}

  static async start(options: FixtureOptions = {}): Promise<BrowserFixture> {
    const relay = await RelayProcess.start(['--web', WEB_DIR, ...(options.relayArgs ?? [])]);
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        ...(options.browserArgs ?? []),
      ],
    });
    return new BrowserFixture(relay, browser);
  }

  get url(): string {
    return `${this.relay.baseUrl}/`;
  }

  /** `options` adds to the defaults, for example a touch screen. */
  async newContext(options: BrowserContextOptions = {}): Promise<BrowserContext> {
    return this.browser.newContext({ acceptDownloads: true, ...options });
  }

  async open(context: BrowserContext, fragment = ''): Promise<Page> {
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await page.goto(this.url + fragment);
    return page;
  }

  async stop(): Promise<void> {
    await this.browser.close();
    await this.relay.stop();
  }
}

/** Starts the relay and the browser for the enclosing suite; call the result inside tests. */
export function browserSuite(options: FixtureOptions = {}): () => BrowserFixture {
  let fixture: BrowserFixture | undefined;
  beforeAll(async () => {
    fixture = await BrowserFixture.start(options);
  });
  afterAll(() => fixture?.stop());
  return () => fixture!;
}
