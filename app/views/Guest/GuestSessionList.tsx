import { openGuestChat } from '../../guest/host';
import { unexpired } from '../../state/vault-content';
import { useSession } from '../common/context';
import { useAppState } from '../common/use-app-state';
import './guest.css';

/** One entry per running guest session in the sidebar; expired ones drop out with the clock. */
export function GuestSessionList() {
  const session = useSession();
  const running = useAppState((s) => unexpired(s.guestSessions, s.clock));
  const messages = useAppState((s) => s.guestMessages);
  if (running.length === 0) return null;
  return (
    <nav class="guest-sessions" aria-label="Gast-Chats">
      {running.map((g) => {
        const count = messages[g.id]?.length ?? 0;
        return (
          <button key={g.id} type="button" class="guest-session" onClick={() => openGuestChat(session.guests, g.id)}>
            <span class="guest-session-label">{g.label}</span>
            <span class="guest-session-count">{count > 0 ? `${count} Nachr.` : 'Offen'}</span>
          </button>
        );
      })}
    </nav>
  );
}
