import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Download, LogIn, Send, ShieldCheck, X } from 'lucide-preact';
import { GuestChat, ROOM_PROBLEM_TEXTS, type GuestChatState } from '../../guest/guest-chat';
import { guestFileSize, minutesLeft } from '../../guest/links';
import { leaveGuestChat } from '../../state/screen-actions';
import type { GuestLink, GuestMessage } from '../../state/records';
import { APP_NAME } from '../../version';
import { useSession } from '../common/context';
import { useFocusOnMount } from '../common/use-focus-on-mount';
import type { PickedFile } from '../../guest/files';
import { FilePickButton, GuestRow } from './GuestParts';
import { saveGuestFile } from './save-file';
import './guest.css';

function useGuestChat(chat: GuestChat): GuestChatState {
  const [state, setState] = useState(chat.store.get());
  useEffect(() => chat.store.subscribe(() => setState(chat.store.get())), [chat]);
  return state;
}

/** What a person without the application sees when they open a guest link. */
export function GuestScreen({ link }: { link: GuestLink }) {
  const session = useSession();
  const chat = useMemo(
    () =>
      new GuestChat(link, {
        relay: session.deps.relay,
        invites: session.deps.invites,
        files: session.deps.files,
        timers: session.deps.timers,
        liveChannel: { url: () => session.deps.endpoint.liveChannelUrl() },
      }),
    [link, session],
  );
  useEffect(() => () => chat.leave(), [chat]);
  const s = useGuestChat(chat);
  const leave = () => {
    chat.leave();
    session.deps.platform.clearFragment();
    leaveGuestChat(session.state);
  };
  return (
    <div class="screen-center guest-screen">
      <main class="card guest-card">
        {s.stage === 'entry' ? <EntryStage chat={chat} s={s} /> : <ChatStage chat={chat} s={s} onLeave={leave} />}
      </main>
    </div>
  );
}

function EntryStage({ chat, s }: { chat: GuestChat; s: GuestChatState }) {
  const [name, setName] = useState('');
  // Focused before the page is drawn: a name typed the moment it shows must not land elsewhere.
  const field = useFocusOnMount<HTMLInputElement>();
  return (
    <>
      <header class="start-header">
        <h1>{APP_NAME} · Gast-Chat</h1>
        <p class="muted">Einmal-Raum mit {chat.link.host_name} · 100 % E2EE</p>
      </header>
      {chat.expired(s.clock) ? (
        <p class="banner danger" role="alert">
          Dieser verschlüsselte Einmal-Gastlink ist abgelaufen und wurde spurlos gelöscht.
        </p>
      ) : (
        <form
          class="form"
          onSubmit={(e) => {
            e.preventDefault();
            void chat.enter(name);
          }}
        >
          <p>
            Du brauchst <strong>keine App</strong> und <strong>kein Konto</strong>. Der 256-Bit XChaCha20-Schlüssel liegt nur in deinem
            Link-Fragment – der Server sieht keinen Klartext.
          </p>
          <div class="field">
            <label for="guest-name">Dein Name (optional)</label>
            <input
              id="guest-name"
              ref={field}
              placeholder="z. B. Gast oder Vorname"
              value={name}
              onInput={(e) => setName(e.currentTarget.value)}
            />
          </div>
          <button class="btn btn-primary" type="submit">
            <LogIn size={16} /> Verschlüsselten Gast-Chat betreten
          </button>
        </form>
      )}
      <a class="guest-download" href={`${location.origin}/download.html`}>
        Möchtest du Kelvrane Zire dauerhaft nutzen? App laden →
      </a>
    </>
  );
}

function ChatStage({ chat, s, onLeave }: { chat: GuestChat; s: GuestChatState; onLeave: () => void }) {
  const host = chat.link.host_name;
  const expired = chat.expired(s.clock);
  const ended = expired || s.closed || s.problem !== null;
  const [text, setText] = useState('');
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => list.current?.scrollTo({ top: list.current.scrollHeight }), [s.messages.length]);
  const send = async () => {
    if (await chat.sendText(text)) setText('');
  };
  const pick = async (file: PickedFile) => {
    const result = await chat.sendFile(file);
    if ('refused' in result) window.alert(result.refused);
  };
  return (
    <section class="guest-chat" aria-label="Gast-Chat">
      <header class="guest-chat-header">
        <div>
          <h1>
            Gast-Chat mit {host}{' '}
            <span class="pill success">
              <ShieldCheck size={12} /> E2EE
            </span>
          </h1>
          <p class="muted" data-testid="guest-status">
            {s.connected ? 'Verbunden' : 'Verbinde…'} ·{' '}
            {expired ? 'Abgelaufen' : `Noch ca. ${minutesLeft(chat.link.expires_at_ms, s.clock)} Min.`} · Keine Speicherung
          </p>
        </div>
        <button class="btn" type="button" onClick={onLeave}>
          <X size={16} /> Schließen & Spuren löschen
        </button>
      </header>
      {s.problem ? (
        <p class="banner danger" role="alert">
          {ROOM_PROBLEM_TEXTS[s.problem]}
        </p>
      ) : (
        <div class="guest-messages" ref={list}>
          <p class="system-line">
            Ende-zu-Ende-verschlüsselter Einmal-Gastchat (XChaCha20-Poly1305). Beim Schließen wird lokal alles gelöscht.
          </p>
          {s.messages.map((m) => (
            <GuestBubble
              key={m.id}
              m={m}
              own={m.sender_role === 'guest'}
              preview={s.previews[m.id]}
              chat={chat}
              waiting={s.unsent.includes(m.id)}
            />
          ))}
          {(s.closed || expired) && <p class="guest-ended">Dieser Gast-Chat wurde beendet oder ist abgelaufen.</p>}
        </div>
      )}
      <form
        class="guest-composer"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <FilePickButton title="Datei/Foto verschlüsselt senden (bis 25 MB)" disabled={s.busy || ended} onPick={pick} />
        <input
          aria-label="Nachricht an den Gastgeber"
          placeholder={ended ? 'Gast-Chat beendet' : `Verschlüsselte Nachricht an ${host}…`}
          value={text}
          disabled={s.busy || ended}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        <button class="btn btn-primary" type="submit" title="Senden" disabled={s.busy || ended}>
          <Send size={16} />
        </button>
      </form>
    </section>
  );
}

function GuestBubble({
  m,
  own,
  preview,
  chat,
  waiting,
}: {
  m: GuestMessage;
  own: boolean;
  preview: string | undefined;
  chat: GuestChat;
  waiting: boolean;
}) {
  return (
    <GuestRow
      m={m}
      own={own}
      waiting={waiting}
      showFile={(file) => (
        <div class="guest-file">
          {preview && <img src={preview} alt={file.filename} />}
          <strong>{file.filename}</strong>
          <span class="muted">{guestFileSize(file.size)}</span>
          <button class="btn" type="button" onClick={() => void saveGuestFile(() => chat.fetchFile(m), file).catch(() => undefined)}>
            <Download size={14} /> Herunterladen
          </button>
        </div>
      )}
    />
  );
}
