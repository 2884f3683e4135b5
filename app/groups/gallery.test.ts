import { describe, expect, it } from 'vitest';
import { chatMessage, PDF_FILE } from '../../tests/support/chat-records';
import { splitGallery } from './gallery';

const file = (id: string, mime: string, extra: { is_voice?: boolean; deleted?: boolean; view_once?: boolean } = {}) =>
  chatMessage(id, {
    kind: 'file',
    file: { ...PDF_FILE, mime, is_voice: extra.is_voice ?? false },
    deleted: extra.deleted,
    view_once: extra.view_once ?? false,
  });

describe('the inspector gallery', () => {
  it('puts pictures and videos under media, other files under documents, voice messages, deleted and one-time files nowhere', () => {
    const { media, docs } = splitGallery([
      file('photo', 'image/jpeg'),
      file('clip', 'video/webm'),
      file('song', 'audio/mpeg'),
      file('voice', 'audio/webm', { is_voice: true }),
      file('gone', 'image/png', { deleted: true }),
      file('pdf', 'application/pdf'),
      file('once-photo', 'image/jpeg', { view_once: true }),
      file('once-pdf', 'application/pdf', { view_once: true }),
      chatMessage('text'),
    ]);
    expect(media.map((m) => m.id)).toEqual(['photo', 'clip']);
    expect(docs.map((m) => m.id)).toEqual(['song', 'pdf']);
  });
});
