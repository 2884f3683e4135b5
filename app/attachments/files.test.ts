import { describe, expect, it } from 'vitest';
import {
  averageColour,
  badgeColour,
  brushRadius,
  compressedName,
  extensionBadge,
  fileKind,
  fitWithin,
  isPreviewable,
  mosaicBlock,
  MAX_FILE_BYTES,
  pastedFileName,
  pixelateBlocks,
  previewMime,
  pushSnapshot,
  recordingFormat,
  redactedName,
  seededBars,
  splitBySize,
  voiceFileName,
  waveformBars,
  WAVEFORM_BARS,
} from './files';

describe('file kinds, badges and previews', () => {
  it.each([
    ['image/heic', 'x', 'image'],
    ['', 'Urlaub.JPG', 'image'],
    ['application/octet-stream', 'clip.mov', 'video'],
    ['audio/ogg', 'a.bin', 'audio'],
    // Rules are tried in order, each by type or name: a .png name makes a picture before the video type is looked at.
    ['video/mp4', 'thumb.png', 'image'],
    ['application/pdf', 'vertrag.pdf', 'document'],
  ])('%s %s is %s', (mime, name, kind) => {
    expect(fileKind(mime, name)).toBe(kind);
  });

  it.each([
    ['bericht.pdf', 'PDF', '#ef4444'],
    ['tabelle.XLSX', 'XLSX', '#10b981'],
    ['archiv.tar.gz', 'GZ', '#a855f7'],
    ['notiz.markdown', 'MARKD', '#6366f1'],
    ['README', 'FILE', '#6366f1'],
    ['.bashrc', 'FILE', '#6366f1'],
    ['ende.', 'FILE', '#6366f1'],
  ])('%s shows %s in %s', (name, badge, colour) => {
    expect(extensionBadge(name)).toBe(badge);
    expect(badgeColour(badge)).toBe(colour);
  });

  it('previews PDFs and texts only, typing them from the name when the record says nothing', () => {
    expect(isPreviewable('text/csv', 'x')).toBe(true);
    expect(isPreviewable('application/octet-stream', 'daten.JSON')).toBe(true);
    expect(isPreviewable('application/zip', 'a.zip')).toBe(false);
    expect(previewMime('application/octet-stream', 'a.PDF')).toBe('application/pdf');
    expect(previewMime('', 'a.md')).toBe('text/plain;charset=utf-8');
    expect(previewMime('text/csv', 'a.pdf')).toBe('text/csv');
  });
});

describe('staging', () => {
  it('accepts exactly 25 MB, refuses one byte more and keeps the rest of the pick', () => {
    const { fits, tooLarge } = splitBySize([
      { name: 'a', size: MAX_FILE_BYTES },
      { name: 'b', size: MAX_FILE_BYTES + 1 },
      { name: 'c', size: 0 },
    ]);
    expect(fits.map((f) => f.name)).toEqual(['a', 'c']);
    expect(tooLarge).toEqual(['b']);
  });

  it('names pasted screenshots by the clock, so two only differ when it advanced', () => {
    expect(pastedFileName('image.png', 5)).toBe('screenshot_5.png');
    expect(pastedFileName('', 5)).toBe(pastedFileName('image.png', 5));
    expect(pastedFileName('foto.png', 5)).toBeNull();
  });
});

describe('picture sizes and names', () => {
  it.each([
    [4000, 3000, 1920, 1920, 1440],
    [1000, 800, 1920, 1000, 800],
    [5000, 1, 1600, 1600, 1],
  ])('%i×%i within %i is %i×%i', (w, h, side, ew, eh) => {
    expect(fitWithin(w, h, side)).toEqual({ width: ew, height: eh });
  });

  it('renames compressed PNG and WebP to .jpg and redacted copies to _geschwaerzt.jpg', () => {
    expect(compressedName('a.PNG')).toBe('a.jpg');
    expect(compressedName('a.webp')).toBe('a.jpg');
    expect(compressedName('a.jpeg')).toBe('a.jpeg');
    expect(redactedName('urlaub.2024.png')).toBe('urlaub.2024_geschwaerzt.jpg');
    expect(redactedName('ohne')).toBe('ohne_geschwaerzt.jpg');
  });
});

