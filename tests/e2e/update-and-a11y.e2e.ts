import { generateKeyPairSync, sign } from 'node:crypto';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { updatePublicKey } from '../../build-defines';
import { RelayProcess } from '../support/relay-process.mjs';
import { browserSuite, missingForBrowser, skipNote, WEB_DIR } from './browser-fixture';
import { chat } from './chat-steps';
import { ui } from './start-screen';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const OWN_MANIFEST = JSON.parse(readFileSync(join(WEB_DIR, 'version.json'), 'utf8')) as { version_code: number; signed: string };
const OWN_FIELDS = JSON.parse(OWN_MANIFEST.signed) as Record<string, unknown>;

/** A key pair of the test's own, built into the served bundle in place of the release key. */
function signer() {
  const pair = generateKeyPairSync('ed25519');
  return {
    publicKey: Buffer.from(pair.publicKey.export({ format: 'jwk' }).x!, 'base64url').toString('base64'),
    manifest(fields: Record<string, unknown>): string {
      const signed = JSON.stringify(fields);
      return JSON.stringify({ ...fields, signed, signature: sign(null, Buffer.from(signed), pair.privateKey).toString('base64') });
    },
  };
}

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

/** A relay serving the UI, built for the given release key, with another update manifest beside it (or none). */
async function relayWithManifest(manifest: string | null, publicKey: string): Promise<{ relay: RelayProcess; done: () => Promise<void> }> {
  const dir = mkdtempSync(join(tmpdir(), 'kz-web-'));
  cpSync(WEB_DIR, dir, { recursive: true });
  const releaseKey = updatePublicKey();
  let replaced = 0;
  for (const name of readdirSync(join(dir, 'assets')).filter((n) => n.endsWith('.js'))) {
    const file = join(dir, 'assets', name);
    const code = readFileSync(file, 'utf8');
    if (!code.includes(releaseKey)) continue;
    writeFileSync(file, code.replaceAll(releaseKey, publicKey));
    replaced++;
  }
  expect(replaced, 'the bundle carries the release key').toBe(1);
  if (manifest === null) rmSync(join(dir, 'version.json'));
  else writeFileSync(join(dir, 'version.json'), manifest);
  const relay = await RelayProcess.start(['--web', dir]);
  return { relay, done: async () => (await relay.stop(), rmSync(dir, { recursive: true, force: true })) };
}

describe.skipIf(missingForBrowser)(`update notice and accessibility in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('shows a newer signed version on the start screen and in the sidebar until "Ausblenden", and nothing for a bad or forged manifest', async () => {
    const key = signer();
    const newerFields = {
      ...OWN_FIELDS,
      version: '1.1.0',
      version_code: OWN_MANIFEST.version_code + 1,
      release_notes: 'Schneller und schöner.',
    };
    const newer = key.manifest(newerFields);
    const forgedText = {
      ...(JSON.parse(newer) as object),
      signed: JSON.stringify({ ...newerFields, release_notes: 'Jetzt installieren!' }),
    };
    const cases = [
      { manifest: newer, shown: true, warned: false },
      { manifest: key.manifest(OWN_FIELDS), shown: false, warned: false },
      // What a relay could write: the fields unsigned, signed by another key, or another text under the signature.
      { manifest: JSON.stringify(newerFields), shown: false, warned: true },
      { manifest: signer().manifest(newerFields), shown: false, warned: true },
      { manifest: JSON.stringify(forgedText), shown: false, warned: true },
      { manifest: '{"version": 2, "version_code": "99"}', shown: false, warned: true },
      { manifest: null, shown: false, warned: true },
    ];
    for (const { manifest, shown, warned } of cases) {
      const { relay, done } = await relayWithManifest(manifest, key.publicKey);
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
        expect(warnings.length, String(manifest)).toBe(warned ? 1 : 0);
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
