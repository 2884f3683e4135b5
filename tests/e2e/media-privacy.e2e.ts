import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { seededBars, WAVEFORM_BARS } from '../../app/attachments/files';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { chat, type Person } from './chat-steps';
import { drawnJpeg } from './drawn-image';
import { downloadFrom, exifWithGps, fileRow, hasExif, pickFiles, withExif } from './file-steps';
import { groups } from './group-steps';

const FAKE_MICROPHONE = [
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
  '--autoplay-policy=no-user-gesture-required',
];

let tesseract: string | null = null;
try {
  execFileSync('tesseract', ['--version'], { stdio: 'ignore' });
} catch {
  tesseract = 'needs tesseract-ocr (scripts/setup.sh installs it)';
}

/** The words tesseract reads in a picture, upper-cased. */
function ocrWords(picture: Buffer): string[] {
  const file = join(mkdtempSync(join(tmpdir(), 'kz-ocr-')), 'bild.jpg');
  writeFileSync(file, picture);
  const text = execFileSync('tesseract', [file, 'stdout', '--psm', '11', '-l', 'eng'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return text
    .toUpperCase()
    .split(/[^A-Z0-9]+/)
    .filter((w) => w !== '');
}

/** A one-page PDF whose page is filled red: rendered, it shows; blocked, it does not. */
function redPdf(): Buffer {
  const content = '1 0 0 rg 0 0 612 792 re f';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let pdf = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) pdf += `${String(o).padStart(10, '0')} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

/** The policy violations the page reports from now on. */
async function watchViolations(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { kzViolations: string[] }).kzViolations = seen;
    document.addEventListener('securitypolicyviolation', (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`));
  });
  return () => page.evaluate(() => (window as unknown as { kzViolations: string[] }).kzViolations);
}

async function sendPhoto(person: Person, upload: { name: string; buffer: Buffer }, viewOnce = false) {
  await pickFiles(person, 'Foto oder Video (Galerie)', [{ ...upload, mimeType: 'image/jpeg' }]);
  await person.page.getByTitle('Anhänge verschlüsseln & senden').click();
  const dialog = person.page.getByRole('dialog', { name: 'Foto-Qualität wählen' });
  if (viewOnce) await dialog.getByLabel('Als Einmal-Foto senden (löscht sich nach 1× Ansehen)').check();
  await dialog.getByRole('button', { name: /In Originalqualität senden/ }).click();
  await dialog.waitFor({ state: 'detached' });
}

async function sendDocument(person: Person, name: string, buffer: Buffer, viewOnce = false) {
  if (viewOnce) {
    await person.page.getByTitle('Medien, Kamera, Emojis, Einmal-Ansicht, Umfrage & mehr').click();
    await person.page.getByRole('menuitem', { name: /Einmal-Ansicht \(1×\): AUS/ }).click();
  }
  await pickFiles(person, 'Dokument (PDF, Office, ZIP…)', [{ name, mimeType: 'application/pdf', buffer }]);
  await person.page.getByTitle('Anhänge verschlüsseln & senden').click();
  await person.page.locator('.attachment-tray').waitFor({ state: 'detached' });
}

/** What the inspector's gallery lists: the file names of the media cells and document rows. */
async function gallery(person: Person): Promise<{ media: string[]; docs: string[]; decrypted: number }> {
  const card = groups.inspector(person).locator('.inspector-card').filter({ hasText: 'Medien & Dokumente' });
  await card.getByRole('tab', { name: 'Medien' }).click();
  const media = await card.locator('.gallery-cell').evaluateAll((els) => els.map((e) => e.getAttribute('title') ?? ''));
  const decrypted = await card.locator('.gallery-cell img').count();
  await card.getByRole('tab', { name: 'Dokumente' }).click();
  const docs = await card.locator('.doc-row').allTextContents();
  await card.getByRole('tab', { name: 'Medien' }).click();
  return { media, docs, decrypted };
}

/** The label of the last packet in the inspector's relay card. */
async function lastSentLabel(person: Person, label: string) {
  await groups.inspector(person).getByText(`${label} (gesendet,`, { exact: false }).waitFor();
}

