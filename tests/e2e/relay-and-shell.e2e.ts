import { describe, expect, it } from 'vitest';
import bundledManifest from '../../app/public/version.json';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { pageRecords } from './page-records';
import { ui } from './start-screen';

describe.skipIf(missingForBrowser)(`start screen, relay setting and page policy in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('tests the relay address and shows the health text or the failure', async () => {
    const page = await fx().open(await fx().newContext());
    await page.getByText('Relay-Server-URL').waitFor();
    expect(await page.getByText('(optional – Standard: dieser Server)').count()).toBe(1);
    await page.locator('#relay-url').fill(`127.0.0.1:${fx().relay.port}/`);
    await page.getByRole('button', { name: 'Testen', exact: true }).click();
    // Without a scheme the address is taken as https, which this relay does not speak.
    await page.getByText(/^✗ Nicht erreichbar \(.+\)$/).waitFor();
    expect(await page.locator('#relay-url').inputValue()).toBe(`https://127.0.0.1:${fx().relay.port}`);
    await page.locator('#relay-url').fill(`${fx().relay.baseUrl}//`);
    await page.getByRole('button', { name: 'Testen', exact: true }).click();
    await page
      .getByTestId('relay-status')
      .getByText(/^✓ Verbunden: .+ · .+$/)
      .waitFor();
    expect((await pageRecords.read(page))['vez_relay_url_v1']).toBe(fx().relay.baseUrl);
    await page.context().close();
  });

  it('says on screen when the relay refuses the own inbox to another token that bound it first', async () => {
    const page = await fx().open(await fx().newContext());
    await ui.createIdentity(page, 'Bob', 'passwort1234');
    await ui.openSettings(page);
    const inboxId = (await page.getByTestId('own-inbox-id').textContent())!;
    await ui.closeSettings(page);
    expect(await page.getByTestId('inbox-refused').count()).toBe(0);
    // A restarted relay has forgotten its bindings; someone else publishes under Bob's inbox id first.
    await fx().relay.stop();
    await fx().relay.launch();
    const published = await fetch(`${fx().relay.baseUrl}/api/v1/keypackages`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Inbox-Auth': 'f'.repeat(64) },
      body: JSON.stringify({ inbox_id: inboxId, key_packages: ['AAAA'] }),
    });
    expect(published.ok).toBe(true);
    // The next sync (reconnection, focus or the 12-second poll) meets the refusal.
    await page.getByTestId('inbox-refused').waitFor({ timeout: 40_000 });
    expect(await page.getByTestId('inbox-refused').textContent()).toContain(
      'Deine Kontakt-ID ist dort an einen anderen Schlüssel gebunden.',
    );
    await page.context().close();
  });

  it('shows the crypto error screen when the crypto core cannot be loaded', async () => {
    const context = await fx().newContext();
    await context.route('**/crypto/crypto_core.mjs', (route) => route.abort());
    const page = await fx().open(context);
    await page.getByText(/Crypto-Core konnte nicht geladen werden: /).waitFor();
    expect(await page.getByRole('tab').count()).toBe(0);
    await context.close();
  });

  it('refuses plain http to other hosts but allows the relay on 127.0.0.1', async () => {
    const page = await fx().open(await fx().newContext());
    await page.getByText('Relay-Server-URL').waitFor();
    const blocked = await page.evaluate(async () => {
      const seen: string[] = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.blockedURI));
      await fetch('http://localhost:9/x').catch(() => undefined);
      await fetch('http://127.0.0.1:9/x').catch(() => undefined);
      await new Promise((r) => setTimeout(r, 100));
      return seen;
    });
    // The page's own policy and the relay's policy header each report the same refusal.
    expect([...new Set(blocked)]).toEqual(['http://localhost:9/x']);
    await page.context().close();
  });

  it('serves the static documents and the entry page in German', async () => {
    const page = await fx().open(await fx().newContext());
    expect(await page.evaluate(() => [document.documentElement.lang, document.title])).toEqual(['de', 'Kelvrane Zire']);
    const version = await (await fetch(`${fx().relay.baseUrl}/version.json`)).json();
    expect(version).toEqual(bundledManifest);
    const manifest = await (await fetch(`${fx().relay.baseUrl}/manifest.webmanifest`)).json();
    expect(manifest).toMatchObject({ name: 'Kelvrane Zire', display: 'standalone', theme_color: '#0b0f17' });
    for (const path of [
      'anleitung.html',
      'info.html',
      'download.html',
      'impressum.html',
      'datenschutz.html',
      'icon.svg',
      'icon-192.png',
      'icon-512.png',
    ]) {
      expect((await fetch(`${fx().relay.baseUrl}/${path}`)).status, path).toBe(200);
    }
    await page.context().close();
  });
});
