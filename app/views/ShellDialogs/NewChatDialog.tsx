import { useState } from 'preact/hooks';
import { Camera, Lock } from 'lucide-preact';
import { contactIdFromCode } from '../../messaging/contacts';
import { startDirectChat } from '../../messaging/direct-chat';
import { editNewChatInput, openDialog } from '../../state/screen-actions';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';
import { QrScanner } from '../common/Qr/QrScanner';
import { useAppState } from '../common/use-app-state';

/** "Neuer 1-zu-1 Secret Chat": a contact id typed, chosen, pasted or scanned. */
export function NewChatDialog() {
  const session = useSession();
  const s = useAppState((s) => ({ newChatInput: s.newChatInput, contacts: s.contacts, newChatBusy: s.newChatBusy, error: s.newChatError }));
  const [scanning, setScanning] = useState(false);
  const close = () => openDialog(session.state, null);
  const onCode = (code: string) => {
    editNewChatInput(session.state, contactIdFromCode(code));
    setScanning(false);
    session.shell.showToast('Kontakt-QR-Code erkannt! Jetzt einfach auf „Secret Chat starten“ tippen.');
  };
  const submit = (e: Event) => {
    e.preventDefault();
    void startDirectChat(session.messenger, s.newChatInput);
  };
  return (
    <Dialog title="Neuer 1-zu-1 Secret Chat" onClose={close}>
      <button class="btn wide" type="button" onClick={() => setScanning(!scanning)}>
        <Camera size={16} /> {scanning ? 'QR-Kamera schließen' : 'Kontakt-QR-Code mit Kamera scannen'}
      </button>
      {scanning && (
        <QrScanner
          placeholder="Kontakt-Link (#contact=…) oder 40-stellige ID einfügen…"
          cameraLabel="Kamera für Kontakt-QR starten"
          submitLabel="Kontakt-ID übernehmen"
          onCode={onCode}
        />
      )}
      <form class="form" onSubmit={submit}>
        <div class="field">
          <label for="new-chat-id">Kontakt-ID des Empfängers</label>
          <input
            id="new-chat-id"
            required
            placeholder="40-stellige Hex Kontakt-ID einfügen…"
            value={s.newChatInput}
            aria-invalid={s.error !== null}
            aria-describedby={s.error !== null ? 'new-chat-error' : undefined}
            onInput={(e) => {
              // A pasted contact link becomes its id at once.
              const value = e.currentTarget.value;
              editNewChatInput(session.state, value.includes('#contact=') ? contactIdFromCode(value) : value);
            }}
          />
        </div>
        {s.error !== null && (
          <p class="form-error" id="new-chat-error" role="alert">
            {s.error}
          </p>
        )}
        {s.contacts.length > 0 && (
          <div class="chips">
            {s.contacts.map((c) => (
              <button key={c.inbox_id} type="button" class="chip" onClick={() => editNewChatInput(session.state, c.inbox_id)}>
                {c.display_name}
              </button>
            ))}
          </div>
        )}
        <button class="btn btn-primary" type="submit" disabled={s.newChatBusy}>
          <Lock size={16} /> {s.newChatBusy ? 'MLS-Handshake läuft…' : 'Secret Chat starten'}
        </button>
      </form>
    </Dialog>
  );
}