describe.skipIf(missingForBrowser)(`privacy of media in Chromium through a real relay${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite({ browserArgs: FAKE_MICROPHONE });

  it('one-time photos and documents stay out of gallery, documents, search and forwarding, before and after opening', async () => {
    const [alice, bob] = await chat.pair(fx());
    const secretPdf = redPdf();
    await sendPhoto(alice, { name: 'geheimfoto.jpg', buffer: await drawnJpeg(alice.page, 320, 240) }, true);
    await sendDocument(alice, 'geheimvertrag.pdf', secretPdf, true);
    // Ordinary files after them: once these are listed and decrypted at Bob, the one-time ones had every chance to be too.
    await sendPhoto(alice, { name: 'normal.jpg', buffer: await drawnJpeg(alice.page, 320, 240) });
    await sendDocument(alice, 'normal.pdf', redPdf());

    const cards = bob.page.getByRole('button', { name: 'Einmal-Medium ansehen (1× sichtbar)' });
    await fileRow(bob, 'normal.pdf').waitFor();
    await bob.page.locator('.gallery-cell img').waitFor();
    expect(await cards.count()).toBe(2);
    for (const who of [alice, bob]) {
      expect(await gallery(who)).toEqual({ media: ['normal.jpg'], docs: [expect.stringContaining('normal.pdf')], decrypted: 1 });
    }
    // Nothing of the one-time media is decrypted: the only pictures on the page are the ordinary photo's.
    const pictures = () => bob.page.locator('img[src^="blob:"]').evaluateAll((els) => els.map((e) => (e as HTMLImageElement).alt));
    expect((await pictures()).every((alt) => alt === 'normal.jpg' || alt === '')).toBe(true);

    // Not found by its name, and not forwarded as an ordinary copy.
    await bob.page.getByTitle('Im Chat lokal suchen').click();
    await bob.page.getByPlaceholder('Nachrichten in diesem Chat lokal durchsuchen…').fill('geheim');
    await bob.page.getByText('0 Treffer').waitFor();
    await bob.page.getByPlaceholder('Nachrichten in diesem Chat lokal durchsuchen…').fill('');
    await bob.page.getByTitle('Im Chat lokal suchen').click();
    const onceRow = bob.page.locator('.message-row').filter({ has: cards }).first();
    await onceRow.hover();
    await onceRow.getByTitle('Antworten').waitFor();
    expect(await onceRow.getByTitle('In anderen Chat weiterleiten').count()).toBe(0);

    await cards.first().click();
    const viewer = bob.page.getByRole('dialog', { name: 'Einmal-Ansicht (löscht sich beim Schließen)' });
    await viewer.getByAltText('Einmal-Foto').waitFor();
    // The viewer is modal; the grid behind it (on its media tab) still lists the ordinary photo only.
    const grid = groups.inspector(bob).locator('.gallery-cell');
    expect(await grid.evaluateAll((els) => els.map((e) => e.getAttribute('title')))).toEqual(['normal.jpg']);
    await viewer.getByRole('button', { name: 'Schließen & sofort vernichten' }).click();
    await cards.first().click();
    await viewer.getByRole('button', { name: 'Schließen & sofort vernichten' }).click();
    await bob.page.getByText('Einmal-Nachricht wurde geöffnet & vernichtet').nth(1).waitFor();
    expect(await cards.count()).toBe(0);
    expect(await gallery(bob)).toEqual({ media: ['normal.jpg'], docs: [expect.stringContaining('normal.pdf')], decrypted: 1 });
    expect((await pictures()).every((alt) => alt === 'normal.jpg' || alt === '')).toBe(true);
    await alice.context.close();
    await bob.context.close();
  });

  it('a photo is labelled EXIF-free only when it is: undecodable JPEGs lose their GPS, HEIC and unprotected photos keep it and say so', async () => {
    const [alice, bob] = await chat.pair(fx(), false);
    // A HEIC the browser cannot decode or strip: the user is asked, and the label says the metadata went along.
    const heic = Buffer.concat([Buffer.from([0, 0, 0, 24]), Buffer.from('ftypheic\0\0\0\0mif1heic', 'latin1'), exifWithGps()]);
    await pickFiles(alice, 'Foto oder Video (Galerie)', [{ name: 'iphone.heic', mimeType: 'image/heic', buffer: heic }]);
    await alice.page.getByTitle('Anhänge verschlüsseln & senden').click();
    const ask = alice.page.getByRole('dialog', { name: 'Metadaten bleiben erhalten' });
    await ask.getByText('iphone.heic').waitFor();
    await ask.getByRole('button', { name: 'Trotzdem mit Metadaten senden' }).click();
    await lastSentLabel(alice, 'Foto (XChaCha20, mit Metadaten)');

    // A JPEG whose picture data is broken: the browser cannot decode it, its EXIF segment is cut out of the container.
    const broken = Buffer.concat([
      Buffer.from([0xff, 0xd8]),
      exifWithGps(),
      Buffer.from([0xff, 0xda, 0, 8, 1, 1, 0, 0, 0x3f, 0, 9, 9, 0xff, 0xd9]),
    ]);
    await sendPhoto(alice, { name: 'kaputt.jpg', buffer: broken });
    await lastSentLabel(alice, 'Foto (XChaCha20, EXIF-frei)');

    // EXIF protection switched off: the photo goes as it is, and is not called EXIF-free.
    const photo = withExif(await drawnJpeg(alice.page, 320, 240));
    await pickFiles(alice, 'Foto oder Video (Galerie)', [{ name: 'offen.jpg', mimeType: 'image/jpeg', buffer: photo }]);
    await alice.page.getByTitle('Entfernt GPS- & Kamera-Metadaten (EXIF) aus Fotos vor der Verschlüsselung').click();
    await alice.page.getByText('EXIF/GPS-Schutz: AUS').waitFor();
    await alice.page.getByTitle('Anhänge verschlüsseln & senden').click();
    await alice.page
      .getByRole('dialog', { name: 'Foto-Qualität wählen' })
      .getByRole('button', { name: /In Originalqualität senden/ })
      .click();
    await lastSentLabel(alice, 'Foto (XChaCha20, mit Metadaten)');

    await chat.open(bob, 'Alice');
    expect((await downloadFrom(bob, 'iphone.heic')).equals(heic)).toBe(true);
    const cleaned = await downloadFrom(bob, 'kaputt.jpg');
    expect(hasExif(cleaned)).toBe(false);
    expect(cleaned.includes(Buffer.from('Exif\0\0', 'latin1'))).toBe(false);
    expect((await downloadFrom(bob, 'offen.jpg')).equals(photo)).toBe(true);
    await alice.context.close();
    await bob.context.close();
  });

  it('a PDF preview renders inside its dialog and a voice message gets its real waveform, with no policy violation', async () => {
    const [alice, bob] = await chat.pair(fx());
    const violations = await watchViolations(bob.page);
    await sendDocument(alice, 'rot.pdf', redPdf());
    const row = fileRow(bob, 'rot.pdf');
    await row.hover();
    await row.getByTitle('Dokument lokal entschlüsseln & ansehen').click();
    const dialog = bob.page.getByRole('dialog', { name: 'rot.pdf' });
    const frame = dialog.locator('iframe.document-pdf');
    await frame.waitFor();
    const [frameBox, dialogBox] = [(await frame.boundingBox())!, (await dialog.boundingBox())!];
    expect(frameBox.x).toBeGreaterThanOrEqual(dialogBox.x);
    expect(frameBox.x + frameBox.width).toBeLessThanOrEqual(dialogBox.x + dialogBox.width + 0.5);
    // The red page shows once the viewer has drawn it; a blocked frame never turns red.
    await expect
      .poll(
        async () => {
          const shot = await frame.screenshot();
          return bob.page.evaluate(async (b64) => {
            const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]));
            const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d')!;
            context.drawImage(bitmap, 0, 0);
            const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
            let red = 0;
            for (let i = 0; i < data.length; i += 4) if (data[i]! > 200 && data[i + 1]! < 60 && data[i + 2]! < 60) red++;
            return red / (data.length / 4);
          }, shot.toString('base64'));
        },
        { timeout: 30_000 },
      )
      .toBeGreaterThan(0.05);
    await dialog.getByTitle('Schließen').click();

    await alice.page.getByTitle('Verschlüsselte Sprachnachricht aufnehmen').click();
    await alice.page.getByText(/^Aufnahme läuft · 0:02$/).waitFor();
    await alice.page.getByTitle('Aufnahme verschlüsseln & senden').click();
    const voiceRow = bob.page.locator('.message-row').filter({ has: bob.page.locator('.voice-player') });
    await voiceRow.locator('.voice-player').waitFor();
    const messageId = (await voiceRow.getAttribute('id'))!.replace(/^msg-/, '');
    const seeded = seededBars(messageId).map((v) => `${Math.round(v * 24)}px`);
    expect(seeded).toHaveLength(WAVEFORM_BARS);
    await bob.page.waitForFunction(
      ([id, heights]) => {
        const bars = [...document.querySelectorAll<HTMLElement>(`#msg-${id} .voice-bar`)].map((b) => b.style.height);
        return bars.length === heights.length && bars.some((h, i) => h !== heights[i]);
      },
      [messageId, seeded] as const,
    );
    expect(await violations()).toEqual([]);
    await alice.context.close();
    await bob.context.close();
  });

  it.skipIf(tesseract)(`the mosaic leaves no text readable at any brush size${tesseract ? ` (skipped: ${tesseract})` : ''}`, async () => {
    const [alice, bob] = await chat.pair(fx());
    // Large and small text on white, as a photographed document shows it; the boxes are where the brush goes.
    const { jpeg, boxes } = await alice.page.evaluate(async () => {
      const canvas = new OffscreenCanvas(800, 600);
      const c = canvas.getContext('2d')!;
      c.fillStyle = '#ffffff';
      c.fillRect(0, 0, 800, 600);
      c.fillStyle = '#000000';
      c.textBaseline = 'top';
      const lines: [string, number, number, number][] = [
        ['GEHEIM 4711', 90, 60, 120],
        ['KONTO 58213', 34, 60, 380],
      ];
      const boxes = lines.map(([text, size, x, y]) => {
        c.font = `bold ${size}px sans-serif`;
        c.fillText(text, x, y);
        return { x, y, w: c.measureText(text).width, h: size };
      });
      const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.95 });
      return { jpeg: [...new Uint8Array(await blob.arrayBuffer())], boxes };
    });
    const original = Buffer.from(jpeg);
    const secrets = ['GEHEIM', '4711', 'KONTO', '58213'];
    expect(ocrWords(original)).toEqual(expect.arrayContaining(secrets));

    for (const brush of [14, 32, 64]) {
      const name = `pinsel${brush}.jpg`;
      await pickFiles(alice, 'Foto oder Video (Galerie)', [{ name, mimeType: 'image/jpeg', buffer: original }]);
      await alice.page.getByTitle('Anhänge verschlüsseln & senden').click();
      await alice.page.getByRole('button', { name: /Gesichter \/ sensible Daten vorher schwärzen/ }).click();
      const redactor = alice.page.getByRole('dialog', { name: 'Foto schwärzen / verpixeln' });
      await alice.page.waitForFunction(
        () => (document.querySelector('[data-testid=redactor-canvas]') as HTMLCanvasElement | null)?.width === 800,
      );
      if (brush !== 32) await redactor.getByRole('slider').fill(String(brush));
      const canvas = (await redactor.getByTestId('redactor-canvas').boundingBox())!;
      const toScreen = canvas.width / 800;
      const r = Math.round(brush * Math.max(1, 600 / 520));
      // Strokes across each box, a radius apart, so the brush covers it edge to edge.
      for (const box of boxes) {
        for (let y = box.y; y <= box.y + box.h + r / 2; y += r) {
          const from = box.x - r / 2;
          const to = box.x + box.w + r / 2;
          await alice.page.mouse.move(canvas.x + from * toScreen, canvas.y + y * toScreen);
          await alice.page.mouse.down();
          await alice.page.mouse.move(canvas.x + to * toScreen, canvas.y + y * toScreen, { steps: Math.ceil((to - from) / (r / 2)) });
          await alice.page.mouse.up();
        }
      }
      await redactor.getByRole('button', { name: 'Schwärzung übernehmen' }).click();
      const sent = name.replace('.jpg', '_geschwaerzt.jpg');
      await alice.page
        .getByRole('dialog', { name: 'Foto-Qualität wählen' })
        .getByRole('button', { name: /In Originalqualität senden/ })
        .click();
      await fileRow(alice, sent).waitFor();
      const words = ocrWords(await downloadFrom(bob, sent));
      expect(
        words.filter((w) => secrets.some((s) => s.includes(w) || w.includes(s)) && w.length >= 2),
        `brush ${brush}`,
      ).toEqual([]);
    }
    await alice.context.close();
    await bob.context.close();
  });
});
