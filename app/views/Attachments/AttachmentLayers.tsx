import './attachments.css';
import { Download, X } from 'lucide-preact';
import type { ChatMessage } from '../../state/records';
import { useSession } from '../common/context';
import { Dialog, useModalLayer } from '../common/Dialog';
import { PhotoQualityDialog } from './PhotoQualityDialog';
import { PhotoRedactor } from './PhotoRedactor';
import { useAttachments } from './use-attachments';
import { FileName } from '../common/UserText';

function findMessage(all: Record<string, ChatMessage[]>, id: string): ChatMessage | undefined {
  for (const list of Object.values(all)) {
    const found = list.find((m) => m.id === id);
    if (found) return found;
  }
  return undefined;
}

function Lightbox() {
  const session = useSession();
  const [attachments, st] = useAttachments();
  const close = () => attachments.closeLightbox();
  const box = useModalLayer(close);
  const lightbox = st.lightbox!;
  const download = () => {
    const message = findMessage(session.state.get().messagesByGroup, lightbox.messageId);
    if (message) void attachments.download(message);
  };
  return (
    <div
      class="lightbox"
      role="dialog"
      aria-label={lightbox.filename}
      tabIndex={-1}
      ref={box}
      onClick={(e) => e.target === e.currentTarget && close()}
    >
      <img src={lightbox.url} alt={lightbox.filename} />
      <div class="lightbox-bar" onClick={(e) => e.target === e.currentTarget && close()}>
        <FileName class="ellipsis" name={lightbox.filename} />
        <button type="button" class="btn" onClick={download}>
          <Download size={15} /> Speichern
        </button>
        <button type="button" class="btn" onClick={close}>
          <X size={15} /> Schließen
        </button>
      </div>
    </div>
  );
}

function DocumentPreviewDialog() {
  const [attachments, st] = useAttachments();
  const preview = st.preview!;
  return (
    <Dialog title={preview.filename} onClose={() => attachments.closePreview()}>
      {'text' in preview ? (
        <pre class="document-text">{preview.text}</pre>
      ) : (
        <iframe class="document-pdf" title={preview.filename} src={preview.pdfUrl} />
      )}
    </Dialog>
  );
}

/** Pictures whose format keeps GPS and camera data in the container: sent only when the user says so. */
function MetadataConfirmDialog({ names }: { names: string[] }) {
  const [attachments] = useAttachments();
  const cancel = () => attachments.cancelMetadataConfirm();
  return (
    <Dialog title=" Metadaten bleiben erhalten" onClose={cancel}>
      <p>
        Aus {names.length === 1 ? 'diesem Bild' : 'diesen Bildern'} können GPS- und Kamera-Daten (EXIF) nicht entfernt werden, das Format
        wird unverändert gesendet:
      </p>
      <ul class="metadata-names">
        {names.map((n) => (
          <li key={n}>
            <strong>{n}</strong>
          </li>
        ))}
      </ul>
      <div class="stack">
        <button type="button" class="btn btn-danger" onClick={() => attachments.submitConfirmed()}>
          Trotzdem mit Metadaten senden
        </button>
        <button type="button" class="btn btn-ghost" onClick={cancel}>
          Abbrechen
        </button>
      </div>
    </Dialog>
  );
}

/** The attachment feature's layers over the main screen: photo quality, redactor, lightbox, document preview. */
export function AttachmentLayers() {
  const [attachments, st] = useAttachments();
  const target = st.redactTarget ? st.staged.find((a) => a.id === st.redactTarget) : undefined;
  return (
    <>
      {st.metadataConfirm && <MetadataConfirmDialog names={st.metadataConfirm} />}
      <PhotoQualityDialog />
      {target && (
        <PhotoRedactor
          attachment={target}
          onDone={(file) => attachments.replaceStaged(target.id, file)}
          onCancel={() => attachments.store.update({ redactTarget: null, qualityOpen: true })}
        />
      )}
      {st.lightbox && <Lightbox />}
      {st.preview && <DocumentPreviewDialog />}
    </>
  );
}
