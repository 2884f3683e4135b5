import { randomBytes } from 'node:crypto';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { chat } from './chat-steps';
import { drawnJpeg } from './drawn-image';
import { downloadFrom, fileRow, hasExif, pickFiles, withExif } from './file-steps';
import { ui } from './start-screen';

const FAKE_MICROPHONE = [
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
  '--autoplay-policy=no-user-gesture-required',
];

/** Only decrypted local addresses and inline pictures ever reach a `src`. */
async function expectLocalSources(page: Page) {
  const sources = await page
    .locator('img[src], video[src], audio[src], iframe[src]')
    .evaluateAll((els) => els.map((e) => e.getAttribute('src') ?? ''));
  for (const src of sources) expect(src).toMatch(/^(blob:|data:image\/)/);
}

describe.skipIf(missingForBrowser)(
  `files, photos and voice messages in Chromium through a real relay${skipNote(missingForBrowser)}`,
  () => {
    const fx = browserSuite({ browserArgs: FAKE_MICROPHONE });

    it('a 5 MB file arrives byte-identical with its caption, and the tray refuses files above 25 MB', async () => {
      const [alice, bob] = await chat.pair(fx());
      const bytes = randomBytes(5 * 1024 * 1024);
      await pickFiles(alice, 'Beliebige Datei (bis 25 MB)', [{ name: 'daten.bin', mimeType: 'application/octet-stream', buffer: bytes }]);
      await alice.page.getByLabel('Nachricht', { exact: true }).pressSequentially('Die Messdaten');
      await alice.page.getByLabel('Nachricht', { exact: true }).press('Enter');
      await fileRow(alice, 'daten.bin').waitFor();
      await fileRow(bob, 'daten.bin').getByText('Die Messdaten').waitFor();
      await fileRow(bob, 'daten.bin').getByText('5.00 MB · XChaCha20-Poly1305 + SHA-256').waitFor();
      expect((await downloadFrom(bob, 'daten.bin')).equals(bytes)).toBe(true);

      // A file on disk: Chromium reads it itself instead of taking 25 MB through the test's pipe.
      const tooLarge = join(mkdtempSync(join(tmpdir(), 'kz-')), 'gross.bin');
      writeFileSync(tooLarge, Buffer.alloc(25 * 1024 * 1024 + 1));
      await alice.page.getByTitle('Medien, Kamera, Emojis, Einmal-Ansicht, Umfrage & mehr').click();
      const chooser = alice.page.waitForEvent('filechooser');
      await alice.page.getByRole('menuitem', { name: 'Beliebige Datei (bis 25 MB)' }).click();
      await (await chooser).setFiles(tooLarge);
      await ui.expectToast(alice.page, '„gross.bin“ überschreitet 25 MB Limit');
      expect(await alice.page.locator('.attachment-tray').count()).toBe(0);
      await alice.context.close();
      await bob.context.close();
    });

    it('a photo with EXIF and GPS arrives without any EXIF segment and shows as a picture', async () => {
      const [alice, bob] = await chat.pair(fx());
      const photo = withExif(await drawnJpeg(alice.page, 320, 240));
      expect(hasExif(photo)).toBe(true);
      await pickFiles(alice, 'Foto oder Video (Galerie)', [{ name: 'urlaub.jpg', mimeType: 'image/jpeg', buffer: photo }]);
      await alice.page.getByLabel('Nachricht', { exact: true }).press('Enter');
      const dialog = alice.page.getByRole('dialog', { name: 'Foto-Qualität wählen' });
      await dialog.getByText('1 Foto').waitFor();
      await dialog.getByRole('button', { name: /In Originalqualität senden/ }).click();
      await fileRow(alice, 'urlaub.jpg').waitFor();

      await fileRow(bob, 'urlaub.jpg').locator('img.file-image').waitFor();
      const received = await downloadFrom(bob, 'urlaub.jpg');
      expect(hasExif(received)).toBe(false);
      expect(received.includes(Buffer.from('Exif\0\0', 'latin1'))).toBe(false);

      await fileRow(bob, 'urlaub.jpg').locator('img.file-image').click();
      await bob.page.locator('.lightbox').getByText('urlaub.jpg').waitFor();
      await expectLocalSources(bob.page);
      await bob.page.keyboard.press('Escape');
      await bob.page.locator('.lightbox').waitFor({ state: 'detached' });
      await expectLocalSources(alice.page);
      await alice.context.close();
      await bob.context.close();
    });

    it('a redacted photo arrives as the redacted pixels', async () => {
      const [alice, bob] = await chat.pair(fx());
      const photo = await drawnJpeg(alice.page, 400, 300);
      await pickFiles(alice, 'Foto oder Video (Galerie)', [{ name: 'ausweis.jpg', mimeType: 'image/jpeg', buffer: photo }]);
      await alice.page.getByTitle('Anhänge verschlüsseln & senden').click();
      await alice.page.getByRole('button', { name: /Gesichter \/ sensible Daten vorher schwärzen/ }).click();
      const redactor = alice.page.getByRole('dialog', { name: 'Foto schwärzen / verpixeln' });
      await redactor.getByRole('button', { name: 'Schwarz übermalen' }).click();
      const canvas = redactor.getByTestId('redactor-canvas');
      await alice.page.waitForFunction(
        () => (document.querySelector('[data-testid=redactor-canvas]') as HTMLCanvasElement | null)?.width === 400,
      );
      const box = (await canvas.boundingBox())!;
      // Strokes over the red square in the middle, as a hand with a mouse paints them.
      for (const dy of [-0.12, 0, 0.12]) {
        await alice.page.mouse.move(box.x + box.width * 0.36, box.y + box.height * (0.5 + dy));
        await alice.page.mouse.down();
        await alice.page.mouse.move(box.x + box.width * 0.64, box.y + box.height * (0.5 + dy), { steps: 12 });
        await alice.page.mouse.up();
      }
      await redactor.getByRole('button', { name: 'Rückgängig' }).waitFor();
      expect(await redactor.getByRole('button', { name: 'Rückgängig' }).isEnabled()).toBe(true);
      await redactor.getByRole('button', { name: 'Schwärzung übernehmen' }).click();
      await alice.page.getByText('ausweis_geschwaerzt.jpg').waitFor();
      await alice.page
        .getByRole('dialog', { name: 'Foto-Qualität wählen' })
        .getByRole('button', { name: /In Originalqualität senden/ })
        .click();
      await fileRow(alice, 'ausweis_geschwaerzt.jpg').waitFor();

      const received = await downloadFrom(bob, 'ausweis_geschwaerzt.jpg');
      const [centre, corner] = await bob.page.evaluate(async (b64) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
        const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d')!;
        context.drawImage(bitmap, 0, 0);
        const at = (x: number, y: number) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)];
        return [at(200, 150), at(10, 10)];
      }, received.toString('base64'));
      expect(Math.max(...centre!)).toBeLessThan(40);
      expect(Math.min(...corner!)).toBeGreaterThan(215);
      await alice.context.close();
      await bob.context.close();
    });

    it('a voice message recorded from the microphone plays on the other side', async () => {
      const [alice, bob] = await chat.pair(fx());
      await alice.page.getByTitle('Verschlüsselte Sprachnachricht aufnehmen').click();
      await alice.page.getByText(/^Aufnahme läuft · 0:01$/).waitFor();
      await alice.page.getByTitle('Aufnahme verschlüsseln & senden').click();
      await alice.page.locator('.message-row.own .voice-player').waitFor();

      const player = bob.page.locator('.voice-player');
      await player.waitFor();
      expect(await player.locator('.voice-bar').count()).toBe(26);
      await player.getByTitle('Wiedergabegeschwindigkeit ändern').click();
      await player.getByText('1.5×').waitFor();
      await player.getByTitle('Abspielen').click();
      await player.getByTitle('Pause').waitFor();
      await bob.page.waitForFunction(() => (document.querySelector('.voice-player audio') as HTMLAudioElement).currentTime > 0.2);
      expect(await player.locator('audio').evaluate((a: HTMLAudioElement) => a.playbackRate)).toBe(1.5);
      await expectLocalSources(bob.page);
      await alice.context.close();
      await bob.context.close();
    });

    it('a blob altered on its way shows the integrity error, never a broken picture', async () => {
      const [alice, bob] = await chat.pair(fx());
      await bob.page.route('**/api/v1/blobs/*', async (route) => {
        const response = await route.fetch();
        const body = await response.body();
        body[body.length >> 1] ^= 0x01;
        await route.fulfill({ response, body });
      });
      const photo = await drawnJpeg(alice.page, 200, 150);
      await pickFiles(alice, 'Foto oder Video (Galerie)', [{ name: 'beweis.jpg', mimeType: 'image/jpeg', buffer: photo }]);
      await alice.page.getByTitle('Anhänge verschlüsseln & senden').click();
      await alice.page.getByRole('button', { name: /In Originalqualität senden/ }).click();
      const row = fileRow(bob, 'beweis.jpg');
      await row
        .getByRole('alert')
        .getByText(/^⚠️ Integritätsprüfung fehlgeschlagen – Datei verändert oder beschädigt \(Kryptografiefehler: /)
        .waitFor();
      expect(await row.locator('img').count()).toBe(0);
      await alice.context.close();
      await bob.context.close();
    });

    it('a blob the relay no longer has shows a clear text', async () => {
      const [alice, bob] = await chat.pair(fx(), false);
      const photo = await drawnJpeg(alice.page, 200, 150);
      await pickFiles(alice, 'Foto oder Video (Galerie)', [{ name: 'alt.jpg', mimeType: 'image/jpeg', buffer: photo }]);
      await alice.page.getByTitle('Anhänge verschlüsseln & senden').click();
      await alice.page.getByRole('button', { name: /In Originalqualität senden/ }).click();
      await bob.page.getByRole('navigation', { name: 'Chats' }).getByText('📎 alt.jpg').waitFor();
      // The relay keeps blobs in memory only: a restarted relay has forgotten this one.
      await fx().relay.stop();
      await fx().relay.launch();
      await chat.open(bob, 'Alice');
      await fileRow(bob, 'alt.jpg').getByText('Datei ist auf dem Relay nicht mehr vorhanden (abgelaufen oder gelöscht).').waitFor();
      expect(await fileRow(bob, 'alt.jpg').locator('img').count()).toBe(0);
      await alice.context.close();
      await bob.context.close();
    });
  },
);
