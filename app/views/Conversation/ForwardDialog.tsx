import { Forward } from 'lucide-preact';
import { chooseForwardSource } from '../../messaging/composer';
import { forwardTo } from '../../messaging/outgoing';
import { ChatAvatar } from '../common/Avatar';
import { useSession } from '../common/context';
import { useModalLayer } from '../common/Dialog';
import { useAppState } from '../common/use-app-state';

/** Picks the chat a message is forwarded to; the backdrop and Escape cancel. */
export function ForwardDialog() {
  const session = useSession();
  const groups = useAppState((s) => s.groups);
  const cancel = () => chooseForwardSource(session.state, null);
  const box = useModalLayer(cancel);
  return (
    <div class="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && cancel()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label="Nachricht weiterleiten" tabIndex={-1} ref={box}>
        <h2>
          <Forward size={18} /> Nachricht weiterleiten
        </h2>
        <p class="muted">Wähle den Ziel-Chat. Der Inhalt wird neu über die MLS-Gruppe des Ziel-Chats verschlüsselt.</p>
        <div class="forward-list">
          {groups.map((g) => (
            <button key={g.group_id} type="button" class="forward-target" onClick={() => void forwardTo(session.messenger, g.group_id)}>
              <ChatAvatar group={g} size={32} />
              <span>{g.name}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
