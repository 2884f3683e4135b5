import { Forward } from 'lucide-preact';
import { forwardTo } from '../../messaging/outgoing';
import { ChatAvatar } from '../Avatar';
import { useSession } from '../context';
import { useModalLayer } from '../Dialog';
import { useAppState } from '../use-app-state';

/** Picks the chat a message is forwarded to; the backdrop and Escape cancel. */
export function ForwardDialog() {
  const session = useSession();
  const s = useAppState(session.state);
  const cancel = () => session.state.update({ forwardSource: null });
  const box = useModalLayer(cancel);
  return (
    <div class="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && cancel()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label="Nachricht weiterleiten" tabIndex={-1} ref={box}>
        <h2>
          <Forward size={18} /> Nachricht weiterleiten
        </h2>
        <p class="muted">Wähle den Ziel-Chat. Der Inhalt wird neu über die MLS-Gruppe des Ziel-Chats verschlüsselt.</p>
        <div class="forward-list">
          {s.groups.map((g) => (
            <button key={g.group_id} type="button" class="forward-target" onClick={() => void forwardTo(session.messenger, g.group_id)}>
              <ChatAvatar group={g} s={s} size={32} />
              <span>{g.name}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
