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

/** The attachment feature's layers over the main screen: photo quality, redactor, lightbox, document preview. */
export function AttachmentLayers() {
  const [attachments, st] = useAttachments();
  const target = st.redactTarget ? st.staged.find((a) => a.id === st.redactTarget) : undefined;
  return (
    <>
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
