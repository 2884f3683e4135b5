import { describe, expect, it } from 'vitest';
import { fileWireLabel } from './files';
import { carriesMetadata, stripMetadata } from './metadata';

const bytes = (...parts: (number[] | string | Uint8Array)[]) => {
  const flat: number[] = [];
  for (const p of parts) flat.push(...(typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p));
  return new Uint8Array(flat);
};
const has = (haystack: Uint8Array, needle: string) => Buffer.from(haystack).includes(Buffer.from(needle, 'latin1'));

function jpegSegment(marker: number, body: string | number[]) {
  const data = bytes(body);
  return bytes([0xff, marker, (data.length + 2) >> 8, (data.length + 2) & 0xff], data);
}

/** A JPEG's frame: the picture segments the decoder needs, a scan with stuffed and restart bytes, the end. */
const JPEG_FRAME = bytes(
  jpegSegment(0xdb, [0, ...Array<number>(64).fill(1)]),
  jpegSegment(0xc0, [8, 0, 1, 0, 1, 1, 1, 0x11, 0]),
  jpegSegment(0xda, [1, 1, 0, 0, 0x3f, 0]),
  [0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56],
  [0xff, 0xd9],
);

function pngChunk(type: string, data: string) {
  const length = [0, 0, 0, data.length];
  return bytes(length, type, data, [0, 0, 0, 0]);
}
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function webpChunk(type: string, data: number[] | string) {
  const body = bytes(data);
  const pad = body.length & 1 ? [0] : [];
  return bytes(type, [body.length & 0xff, body.length >> 8, 0, 0], body, pad);
}
function webp(...chunks: Uint8Array[]) {
  const body = bytes('WEBP', ...chunks);
  return bytes('RIFF', [body.length & 0xff, (body.length >> 8) & 0xff, 0, 0], body);
}

describe('picture metadata without decoding', () => {
  it.each([
    [
      'JPEG',
      bytes(
        [0xff, 0xd8],
        jpegSegment(0xe0, 'JFIF\0keep'),
        jpegSegment(0xe1, 'Exif\0\0GPS-N-48'),
        jpegSegment(0xe1, 'http://ns.adobe.com/xap/1.0/\0<xmp/>'),
        jpegSegment(0xe2, 'ICC_PROFILE\0keep'),
        jpegSegment(0xe2, 'MPF\0extra'),
        jpegSegment(0xed, 'Photoshop 3.0\0IPTC'),
        jpegSegment(0xfe, 'comment by camera'),
        jpegSegment(0xee, 'Adobe keep'),
        JPEG_FRAME,
        // A second picture after the end, as phones append one with its own EXIF.
        [0xff, 0xd8],
        jpegSegment(0xe1, 'Exif\0\0second'),
      ),
      ['JFIF', 'ICC_PROFILE', 'Adobe'],
      ['Exif', 'xap', 'MPF', 'IPTC', 'comment', 'second'],
      bytes(
        [0xff, 0xd8],
        jpegSegment(0xe0, 'JFIF\0keep'),
        jpegSegment(0xe2, 'ICC_PROFILE\0keep'),
        jpegSegment(0xee, 'Adobe keep'),
        JPEG_FRAME,
      ),
    ],
    [
      'PNG',
      bytes(
        PNG_SIGNATURE,
        pngChunk('IHDR', 'hdr'),
        pngChunk('eXIf', 'GPS'),
        pngChunk('tEXt', 'Author'),
        pngChunk('iTXt', 'XML:com.adobe.xmp'),
        pngChunk('zTXt', 'z'),
        pngChunk('tIME', 't'),
        pngChunk('IDAT', 'px'),
        pngChunk('IEND', ''),
      ),
      ['IHDR', 'IDAT', 'IEND'],
      ['eXIf', 'tEXt', 'Author', 'iTXt', 'zTXt', 'tIME'],
      bytes(PNG_SIGNATURE, pngChunk('IHDR', 'hdr'), pngChunk('IDAT', 'px'), pngChunk('IEND', '')),
    ],
    [
      'WebP',
      webp(
        webpChunk('VP8X', [0x0c, 0, 0, 0, 1, 0, 0, 1, 0, 0]),
        webpChunk('VP8L', 'pix'),
        webpChunk('EXIF', 'GPS-N'),
        webpChunk('XMP ', '<x/>'),
      ),
      ['VP8X', 'VP8L', 'pix'],
      ['EXIF', 'GPS', 'XMP'],
      webp(webpChunk('VP8X', [0, 0, 0, 0, 1, 0, 0, 1, 0, 0]), webpChunk('VP8L', 'pix')),
    ],
  ])('strips every metadata segment of a %s and keeps what the picture needs', (_format, input, kept, gone, clean) => {
    expect(carriesMetadata(input)).toBe(true);
    const stripped = stripMetadata(input)!;
    for (const k of kept) expect(has(stripped.bytes, k)).toBe(true);
    for (const g of gone) expect(has(stripped.bytes, g)).toBe(false);
    expect([...stripped.bytes]).toEqual([...clean]);
    expect(carriesMetadata(stripped.bytes)).toBe(false);
    expect(stripMetadata(clean)).toEqual({ bytes: clean, removed: 0 });
  });

  it.each([
    ['a HEIC container', bytes([0, 0, 0, 24], 'ftypheic', [0, 0, 0, 0], 'mif1heic', 'Exif\0\0GPS')],
    ['a GIF', bytes('GIF89a', [1, 0, 1, 0, 0, 0, 0], [0x21, 0xfe, 3], 'GPS', [0, 0x3b])],
    ['a JPEG cut off inside a segment', bytes([0xff, 0xd8], [0xff, 0xe1, 0x40, 0], 'Exif\0\0GPS')],
    ['a JPEG whose scan never ends', bytes([0xff, 0xd8], jpegSegment(0xda, [1, 1, 0, 0, 0x3f, 0]), [1, 2, 3])],
    ['a PNG without IEND', bytes(PNG_SIGNATURE, pngChunk('IHDR', 'hdr'), pngChunk('tEXt', 'GPS'))],
    ['random bytes', bytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12])],
  ])('vouches for nothing it cannot walk: %s', (_what, input) => {
    expect(stripMetadata(input)).toBeNull();
    expect(carriesMetadata(input)).toBe(true);
  });

  it.each([
    [{ is_voice: false, mime: 'image/jpeg' }, false, true, 'Foto (XChaCha20, EXIF-frei)'],
    [{ is_voice: false, mime: 'image/heic' }, false, false, 'Foto (XChaCha20, mit Metadaten)'],
    [{ is_voice: false, mime: 'image/jpeg' }, true, false, 'Einmal-Medium (XChaCha20)'],
    [{ is_voice: true, mime: 'audio/webm' }, false, false, 'Sprachnachricht (XChaCha20)'],
    [{ is_voice: false, mime: 'video/mp4' }, false, false, 'Video (XChaCha20)'],
    [{ is_voice: false, mime: 'application/pdf' }, false, false, 'Dokument (XChaCha20)'],
  ])('labels %o (one-time %s, metadata-free %s) as %s', (file, viewOnce, free, label) => {
    expect(fileWireLabel(file, viewOnce, free)).toBe(label);
  });
});
