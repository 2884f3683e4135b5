import { Download, Lock } from 'lucide-preact';
import { extensionBadge } from '../../attachments/files';
import { galleryOf } from '../../attachments/gallery';
import { byteSize } from '../../messaging/format';
import { useSession } from '../common/context';
import { jumpToMessage } from '../../state/screen-actions';
import { useAppState } from '../common/use-app-state';
import { ExtensionBadge } from './Tray';
import { useAttachments } from './use-attachments';

/** The inspector's " Medien & Dokumente" card of one chat: a media grid and a document list. */
export function MediaDocsCard({ groupId }: { groupId: string }) {
  const session = useSession();
  const messages = useAppState((s) => s.messagesByGroup[groupId]);
  const [attachments, st] = useAttachments();
  const { media, docs } = galleryOf(messages ?? []);
  const tab = st.galleryTab;
  return (
    <section class="settings-section media-docs">
      <div class="row">
        <h3> Medien & Dokumente</h3>
        {(['media', 'docs'] as const).map((t) => (
          <button
            key={t}
            type="button"
            class={t === tab ? 'tab active' : 'tab'}
            onClick={() => attachments.store.update({ galleryTab: t })}
          >
            {t === 'media' ? 'Medien' : 'Dokumente'}
          </button>
        ))}
      </div>
      {tab === 'media' &&
        (media.length === 0 ? (
          <p class="muted">Noch keine verschlüsselten Fotos oder Videos in diesem Chat.</p>
        ) : (
          <div class="gallery-grid">
            {media.map((m) => {
              const entry = st.media[m.id];
              const url = entry?.status === 'ready' ? entry.url : null;
              const image = m.file!.mime.startsWith('image/');
              return (
                <button
                  key={m.id}
                  type="button"
                  class="gallery-cell"
                  title={m.file!.filename}
                  onClick={() =>
                    url && image
                      ? attachments.openLightbox(url, m.file!.filename, m.id)
                      : jumpToMessage(session.state, session.deps.timers, m.id)
                  }
                >
                  {url ? image ? <img src={url} alt="" /> : <video src={url} muted /> : <Lock size={18} />}
                </button>
              );
            })}
          </div>
        ))}
      {tab === 'docs' &&
        (docs.length === 0 ? (
          <p class="muted">Noch keine verschlüsselten Dokumente in diesem Chat.</p>
        ) : (
          docs.map((m) => (
            <div key={m.id} class="file-row">
              <ExtensionBadge ext={extensionBadge(m.file!.filename)} size={30} />
              <div class="file-row-text">
                <span class="ellipsis">{m.file!.filename}</span>
                <span class="muted">{byteSize(m.file!.size)}</span>
              </div>
              <button
                type="button"
                class="icon-btn small"
                title="Entschlüsseln & herunterladen"
                onClick={() => void attachments.download(m)}
              >
                <Download size={15} />
              </button>
            </div>
          ))
        ))}
    </section>
  );
}
