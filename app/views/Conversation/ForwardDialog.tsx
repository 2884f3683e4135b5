import { chooseForwardSource } from '../../messaging/composer';
import { forwardTo } from '../../messaging/outgoing';
import { ChatAvatar } from '../common/Avatar';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';
import { useAppState } from '../common/use-app-state';

/** Picks the chat a message is forwarded to; the close button, the backdrop and Escape cancel. */
export function ForwardDialog() {
  const session = useSession();
  const groups = useAppState((s) => s.groups);
  return (
    <Dialog title="Nachricht weiterleiten" onClose={() => chooseForwardSource(session.state, null)}>
      <p class="muted">Wähle den Ziel-Chat. Der Inhalt wird neu über die MLS-Gruppe des Ziel-Chats verschlüsselt.</p>
      <div class="forward-list">
        {groups.map((g) => (
          <button key={g.group_id} type="button" class="forward-target" onClick={() => void forwardTo(session.messenger, g.group_id)}>
            <ChatAvatar group={g} size={32} />
            <span>{g.name}</span>
          </button>
        ))}
      </div>
    </Dialog>
  );
}
