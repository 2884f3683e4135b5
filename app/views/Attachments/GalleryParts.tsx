import { Download, Lock } from 'lucide-preact';
import type { ChatMessage } from '../../state/records';
import { useAttachments } from './use-attachments';

/** A square of the media grid: the decrypted picture (opens the lightbox) or muted video, else a lock that jumps to the message. */
export function GalleryCell({ message, onJump }: { message: ChatMessage; onJump: () => void }) {
  const [attachments, st] = useAttachments();
  const file = message.file!;
  const entry = st.media[message.id];
  const url = entry?.status === 'ready' ? entry.url : null;
  const image = file.mime.startsWith('image/');
  return (
    <button
      type="button"
      class="gallery-cell"
      title={file.filename}
      onClick={() => (url && image ? attachments.openLightbox(url, file.filename, message.id) : onJump())}
    >
      {url ? image ? <img src={url} alt="" /> : <video src={url} muted /> : <Lock size={16} />}
    </button>
  );
}

export function DownloadButton({ message }: { message: ChatMessage }) {
  const [attachments, st] = useAttachments();
  return (
    <button
      type="button"
      class="icon-btn small"
      title="Entschlüsseln & herunterladen"
      disabled={st.busy[message.id] !== undefined}
      onClick={() => void attachments.download(message)}
    >
      <Download size={15} />
    </button>
  );
}
