import { X } from 'lucide-preact';
import { badgeColour, CIPHER_NAME } from '../../attachments/files';
import type { StagedAttachment, Transfer } from '../../attachments';
import { byteSize } from '../../messaging/format';
import { textColourOn } from '../common/contrast';
import { useAttachments } from './use-attachments';

const PHASE_TEXT: Record<Transfer['phase'], string> = {
  encrypt: 'Verschlüssle',
  upload: 'Lade hoch',
  download: 'Lade',
  decrypt: 'Entschlüssle',
};

/** Bytes done of the total for one file on its way, with a bar. */
export function TransferBar({ transfer }: { transfer: Transfer }) {
  const fraction = transfer.total > 0 ? Math.min(1, transfer.done / transfer.total) : 0;
  return (
    <div
      class="transfer"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={transfer.total}
      aria-valuenow={transfer.done}
      aria-label={transfer.filename}
    >
      <div class="transfer-line">
        <span class="ellipsis">
          {PHASE_TEXT[transfer.phase]} „{transfer.filename}“…
        </span>
        {(transfer.phase === 'upload' || transfer.phase === 'download') && (
          <span class="transfer-bytes">
            {byteSize(transfer.done)} / {byteSize(transfer.total)}
          </span>
        )}
      </div>
      <div class="transfer-track">
        <div class="transfer-fill" style={{ width: `${Math.round(fraction * 100)}%` }} />
      </div>
    </div>
  );
}

export function ExtensionBadge({ ext, size = 40 }: { ext: string; size?: number }) {
  const fill = badgeColour(ext);
  // At least the square: a long extension widens the badge instead of spilling out of it.
  return (
    <span class="ext-badge" style={{ background: fill, color: textColourOn(fill), minWidth: `${size}px`, height: `${size}px` }}>
      {ext}
    </span>
  );
}

function Thumb({ a }: { a: StagedAttachment }) {
  if (a.kind === 'image' && a.previewUrl) return <img class="chip-thumb" src={a.previewUrl} alt="" />;
  if (a.kind === 'video' && a.previewUrl) return <video class="chip-thumb" src={a.previewUrl} muted />;
  return <ExtensionBadge ext={a.ext} />;
}

/** The staged files above the input row, and the file on its way. */
export function AttachmentTray({ editing }: { editing: boolean }) {
  const [attachments, st] = useAttachments();
  const { staged } = st;
  return (
    <>
      {st.sending && <TransferBar transfer={st.sending} />}
      {staged.length > 0 && !editing && (
        <div class="attachment-tray" aria-label="Anhänge">
          <div class="tray-head">
            <span>
              {staged.length} {staged.length === 1 ? 'Anhang' : 'Anhänge'} bereit ({CIPHER_NAME})
            </span>
            <button
              type="button"
              class="tray-toggle"
              title="Entfernt GPS- & Kamera-Metadaten (EXIF) aus Fotos vor der Verschlüsselung"
              onClick={() => attachments.toggleExifProtection()}
            >
              {' EXIF/GPS-Schutz: '}
              {st.exifProtection ? 'AN' : 'AUS'}
            </button>
            <button type="button" class="link-btn" onClick={() => attachments.clearStaged()}>
              Alle entfernen
            </button>
          </div>
          <div class="tray-chips">
            {staged.map((a) => (
              <div key={a.id} class="tray-chip">
                <Thumb a={a} />
                <div class="chip-text">
                  <span class="ellipsis">{a.file.name}</span>
                  <span class="muted">{byteSize(a.file.size)}</span>
                </div>
                <button type="button" class="icon-btn small" title="Entfernen" onClick={() => attachments.removeStaged(a.id)}>
                  <X size={14} />
                </button>
              </div>
            ))}
          </div>
        </div>
      )}
    </>
  );
}
