import { COMPRESSED_QUALITY, COMPRESSED_SIDE_PX, compressedName, fitWithin, recordingFormat, REENCODE_QUALITY } from './files';
import { stripMetadata } from './metadata';
import { MicrophoneError, type MediaTools, type PreparedImage, type VoiceRecorder } from './media-tools';

const SAVE_URL_LIFETIME_MS = 5_000;

/** Decodes and draws the picture at the given size on an off-screen surface and encodes it. */
async function encodePicture(file: Blob, type: string, quality: number, side: number | null): Promise<Blob> {
  const bitmap = await createImageBitmap(file);
  try {
    const { width, height } = side === null ? bitmap : fitWithin(bitmap.width, bitmap.height, side);
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d');
    if (!context) throw new Error('Canvas nicht verfügbar');
    context.drawImage(bitmap, 0, 0, width, height);
    return await canvas.convertToBlob({ type, quality });
  } finally {
    bitmap.close();
  }
}

/**
 * Drawing and encoding anew keeps the pixels only: EXIF, XMP and GPS segments are not carried over.
 * A picture the page cannot decode loses its metadata segments from the container instead; one
 * that is not even a container this can walk goes unchanged, and its label says so.
 */
async function reencode(file: File): Promise<File> {
  try {
    const type = file.type === 'image/png' ? 'image/png' : 'image/jpeg';
    return new File([await encodePicture(file, type, REENCODE_QUALITY, null)], file.name, { type });
  } catch {
    const stripped = stripMetadata(new Uint8Array(await file.arrayBuffer()));
    return stripped ? new File([stripped.bytes as BlobPart], file.name, { type: file.type }) : file;
  }
}

async function prepareImage(file: File, exifProtection: boolean, compress: boolean): Promise<PreparedImage> {
  const unchanged = async () => ({ file: exifProtection ? await reencode(file) : file, compressed: false });
  if (!compress) return unchanged();
  try {
    const smaller = await encodePicture(file, 'image/jpeg', COMPRESSED_QUALITY, COMPRESSED_SIDE_PX);
    if (smaller.size >= file.size) return unchanged();
    return { file: new File([smaller], compressedName(file.name), { type: 'image/jpeg' }), compressed: true };
  } catch {
    return unchanged();
  }
}

async function record(): Promise<VoiceRecorder> {
  if (!navigator.mediaDevices?.getUserMedia || typeof MediaRecorder === 'undefined') throw new MicrophoneError(true);
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch {
    throw new MicrophoneError(false);
  }
  const format = recordingFormat((t) => MediaRecorder.isTypeSupported(t));
  const recorder = new MediaRecorder(stream, { mimeType: format });
  const chunks: Blob[] = [];
  recorder.ondataavailable = (e) => {
    if (e.data.size > 0) chunks.push(e.data);
  };
  recorder.start();
  return {
    format,
    stop: () =>
      new Promise((resolve) => {
        recorder.onstop = () => {
          stream.getTracks().forEach((t) => t.stop());
          resolve(chunks.length > 0 ? new Blob(chunks, { type: format }) : null);
        };
        recorder.stop();
      }),
  };
}

function save(blob: Blob, filename: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), SAVE_URL_LIFETIME_MS);
}

export const browserMediaTools: MediaTools = { prepareImage, save, record };
