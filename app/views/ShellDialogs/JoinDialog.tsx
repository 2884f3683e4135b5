import { useState } from 'preact/hooks';
import { LogIn } from 'lucide-preact';
import { openDialog } from '../../state/screen-actions';
import { parseJoinInput, type JoinTicket } from '../../state/start-links';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';

/** "Einladungslink einlösen": validates the pasted link; the join itself belongs to the group features. */
export function JoinDialog({ onJoin }: { onJoin?: (ticket: JoinTicket) => void }) {
  const session = useSession();
  const [link, setLink] = useState('');
  const close = () => openDialog(session.state, null);
  const submit = (e: Event) => {
    e.preventDefault();
    const ticket = parseJoinInput(link);
    if (!ticket) {
      session.shell.showToast('Ungültiges Einladungslink-Format (erwartet #join=...)');
      return;
    }
    if (!onJoin) return;
    onJoin(ticket);
    setLink('');
    close();
  };
  return (
    <Dialog title="Zire-Knowledge Einladungslink einlösen" onClose={close}>
      <form class="form" onSubmit={submit}>
        <div class="field">
          <label for="join-link">Einladungslink (enthält #join=…)</label>
          <textarea
            id="join-link"
            required
            rows={3}
            placeholder={`${session.deps.endpoint.linkOrigin()}/#join=...`}
            value={link}
            onInput={(e) => setLink(e.currentTarget.value)}
          />
        </div>
        <p class="hint">
          Dein Client verschlüsselt ein frisches Einmal-KeyPackage mit dem 256-Bit-Schlüssel aus dem Link-Fragment und sendet es anonym an die blinde
          Einladungs-Mailbox.
        </p>
        <button class="btn btn-primary" type="submit">
          <LogIn size={16} /> Verschlüsselt beitreten
        </button>
      </form>
    </Dialog>
  );
}
