import { Eye, Flame } from 'lucide-preact';
import { closeViewOnceViewer } from '../../messaging/outgoing';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';
import { useAppState } from '../common/use-app-state';

/** Shows a one-time message once; closing destroys it and tells the sender. */
export function ViewOnceViewer() {
  const session = useSession();
  const { viewer, entry } = useAppState((s) => {
    const viewer = s.viewOnceViewer;
    return { viewer, entry: viewer ? (s.messagesByGroup[viewer.groupId] ?? []).find((m) => m.id === viewer.messageId) : undefined };
  });
  if (!viewer) return null;
  const close = () => void closeViewOnceViewer(session.messenger);
  const content = entry?.text || entry?.file?.caption || '(Einmal-Inhalt)';
  return (
    <Dialog title=" Einmal-Ansicht (löscht sich beim Schließen)" onClose={close}>
      <p class="view-once-content">
        <Eye size={14} /> {content}
      </p>
      <button class="btn btn-danger" type="button" onClick={close}>
        <Flame size={16} /> Schließen & sofort vernichten
      </button>
    </Dialog>
  );
}