describe('voice messages', () => {
  it('records the first supported format and names the file by its rounded length', () => {
    expect(recordingFormat((t) => t === 'audio/mp4')).toBe('audio/mp4');
    expect(recordingFormat(() => false)).toBe('audio/webm');
    expect(voiceFileName(0.5, 'audio/webm;codecs=opus')).toBe('sprachnachricht_1s.webm');
    expect(voiceFileName(12.4, 'audio/mp4')).toBe('sprachnachricht_12s.m4a');
  });

  it('draws the same seeded bars for the same message id, within 0.22..0.99', () => {
    const bars = seededBars('msg-1');
    expect(bars).toHaveLength(WAVEFORM_BARS);
    expect(seededBars('msg-1')).toEqual(bars);
    expect(seededBars('msg-2')).not.toEqual(bars);
    expect(bars.every((b) => b >= 0.22 && b <= 0.99)).toBe(true);
  });

  it('scales real bars to the loudest block with a floor of 0.18', () => {
    const samples = new Float32Array(26 * 100);
    samples.fill(0.5, 0, 100);
    samples.fill(-0.25, 100, 200);
    const bars = waveformBars(samples);
    expect(bars[0]).toBe(1);
    expect(bars[1]).toBe(0.5);
    expect(bars[2]).toBe(0.18);
    expect(waveformBars(new Float32Array(3))).toHaveLength(WAVEFORM_BARS);
  });
});

describe('redactor', () => {
  it('scales the brush for large pictures only', () => {
    expect(brushRadius(32, 400, 300)).toBe(32);
    expect(brushRadius(32, 1600, 1040)).toBe(64);
  });

  it.each([
    // slider, width, height: the blocks grow with the picture even for the smallest brush
    [14, 400, 300, 13],
    [32, 400, 300, 19],
    [64, 400, 300, 38],
    [14, 1600, 1200, 50],
    [64, 1600, 1200, 89],
  ])('makes mosaic blocks coarse for brush %i on %ix%i (%i px)', (slider, width, height, block) => {
    const r = brushRadius(slider, width, height);
    expect(mosaicBlock(r, width, height)).toBe(block);
    expect(block).toBeGreaterThanOrEqual(Math.min(width, height) / 24);
  });

  it('repaints every grid block the dab touches and nothing it does not, clipped to the picture', () => {
    const [width, height, x, y, r] = [250, 100, 10, 10, 20];
    const b = mosaicBlock(r, width, height);
    const blocks = pixelateBlocks(x, y, r, width, height);
    expect(blocks.every((k) => k.x >= 0 && k.y >= 0 && k.x + k.w <= width && k.y + k.h <= height)).toBe(true);
    expect(blocks.every((k) => k.x % b === 0 && k.y % b === 0)).toBe(true);
    // Every pixel under the brush lies in a repainted block.
    for (let py = 0; py < height; py++)
      for (let px = 0; px < width; px++) {
        if (Math.hypot(px + 0.5 - x, py + 0.5 - y) > r) continue;
        expect(blocks.some((k) => px >= k.x && px < k.x + k.w && py >= k.y && py < k.y + k.h)).toBe(true);
      }
    const far = (k: { x: number; y: number; w: number; h: number }) =>
      Math.hypot(Math.max(k.x - x, 0, x - k.x - k.w), Math.max(k.y - y, 0, y - k.y - k.h)) > r;
    expect(blocks.some(far)).toBe(false);
    expect(pixelateBlocks(245, 95, 20, width, height)).toContainEqual({ x: 240, y: 96, w: 10, h: 4 });
  });

  it('averages colour without alpha', () => {
    expect(averageColour(new Uint8ClampedArray([10, 20, 30, 0, 11, 21, 31, 255]))).toEqual([11, 21, 31]);
  });

  it('keeps 20 snapshots, so after 25 strokes only the last 19 can be undone', () => {
    let history = [0];
    for (let stroke = 1; stroke <= 25; stroke++) history = pushSnapshot(history, stroke);
    expect(history).toHaveLength(20);
    expect(history[0]).toBe(6);
  });
});
