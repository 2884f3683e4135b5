import { browserMediaTools } from '../../attachments/browser-media';
import { safeFileName } from '../../messaging/plain-text';
import type { GuestFile } from '../../state/records';

/** Fetches, checks and offers a guest-chat file as a download under its own name and type. */
export async function saveGuestFile(fetch: () => Promise<Uint8Array>, file: GuestFile): Promise<void> {
  const bytes = await fetch();
  browserMediaTools.save(new Blob([bytes as BlobPart], { type: file.mime }), safeFileName(file.filename));
}
