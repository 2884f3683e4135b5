import { readFile } from 'node:fs/promises';
import { expect } from 'vitest';
import type { Person } from './chat-steps';

/** Steps with files: picking them into the tray, finding their rows, downloading them; EXIF in JPEGs. */

export interface Upload {
  name: string;
  mimeType: string;
  buffer: Buffer;
}

/** An APP1 segment "Exif" whose TIFF block points to a GPS directory with a latitude reference "N". */
export function exifWithGps(): Buffer {
  const tiff = Buffer.alloc(44);
  tiff.write('II', 0, 'latin1');
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  tiff.writeUInt16LE(1, 8); // IFD0: one entry
  tiff.writeUInt16LE(0x8825, 10); // GPSInfo
  tiff.writeUInt16LE(4, 12); // LONG
  tiff.writeUInt32LE(1, 14);
  tiff.writeUInt32LE(26, 18); // offset of the GPS directory
  tiff.writeUInt32LE(0, 22);
  tiff.writeUInt16LE(1, 26); // GPS directory: one entry
  tiff.writeUInt16LE(0x0001, 28); // GPSLatitudeRef
  tiff.writeUInt16LE(2, 30); // ASCII
  tiff.writeUInt32LE(2, 32);
  tiff.write('N\0', 36, 'latin1');
  tiff.writeUInt32LE(0, 40);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const head = Buffer.from([0xff, 0xe1, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([head, body]);
}

/** The JPEG with the EXIF segment right after its start marker. */
export const withExif = (jpeg: Buffer) => Buffer.concat([jpeg.subarray(0, 2), exifWithGps(), jpeg.subarray(2)]);

/** Markers and payload starts of a JPEG's segments up to the image data. */
export function jpegSegments(jpeg: Buffer): { marker: number; start: string }[] {
  expect([jpeg[0], jpeg[1]]).toEqual([0xff, 0xd8]);
  const segments: { marker: number; start: string }[] = [];
  let at = 2;
  while (at + 4 <= jpeg.length && jpeg[at] === 0xff) {
    const marker = jpeg[at + 1]!;
    const length = jpeg.readUInt16BE(at + 2);
    segments.push({ marker, start: jpeg.subarray(at + 4, at + 10).toString('latin1') });
    if (marker === 0xda) break;
    at += 2 + length;
  }
  return segments;
}

export const hasExif = (jpeg: Buffer) => jpegSegments(jpeg).some((s) => s.marker === 0xe1 && s.start.startsWith('Exif'));

export async function pickFiles(person: Person, picker: string, files: Upload[]) {
  const page = person.page;
  await page.getByTitle('Medien, Kamera, Emojis, Einmal-Ansicht, Umfrage & mehr').click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('menuitem', { name: picker }).click();
  await (await chooser).setFiles(files);
  await page.getByText(`${files.length} ${files.length === 1 ? 'Anhang' : 'Anhänge'} bereit (XChaCha20-Poly1305)`).waitFor();
}

export const fileRow = (person: Person, filename: string) => person.page.locator('.message-row').filter({ hasText: filename });

/** Downloads the file of a message through its button, as the user does; the saved bytes. */
export async function downloadFrom(person: Person, filename: string): Promise<Buffer> {
  const row = fileRow(person, filename);
  await row.hover();
  const download = person.page.waitForEvent('download');
  await row.getByTitle('Entschlüsseln & herunterladen').click();
  const saved = await download;
  expect(saved.suggestedFilename()).toBe(filename);
  return readFile((await saved.path())!);
}
