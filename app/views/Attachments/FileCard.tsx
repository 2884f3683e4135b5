import { Eye } from 'lucide-preact';
import { extensionBadge, isPreviewable } from '../../attachments/files';
import { FAILURE_TEXTS } from '../../attachments/state';
import { byteSize } from '../../messaging/format';
import type { ChatMessage } from '../../state/records';
import { DownloadButton } from './GalleryParts';
import { ExtensionBadge, TransferBar } from './Tray';
import { useAttachments } from './use-attachments';
import { VoiceMessagePlayer } from './VoicePlayer';
import { FileName } from '../common/UserText';

/** The body of a file message: picture, video or voice player, the file row and the caption. */
export function FileCard({ message }: { message: ChatMessage }) {
  const [attachments, st] = useAttachments();
  const file = message.file!;
  const entry = st.media[message.id];
  const ready = entry?.status === 'ready' ? entry : null;
  const url = ready?.url ?? null;
  const busy = st.busy[message.id];
  const voice = file.is_voice || file.mime.startsWith('audio/');
  return (
    <div class="file-card">
      {url && file.mime.startsWith('image/') && (
        <img
          class="file-image"
          src={url}
          alt={file.filename}
          title="Klicken für Vollbildansicht"
          onClick={() => attachments.openLightbox(url, file.filename, message.id)}
        />
      )}
      {url && file.mime.startsWith('video/') && <video class="file-video" src={url} controls />}
      {entry?.status === 'loading' && <TransferBar transfer={entry.transfer} />}
      {entry?.status === 'failed' && (
        <p class={entry.reason === 'integrity' ? 'file-failure danger' : 'file-failure'} role="alert">
          {FAILURE_TEXTS[entry.reason](entry.error)}
        </p>
      )}
      {voice ? (
        ready ? (
          <VoiceMessagePlayer url={ready.url} audio={ready.blob} durationHint={file.duration_secs} seed={message.id} />
        ) : (
          entry?.status !== 'failed' && <p class="muted">Entschlüssle Sprachnachricht…</p>
        )
      ) : (
        <div class="file-row">
          <ExtensionBadge ext={extensionBadge(file.filename)} size={36} />
          <div class="file-row-text">
            <FileName class="ellipsis file-name" name={file.filename} />
            <span class="muted">{byteSize(file.size)} · XChaCha20-Poly1305 + SHA-256</span>
          </div>
          {isPreviewable(file.mime, file.filename) && (
            <button
              type="button"
              class="icon-btn small"
              title="Dokument lokal entschlüsseln & ansehen"
              disabled={!!busy}
              onClick={() => void attachments.preview(message)}
            >
              <Eye size={15} />
            </button>
          )}
          <DownloadButton message={message} />
        </div>
      )}
      {busy && <TransferBar transfer={busy} />}
      {file.caption !== '' && <p class="message-text caption">{file.caption}</p>}
    </div>
  );
}
