import { useState } from 'preact/hooks';
import { LogIn } from 'lucide-preact';
import { openDialog } from '../../state/screen-actions';
import { requestJoinWithTicket } from '../../groups/invites';
import { parseJoinInput } from '../../state/start-links';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';

/** "Einladungslink einlösen": a pasted invite link sends the encrypted join request. */
export function JoinDialog() {
  const session = useSession();
  const [link, setLink] = useState('');
  const [busy, setBusy] = useState(false);
  const close = () => openDialog(session.state, null);
  const submit = async (e: Event) => {
    e.preventDefault();
    const ticket = parseJoinInput(link);
    if (!ticket) {
      session.shell.showToast('Ungültiges Einladungslink-Format (erwartet #join=...)');
      return;
    }
    setBusy(true);
    await requestJoinWithTicket(session.groups, {
      mailbox_id: ticket.mailboxId,
      mailbox_auth: ticket.mailboxAuth,
      sym_key_hex: ticket.symKeyHex,
    });
    setBusy(false);
    setLink('');
    close();
  };
  return (
    <Dialog title="Zire-Knowledge Einladungslink einlösen" onClose={close}>
      <form class="form" onSubmit={(e) => void submit(e)}>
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
          Dein Client verschlüsselt ein frisches Einmal-KeyPackage mit dem 256-Bit-Schlüssel aus dem Link-Fragment und sendet es anonym an
          die blinde Einladungs-Mailbox.
        </p>
        <button class="btn btn-primary" type="submit" disabled={busy}>
          {busy ? (
            'Verschlüssle Anfrage…'
          ) : (
            <>
              <LogIn size={16} /> Verschlüsselt beitreten
            </>
          )}
        </button>
      </form>
    </Dialog>
  );
}
