import { FileText, Image } from 'lucide-preact';
import { chooseGalleryTab, jumpToMessage } from '../../state/screen-actions';
import { splitGallery } from '../../groups/gallery';
import { byteSize } from '../../messaging/format';
import { useSession } from '../common/context';
import { DownloadButton, GalleryCell } from '../Attachments/GalleryParts';
import type { CardProps } from './GroupCards';
import { FileName } from '../common/UserText';

function extension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1, dot + 5).toUpperCase() : 'FILE';
}

/** Media and documents of the chat; a file opens at its message until it is decrypted here. */
export function GalleryCard({ s }: Pick<CardProps, 's'>) {
  const session = useSession();
  const tab = s.galleryTab;
  const { media, docs } = splitGallery(s.messages);
  const jump = (id: string) => jumpToMessage(session.state, session.deps.timers, id);
  return (
    <section class="inspector-card">
      <div class="row spread">
        <h3>
          <Image size={14} /> Medien & Dokumente
        </h3>
        <div class="mini-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === 'media'} onClick={() => chooseGalleryTab(session.state, 'media')}>
            Medien
          </button>
          <button type="button" role="tab" aria-selected={tab === 'docs'} onClick={() => chooseGalleryTab(session.state, 'docs')}>
            Dokumente
          </button>
        </div>
      </div>
      {tab === 'media' ? (
        media.length === 0 ? (
          <p class="hint">Noch keine verschlüsselten Fotos oder Videos in diesem Chat.</p>
        ) : (
          <div class="media-grid">
            {media.map((m) => (
              <GalleryCell key={m.id} message={m} onJump={() => jump(m.id)} />
            ))}
          </div>
        )
      ) : docs.length === 0 ? (
        <p class="hint">Noch keine verschlüsselten Dokumente in diesem Chat.</p>
      ) : (
        <ul class="doc-list">
          {docs.map((m) => (
            <li key={m.id}>
              <button type="button" class="doc-row" onClick={() => jump(m.id)}>
                <span class="ext-badge">{extension(m.file!.filename)}</span>
                <FileText size={14} />
                <FileName class="ellipsis" name={m.file!.filename} />
                <span class="muted">{byteSize(m.file!.size)}</span>
              </button>
              <DownloadButton message={m} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
