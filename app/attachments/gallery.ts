import type { ChatMessage } from '../state/records';

export type GalleryTab = 'media' | 'docs';

/**
 * The media and documents card of a chat: pictures and videos, and documents (neither, and no
 * voice message; plain audio files count as documents). Deleted messages are left out.
 */
export function galleryOf(messages: readonly ChatMessage[]): Record<GalleryTab, ChatMessage[]> {
  const media: ChatMessage[] = [];
  const docs: ChatMessage[] = [];
  for (const m of messages) {
    if (m.kind !== 'file' || !m.file || m.deleted) continue;
    if (m.file.mime.startsWith('image/') || m.file.mime.startsWith('video/')) media.push(m);
    else if (!m.file.is_voice) docs.push(m);
  }
  return { media, docs };
}
