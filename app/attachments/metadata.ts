/**
 * Metadata of picture containers, removed without decoding the picture: the fallback when the
 * page cannot decode it, and the check that decides whether a sent photo may be called EXIF-free.
 * The format is taken from the bytes, never from the claimed type.
 */

export type PictureFormat = 'jpeg' | 'png' | 'webp';

export function pictureFormat(bytes: Uint8Array): PictureFormat | null {
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'jpeg';
  if (bytes.length >= 8 && [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a].every((b, i) => bytes[i] === b)) return 'png';
  if (bytes.length >= 12 && ascii(bytes, 0, 4) === 'RIFF' && ascii(bytes, 8, 4) === 'WEBP') return 'webp';
  return null;
}

/** The bytes without their metadata, and how many segments or chunks went. */
export interface Stripped {
  bytes: Uint8Array;
  removed: number;
}

class Malformed extends Error {}

function ascii(bytes: Uint8Array, at: number, length: number): string {
  return String.fromCharCode(...bytes.subarray(at, at + length));
}

const u16be = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!;
const u32be = (b: Uint8Array, at: number) => ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
const u32le = (b: Uint8Array, at: number) => (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >>> 0;

function join(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/**
 * JPEG segments that describe the picture are kept: JFIF (APP0), the colour profile (APP2
 * "ICC_PROFILE") and Adobe's colour transform (APP14), which decoders need. Every other
 * application segment (EXIF and XMP in APP1, MPF with its extra pictures, IPTC in APP13, maker
 * data) and comments go, and so does anything after the end of the picture, where phones append
 * further images with their own EXIF.
 */
function keepJpegSegment(marker: number, body: Uint8Array): boolean {
  if (marker === 0xfe) return false;
  if (marker < 0xe0 || marker > 0xef) return true;
  if (marker === 0xe0) return ascii(body, 0, 5) === 'JFIF\0';
  if (marker === 0xe2) return ascii(body, 0, 12) === 'ICC_PROFILE\0';
  if (marker === 0xee) return ascii(body, 0, 5) === 'Adobe';
  return false;
}

function stripJpeg(b: Uint8Array): Stripped {
  const parts: Uint8Array[] = [b.subarray(0, 2)];
  let removed = 0;
  let at = 2;
  let inScan = false;
  while (at < b.length) {
    if (inScan) {
      // Entropy-coded data: 0xFF is followed by a stuffed 0x00 or a restart marker within a scan.
      const start = at;
      while (at + 1 < b.length && !(b[at] === 0xff && b[at + 1] !== 0x00 && (b[at + 1]! < 0xd0 || b[at + 1]! > 0xd7))) at++;
      if (at + 1 >= b.length) throw new Malformed('no end of picture');
      parts.push(b.subarray(start, at));
      inScan = false;
      continue;
    }
    if (b[at] !== 0xff) throw new Malformed('segment expected');
    while (b[at + 1] === 0xff) at++;
    const marker = b[at + 1];
    if (marker === undefined) throw new Malformed('truncated marker');
    if (marker === 0xd9) {
      parts.push(b.subarray(at, at + 2));
      if (at + 2 < b.length) removed++;
      return { bytes: join(parts), removed };
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      parts.push(b.subarray(at, at + 2));
      at += 2;
      continue;
    }
    if (at + 4 > b.length) throw new Malformed('truncated segment');
    const end = at + 2 + u16be(b, at + 2);
    if (u16be(b, at + 2) < 2 || end > b.length) throw new Malformed('segment length');
    if (keepJpegSegment(marker, b.subarray(at + 4, end))) parts.push(b.subarray(at, end));
    else removed++;
    at = end;
    if (marker === 0xda) inScan = true;
  }
  throw new Malformed('no end of picture');
}

/** Textual chunks and the modification time say who, where and when; the picture does not need them. */
const PNG_METADATA = new Set(['eXIf', 'tEXt', 'zTXt', 'iTXt', 'tIME']);

function stripPng(b: Uint8Array): Stripped {
  const parts: Uint8Array[] = [b.subarray(0, 8)];
  let removed = 0;
  let at = 8;
  while (at < b.length) {
    if (at + 12 > b.length) throw new Malformed('truncated chunk');
    const end = at + 12 + u32be(b, at);
    if (end > b.length) throw new Malformed('chunk length');
    const type = ascii(b, at + 4, 4);
    if (PNG_METADATA.has(type)) removed++;
    else parts.push(b.subarray(at, end));
    at = end;
    if (type === 'IEND') {
      if (at < b.length) removed++;
      return { bytes: join(parts), removed };
    }
  }
  throw new Malformed('no IEND');
}

const VP8X_XMP = 0x04;
const VP8X_EXIF = 0x08;

function stripWebp(b: Uint8Array): Stripped {
  const riffEnd = 8 + u32le(b, 4);
  if (riffEnd > b.length) throw new Malformed('RIFF length');
  const parts: Uint8Array[] = [];
  let removed = riffEnd < b.length ? 1 : 0;
  let at = 12;
  while (at < riffEnd) {
    if (at + 8 > riffEnd) throw new Malformed('truncated chunk');
    const size = u32le(b, at + 4);
    const end = at + 8 + size + (size & 1);
    if (end > riffEnd) throw new Malformed('chunk length');
    const type = ascii(b, at, 4);
    if (type === 'EXIF' || type === 'XMP ') removed++;
    else if (type === 'VP8X') {
      const chunk = b.slice(at, end);
      chunk[8] = chunk[8]! & ~(VP8X_EXIF | VP8X_XMP);
      parts.push(chunk);
    } else parts.push(b.subarray(at, end));
    at = end;
  }
  const body = join(parts);
  const head = new Uint8Array(12);
  head.set(b.subarray(0, 12));
  new DataView(head.buffer).setUint32(4, body.length + 4, true);
  return { bytes: join([head, body]), removed };
}

/** The picture without its metadata, or null when the bytes are no JPEG, PNG or WebP this can walk. */
export function stripMetadata(bytes: Uint8Array): Stripped | null {
  try {
    switch (pictureFormat(bytes)) {
      case 'jpeg':
        return stripJpeg(bytes);
      case 'png':
        return stripPng(bytes);
      case 'webp':
        return stripWebp(bytes);
      default:
        return null;
    }
  } catch (error) {
    if (error instanceof Malformed) return null;
    throw error;
  }
}

/** True unless the bytes are a picture this can read that holds no metadata: what cannot be read is not vouched for. */
export function carriesMetadata(bytes: Uint8Array): boolean {
  const stripped = stripMetadata(bytes);
  return stripped === null || stripped.removed > 0;
}
