export const PICTURE_SIDE_PX = 128;
const QUALITY = 0.78;
const FALLBACK_QUALITY = 0.6;
const MAX_DATA_URL_CHARS = 48_000;

/** The largest centred square of a picture, as a 128 × 128 JPEG data address. */
export async function squarePicture(image: Blob): Promise<string> {
  const bitmap = await createImageBitmap(image);
  try {
    const canvas = document.createElement('canvas');
    canvas.width = PICTURE_SIDE_PX;
    canvas.height = PICTURE_SIDE_PX;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('Canvas nicht verfügbar');
    const side = Math.min(bitmap.width, bitmap.height);
    const x = Math.floor((bitmap.width - side) / 2);
    const y = Math.floor((bitmap.height - side) / 2);
    context.drawImage(bitmap, x, y, side, side, 0, 0, PICTURE_SIDE_PX, PICTURE_SIDE_PX);
    const first = canvas.toDataURL('image/jpeg', QUALITY);
    return first.length > MAX_DATA_URL_CHARS ? canvas.toDataURL('image/jpeg', FALLBACK_QUALITY) : first;
  } finally {
    bitmap.close();
  }
}
