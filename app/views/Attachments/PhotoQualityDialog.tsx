import { editComposer } from '../../messaging/composer';
import { byteSize } from '../../messaging/format';

import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';
import { useAppState } from '../common/use-app-state';
import { useAttachments } from './use-attachments';

/** Compressed or original, redact first, or send as a one-time photo. */
export function PhotoQualityDialog() {
  const session = useSession();
  const viewOnce = useAppState((s) => s.composer.viewOnce);
  const [attachments, st] = useAttachments();
  if (!st.qualityOpen) return null;
  const photos = st.staged.filter((a) => a.kind === 'image');
  const one = photos.length === 1;
  const total = byteSize(photos.reduce((sum, a) => sum + a.file.size, 0));
  const close = () => attachments.store.update({ qualityOpen: false });
  return (
    <Dialog title=" Foto-Qualität wählen" onClose={close}>
      <p>
        Du möchtest{' '}
        <strong>
          {photos.length} {one ? 'Foto' : 'Fotos'}
        </strong>{' '}
        (aktuell <strong>{total}</strong>) verschlüsselt senden. Möchtest du {one ? 'es' : 'sie'} vor dem Verschlüsseln lokal komprimieren?
      </p>
      <div class="stack">
        {photos.length > 0 && (
          <button type="button" class="btn" onClick={() => attachments.store.update({ qualityOpen: false, redactTarget: photos[0]!.id })}>
            🖌️ Gesichter / sensible Daten vorher schwärzen (Blur-Stift)
          </button>
        )}
        <label class="check-row">
          <input type="checkbox" checked={viewOnce} onChange={(e) => editComposer(session.state, { viewOnce: e.currentTarget.checked })} />
          👁️ Als Einmal-Foto senden (löscht sich nach 1× Ansehen)
        </label>
        <button type="button" class="btn btn-primary" onClick={() => void attachments.sendStaged(true)}>
          ⚡ Komprimiert senden (schnell & sparsam, max. 1920 px)
        </button>
        <button type="button" class="btn" onClick={() => void attachments.sendStaged(false)}>
          🖼️ In Originalqualität senden ({total})
        </button>
        <button type="button" class="btn btn-ghost" onClick={close}>
          Abbrechen
        </button>
      </div>
    </Dialog>
  );
}
