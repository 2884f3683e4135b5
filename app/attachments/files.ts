/** What the attachment feature decides without a page: kinds, badges, limits, names and shapes. */

export const MAX_FILE_BYTES = 25 * 1024 * 1024;
export const COMPRESSED_SIDE_PX = 1920;
export const COMPRESSED_QUALITY = 0.82;
export const REENCODE_QUALITY = 0.92;
export const REDACTOR_SIDE_PX = 1600;
export const REDACTOR_QUALITY = 0.92;
export const REDACTOR_UNDO_DEPTH = 20;
export const BRUSH_MIN = 14;
export const BRUSH_MAX = 64;
export const BRUSH_INITIAL = 32;
export const WAVEFORM_BARS = 26;
export const VOICE_SPEEDS = [1, 1.5, 2] as const;
export const RECORDING_CLOCK_MS = 200;
export const CIPHER_NAME = 'XChaCha20-Poly1305';

export type FileKind = 'image' | 'video' | 'audio' | 'document';

const KIND_RULES: readonly [FileKind, string, readonly string[]][] = [
  ['image', 'image/', ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp', '.avif']],
  ['video', 'video/', ['.mp4', '.webm', '.mov', '.m4v', '.ogv']],
  ['audio', 'audio/', ['.mp3', '.wav', '.ogg', '.m4a', '.flac', '.opus']],
];

/** First match wins: the type's prefix or the name's ending; anything else is a document. */
export function fileKind(mime: string, name: string): FileKind {
  const lower = name.toLowerCase();
  const rule = KIND_RULES.find(([, prefix, endings]) => mime.startsWith(prefix) || endings.some((e) => lower.endsWith(e)));
  return rule ? rule[0] : 'document';
}

/** Up to five characters after the last dot, upper-cased; "FILE" without a usable extension. */
export function extensionBadge(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return 'FILE';
  return name.slice(dot + 1, dot + 6).toUpperCase();
}

const BADGE_COLOURS: readonly [string, readonly string[]][] = [
  ['#ef4444', ['PDF']],
  ['#3b82f6', ['DOC', 'DOCX', 'ODT']],
  ['#10b981', ['XLS', 'XLSX', 'CSV']],
  ['#f97316', ['PPT', 'PPTX']],
  ['#a855f7', ['ZIP', 'RAR', '7Z', 'TAR', 'GZ']],
  ['#06b6d4', ['TXT', 'MD', 'JSON']],
];

export function badgeColour(badge: string): string {
  return BADGE_COLOURS.find(([, list]) => list.includes(badge))?.[0] ?? '#6366f1';
}

const PREVIEW_ENDINGS = ['.pdf', '.txt', '.md', '.json', '.csv'];

/** Documents that open in place: PDFs and plain texts. */
export function isPreviewable(mime: string, name: string): boolean {
  const lower = name.toLowerCase();
  return mime === 'application/pdf' || mime.startsWith('text/') || PREVIEW_ENDINGS.some((e) => lower.endsWith(e));
}

/** The type a preview opens with: the record's, or one guessed from the name when it says nothing. */
export function previewMime(mime: string, name: string): string {
  if (mime !== '' && mime !== 'application/octet-stream') return mime;
  return name.toLowerCase().endsWith('.pdf') ? 'application/pdf' : 'text/plain;charset=utf-8';
}

/** Media the open chat decrypts ahead of time: pictures, videos, audio and voice messages. */
export function isCachedMedia(file: { mime: string; is_voice: boolean }): boolean {
  return file.is_voice || ['image/', 'video/', 'audio/'].some((p) => file.mime.startsWith(p));
}

/** Types the photo path may re-encode; anything else (a GIF, say) passes unchanged. */
export const PREPARED_IMAGE_TYPES = ['image/jpeg', 'image/png', 'image/webp'] as const;

export function isPreparedImage(mime: string): boolean {
  return (PREPARED_IMAGE_TYPES as readonly string[]).includes(mime);
}

/** A pasted file without a name (or with the browser's generic one) gets a time-stamped one. */
export function pastedFileName(name: string, nowMs: number): string | null {
  return name === '' || name === 'image.png' ? `screenshot_${nowMs}.png` : null;
}

/** Splits a pick into the files that fit and the names of those that are too large. */
export function splitBySize<T extends { size: number; name: string }>(files: readonly T[]): { fits: T[]; tooLarge: string[] } {
  const fits: T[] = [];
  const tooLarge: string[] = [];
  for (const f of files) {
    if (f.size > MAX_FILE_BYTES) tooLarge.push(f.name);
    else fits.push(f);
  }
  return { fits, tooLarge };
}

export const tooLargeText = (name: string) => `„${name}“ überschreitet 25 MB Limit`;

/** The size a picture is drawn at so that its longest side is at most `side`; at least 1 px. */
export function fitWithin(width: number, height: number, side: number): { width: number; height: number } {
  if (width <= side && height <= side) return { width, height };
  const scale = side / Math.max(width, height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** A compressed picture keeps its name, except that PNG and WebP names end in .jpg. */
export function compressedName(name: string): string {
  return name.replace(/\.(png|webp)$/i, '.jpg');
}

/** The redacted copy's name: the source without its last extension, plus "_geschwaerzt.jpg". */
export function redactedName(name: string): string {
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}_geschwaerzt.jpg`;
}

/** The recording format: the first one the platform can record, else plain WebM. */
export function recordingFormat(supported: (type: string) => boolean): string {
  return ['audio/webm;codecs=opus', 'audio/mp4'].find(supported) ?? 'audio/webm';
}

export const MIN_VOICE_SECS = 0.5;

export function voiceFileName(durationSecs: number, format: string): string {
  return `sprachnachricht_${Math.round(durationSecs)}s.${format.includes('mp4') ? 'm4a' : 'webm'}`;
}

/** The wire label of a sent file, first match wins; a photo is called EXIF-free only when its bytes are. */
export function fileWireLabel(file: { is_voice: boolean; mime: string }, viewOnce: boolean, metadataFree: boolean): string {
  if (file.is_voice) return 'Sprachnachricht (XChaCha20)';
  if (viewOnce) return 'Einmal-Medium (XChaCha20)';
  if (file.mime.startsWith('image/')) return metadataFree ? 'Foto (XChaCha20, EXIF-frei)' : 'Foto (XChaCha20, mit Metadaten)';
  if (file.mime.startsWith('video/')) return 'Video (XChaCha20)';
  return 'Dokument (XChaCha20)';
}

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

/** Bars drawn before the audio is decoded: FNV-1a of the message id, so a message always looks the same. */
export function seededBars(seed: string): number[] {
  let h = FNV_OFFSET;
  for (let i = 0; i < seed.length; i++) h = Math.imul(h ^ seed.charCodeAt(i), FNV_PRIME) >>> 0;
  const bars: number[] = [];
  for (let i = 0; i < WAVEFORM_BARS; i++) {
    h = Math.imul(h ^ (31 * i + 17), FNV_PRIME) >>> 0;
    bars.push(0.22 + (h % 78) / 100);
  }
  return bars;
}

/** Bars from decoded samples: each block's peak (sampled at most 64 times) against the loudest block. */
export function waveformBars(samples: Float32Array): number[] {
  const n = samples.length;
  const block = Math.max(1, Math.floor(n / WAVEFORM_BARS));
  const step = Math.max(1, Math.floor(block / 64));
  const peaks: number[] = [];
  let max = 0.01;
  for (let i = 0; i < WAVEFORM_BARS; i++) {
    const start = i * block;
    const end = Math.min(n, start + block);
    let peak = 0;
    for (let j = start; j < end; j += step) peak = Math.max(peak, Math.abs(samples[j]!));
    peaks.push(peak);
    max = Math.max(max, peak);
  }
  return peaks.map((p) => Math.max(0.18, Math.min(1, p / max)));
}

/** Brush radius in working pixels: the slider value scaled for large pictures. */
export function brushRadius(slider: number, width: number, height: number): number {
  return Math.round(slider * Math.max(1, Math.min(width, height) / 520));
}

export interface Block {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * The mosaic's block size for a dab of radius r on a picture of this size. Blocks must be coarse
 * against the text they cover, not only against the brush: a small brush over large text would
 * otherwise leave every letter several blocks tall and readable. So the block grows with the
 * brush and with the picture (a 24th of its shorter side), never below 12 px.
 */
export function mosaicBlock(r: number, width: number, height: number): number {
  return Math.max(12, Math.round(0.6 * r), Math.round(Math.min(width, height) / 24));
}

/**
 * The mosaic blocks a pixelating dab at (x, y) with radius r repaints: every block of the
 * picture's grid that the dab touches, so nothing under the brush keeps its pixels; clipped to
 * the picture.
 */
export function pixelateBlocks(x: number, y: number, r: number, width: number, height: number): Block[] {
  const b = mosaicBlock(r, width, height);
  const blocks: Block[] = [];
  const x0 = Math.max(0, Math.floor((x - r) / b) * b);
  const x1 = Math.min(width, Math.ceil((x + r) / b) * b);
  const y0 = Math.max(0, Math.floor((y - r) / b) * b);
  const y1 = Math.min(height, Math.ceil((y + r) / b) * b);
  for (let by = y0; by < y1; by += b) {
    for (let bx = x0; bx < x1; bx += b) {
      const nearX = Math.min(Math.max(x, bx), bx + b);
      const nearY = Math.min(Math.max(y, by), by + b);
      if (Math.hypot(nearX - x, nearY - y) > r) continue;
      const w = Math.min(b, width - bx);
      const h = Math.min(b, height - by);
      if (w > 0 && h > 0) blocks.push({ x: bx, y: by, w, h });
    }
  }
  return blocks;
}

/** Average red, green and blue of RGBA pixels (alpha ignored), each rounded. */
export function averageColour(rgba: Uint8ClampedArray): [number, number, number] {
  const count = rgba.length / 4;
  if (count === 0) return [0, 0, 0];
  let r = 0;
  let g = 0;
  let b = 0;
  for (let i = 0; i < rgba.length; i += 4) {
    r += rgba[i]!;
    g += rgba[i + 1]!;
    b += rgba[i + 2]!;
  }
  return [Math.round(r / count), Math.round(g / count), Math.round(b / count)];
}

/** A bounded undo history: pushing beyond the depth drops the oldest snapshot. */
export function pushSnapshot<T>(history: readonly T[], snapshot: T, depth = REDACTOR_UNDO_DEPTH): T[] {
  const next = [...history, snapshot];
  return next.length > depth ? next.slice(next.length - depth) : next;
}
