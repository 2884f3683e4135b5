import { KeyRound, Link, ShieldCheck, Users } from 'lucide-preact';
import { openDialog, openSettings } from '../state/screen-actions';
import { APP_NAME } from '../version';
import { useSession } from './common/context';

/** The main area while no chat is open. */
export function EmptyState() {
  const session = useSession();
  return (
    <div class="empty-state">
      <span class="shield-tile">
        <ShieldCheck size={40} />
      </span>
      <h1>{APP_NAME} bereit</h1>
      <p class="muted">
        Ende-zu-Ende-verschlüsselt mit MLS (RFC 9420), blinde Mailboxen, die mit jeder Epoche rotieren, Einladungslinks, deren Schlüssel nur
        im #Fragment liegt, verschwindende Nachrichten, verschlüsselte Sprachnachrichten und Cover-Traffic.
      </p>
      <div class="row center">
        <button class="btn" type="button" onClick={() => openSettings(session.state)}>
          <KeyRound size={16} /> Meine Kontakt-ID / Link teilen
        </button>
        <button class="btn" type="button" onClick={() => openDialog(session.state, 'join_link')}>
          <Link size={16} /> Einladungslink einlösen
        </button>
        <button class="btn btn-primary" type="button" onClick={() => openDialog(session.state, 'new_group')}>
          <Users size={16} /> Unsichtbare Gruppe gründen
        </button>
      </div>
    </div>
  );
}
