import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { Clock, Paperclip } from 'lucide-preact';
import type { PickedFile } from '../../guest/files';
import { clockTime } from '../../messaging/format';
import type { GuestFile, GuestMessage } from '../../state/records';
import { UserText } from '../common/UserText';

/** The clip button with its hidden file picker; the picked file is read whole. */
export function FilePickButton({
  title,
  disabled = false,
  onPick,
}: {
  title: string;
  disabled?: boolean;
  onPick: (file: PickedFile) => Promise<void>;
}) {
  const picker = useRef<HTMLInputElement>(null);
  const pick = async (file: File | undefined) => {
    if (file) await onPick({ bytes: new Uint8Array(await file.arrayBuffer()), name: file.name, type: file.type });
  };
  return (
    <>
      <button class="icon-btn" type="button" title={title} disabled={disabled} onClick={() => picker.current?.click()}>
        <Paperclip size={18} />
      </button>
      <input
        ref={picker}
        type="file"
        hidden
        onChange={(e) => {
          const input = e.currentTarget;
          void pick(input.files?.[0]).finally(() => (input.value = ''));
        }}
      />
    </>
  );
}

/** One message of a guest chat: the own on the right, the other side's on the left under its name; a file as `showFile` draws it. */
export function GuestRow({
  m,
  own,
  showFile,
  waiting = false,
}: {
  m: GuestMessage;
  own: boolean;
  showFile: (file: GuestFile) => ComponentChildren;
  /** An own record the relay has not taken yet. */
  waiting?: boolean;
}) {
  return (
    <div class={own ? 'guest-row own' : 'guest-row'}>
      {!own && <UserText class="guest-sender" text={m.sender_name} />}
      <div class="guest-bubble">
        {m.kind === 'file' && m.file ? showFile(m.file) : <UserText class="guest-text" text={m.text ?? ''} />}
        {m.kind === 'file' && !m.file && <span class="guest-text">📎 Datei wird gesendet, sobald die Verbindung steht</span>}
        <time class="guest-time">{clockTime(m.timestamp_ms)}</time>
        {waiting && (
          <span class="outbox-mark waiting" title="wartet auf Verbindung">
            <Clock size={12} /> wartet auf Verbindung
          </span>
        )}
      </div>
    </div>
  );
}
