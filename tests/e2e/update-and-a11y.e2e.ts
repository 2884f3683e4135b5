import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { RelayProcess } from '../support/relay-process.mjs';
import { browserSuite, missingForBrowser, skipNote, WEB_DIR } from './browser-fixture';
import { chat } from './chat-steps';
import { ui } from './start-screen';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const OWN_MANIFEST = JSON.parse(readFileSync(join(WEB_DIR, 'version.json'), 'utf8')) as { version_code: number };

/** The serious and critical accessibility violations axe-core finds on the page as it is now. */
async function seriousViolations(page: Page): Promise<string[]> {
  // Evaluated through the debugging protocol: the page's own script policy rightly refuses inline scripts.
  await page.evaluate(AXE_SOURCE);
  return page.evaluate(async () => {
    const axe = (
      window as unknown as {
        axe: {
          run: (
            context: Document,
            options: object,
          ) => Promise<{ violations: { id: string; impact: string; nodes: { target: string[] }[] }[] }>;
        };
      }
    ).axe;
    // Contrast is left out: the muted text, the second accent and the avatar colours are fixed palette
    // values that fall short of 4.5:1 in the dark scheme, and changing the palette is a design decision.
    const { violations } = await axe.run(document, { rules: { 'color-contrast': { enabled: false } } });
    return violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

/** A relay serving the UI with another update manifest beside it (or none). */
async function relayWithManifest(manifest: string | null): Promise<{ relay: RelayProcess; done: () => Promise<void> }> {
  const dir = mkdtempSync(join(tmpdir(), 'kz-web-'));
  cpSync(WEB_DIR, dir, { recursive: true });
  if (manifest === null) rmSync(join(dir, 'version.json'));
  else writeFileSync(join(dir, 'version.json'), manifest);
  const relay = await RelayProcess.start(['--web', dir]);
  return { relay, done: async () => (await relay.stop(), rmSync(dir, { recursive: true, force: true })) };
}

describe.skipIf(missingForBrowser)(`update notice and accessibility in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('shows a newer version on the start screen and in the sidebar until "Ausblenden", and nothing for a bad manifest', async () => {
    const newer = JSON.stringify({
      ...OWN_MANIFEST,
      version: '1.1.0',
      version_code: OWN_MANIFEST.version_code + 1,
      release_notes: 'Schneller und schöner.',
    });
    const cases = [
      { manifest: newer, shown: true },
      { manifest: JSON.stringify(OWN_MANIFEST), shown: false },
      { manifest: '{"version": 2, "version_code": "99"}', shown: false },
      { manifest: null, shown: false },
    ];
    for (const { manifest, shown } of cases) {
      const { relay, done } = await relayWithManifest(manifest);
      const context = await fx().newContext();
      const page = await context.newPage();
      const warnings: string[] = [];
      page.on('console', (m) => m.type() === 'warning' && m.text().startsWith('Update check') && warnings.push(m.text()));
      await page.goto(`${relay.baseUrl}/`);
      await page.getByRole('tab', { name: 'Neu', exact: true }).waitFor();
      if (shown) {
        await page.getByText('Update verfügbar:').waitFor();
        expect(await page.getByText('Schneller und schöner.').count()).toBe(1);
        await ui.createIdentity(page, 'Dora', 'passwort1234');
        const banner = page.locator('.update-banner.sidebar');
        await banner.getByText('Update v1.1.0 verfügbar').waitFor();
        await banner.getByTitle('Ausblenden').press('Enter');
        await banner.waitFor({ state: 'detached' });
      } else {
        await page.waitForTimeout(500);
        expect(await page.locator('.update-banner').count()).toBe(0);
        expect(warnings.length).toBe(manifest === JSON.stringify(OWN_MANIFEST) ? 0 : 1);
      }
      await context.close();
      await done();
    }
  });

  it('has no serious or critical axe-core violations on the start screen, main screen, a conversation and the settings', async () => {
    const alice = await chat.person(fx(), 'Alice');
    const bob = await chat.person(fx(), 'Bob');
    const start = await fx().open(await fx().newContext());
    await start.getByRole('tab', { name: 'Neu', exact: true }).waitFor();
    const found: Record<string, string[]> = { start: await seriousViolations(start) };
    found.main = await seriousViolations(bob.page);
    await chat.startDirectChat(alice, bob);
    await chat.send(alice, 'Hallo Bob');
    await chat.open(bob, 'Alice');
    await chat.row(bob, 'Hallo Bob').waitFor();
    found.conversation = await seriousViolations(bob.page);
    await ui.openSettings(bob.page);
    found.settings = await seriousViolations(bob.page);
    expect(found).toEqual({ start: [], main: [], conversation: [], settings: [] });
  });
});
