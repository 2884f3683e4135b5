import type { ChatMessage } from '../state/records';

const isVisual = (mime: string) => mime.startsWith('image/') || mime.startsWith('video/');

/**
 * The chat's files that are not deleted: pictures and videos, and documents (voice messages in
 * neither). A one-time medium is seen only in its viewer, so it is in neither list either.
 */
export function splitGallery(messages: ChatMessage[]): { media: ChatMessage[]; docs: ChatMessage[] } {
  const files = messages.filter((m) => m.kind === 'file' && m.file && !m.deleted && !m.view_once);
  return {
    media: files.filter((m) => isVisual(m.file!.mime)),
    docs: files.filter((m) => !isVisual(m.file!.mime) && !m.file!.is_voice),
  };
}
