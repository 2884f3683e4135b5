import { useState } from 'preact/hooks';
import { Copy, Download, QrCode, Send, Trash2 } from 'lucide-preact';
import { coreErrorText } from '../../../crypto-core/js';
import { fetchGuestFile } from '../../guest/files';
import { closeGuestSession, openGuestChat, replyToGuest, sendFileToGuest } from '../../guest/host';
import { clockTime } from '../../messaging/format';
import type { GuestFile, GuestMessage, GuestSession } from '../../state/records';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';
import { QrCodeView } from '../common/Qr/QrCodeView';
import { useAppState } from '../common/use-app-state';
import { FilePickButton, GuestRow } from './GuestParts';
import { saveGuestFile } from './save-file';
import './guest.css';

/** The host's view of one guest chat: the link, the messages, the reply field and the end. */
export function GuestChatDialog({ guest }: { guest: GuestSession }) {
  const session = useSession();
  const h = session.guests;
  const messages = useAppState((s) => s.guestMessages[guest.id]) ?? [];
  const copied = useAppState((s) => s.copiedKey === `guest-${guest.id}`);
  const [text, setText] = useState('');
  const [qr, setQr] = useState(false);
  const reply = async (e: Event) => {
    e.preventDefault();
    const typed = text;
    setText('');
    if (!(await replyToGuest(h, guest.id, typed))) setText(typed);
  };
  return (
    <Dialog title={guest.label} onClose={() => openGuestChat(h, null)}>
      <p class="muted">Einmal-Gastchat · XChaCha20-Poly1305 · läuft ab um {clockTime(guest.expires_at_ms)}</p>
      <div class="row">
        <button class="btn" type="button" onClick={() => void h.copyToClipboard(guest.share_url, `guest-${guest.id}`)}>
          <Copy size={14} /> {copied ? 'Kopiert' : 'Gastlink erneut kopieren'}
        </button>
        <button class="btn" type="button" aria-pressed={qr} onClick={() => setQr(!qr)}>
          <QrCode size={14} /> QR-Code
        </button>
        <button class="btn btn-danger" type="button" onClick={() => void closeGuestSession(h, guest.id)}>
          <Trash2 size={14} /> Beenden & vernichten
        </button>
      </div>
      {qr && <QrCodeView text={guest.share_url} />}
      <div class="guest-messages host-side">
        {messages.length === 0 ? (
          <p class="muted">Warte auf Nachricht vom Gast – schicke ihm einfach den kopierten Gastlink!</p>
        ) : (
          messages.map((m) => <HostSideMessage key={m.id} m={m} />)
        )}
      </div>
      <form class="guest-composer" onSubmit={(e) => void reply(e)}>
        <FilePickButton
          title="Datei/Foto verschlüsselt an den Gast senden (bis 25 MB)"
          onPick={(file) => sendFileToGuest(h, guest.id, file)}
        />
        <input
          aria-label="Antwort an Gast"
          placeholder="Antwort an Gast schreiben…"
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        <button class="btn btn-primary" type="submit" title="Senden" disabled={text.trim() === ''}>
          <Send size={16} />
        </button>
      </form>
    </Dialog>
  );
}

function HostSideMessage({ m }: { m: GuestMessage }) {
  const session = useSession();
  const waiting = useAppState((s) => s.guestUnsent.includes(m.id));
  const own = m.sender_role === 'host';
  const load = async (file: GuestFile) => {
    try {
      await saveGuestFile(() => fetchGuestFile(session.deps, file), file);
    } catch (error) {
      session.shell.showToast(`Entschlüsselung fehlgeschlagen: ${coreErrorText(error)}`);
    }
  };
  return (
    <GuestRow
      m={m}
      own={own}
      waiting={waiting}
      showFile={(file) => (
        <span class="guest-file-line">
          📎 {file.filename}
          <button class="btn" type="button" onClick={() => void load(file)}>
            <Download size={14} /> Laden
          </button>
        </span>
      )}
    />
  );
}
