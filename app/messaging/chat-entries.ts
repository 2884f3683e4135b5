import type { PayloadOf } from '../crypto/records';
import type { ChatFile, ChatMessage, PinnedMessage } from '../state/records';

/** Pure changes of one chat's entry list; each returns the same list when nothing changed. */

export const DELETED_TEXT = 'Diese Nachricht wurde vom Absender gelöscht';
export const VIEW_ONCE_GONE_TEXT = 'Einmal-Nachricht wurde geöffnet und vernichtet';

/** Who sent a deletion or edit, as the crypto core described the sender. */
export interface SenderRef {
  inboxId: string;
  fingerprint: string | null;
  conflict: boolean;
}

/** The user as the sender of their own edits and deletions. */
export function ownSenderRef(profile: { inbox_id: string; safety_fingerprint: string }): SenderRef {
  return { inboxId: profile.inbox_id, fingerprint: profile.safety_fingerprint, conflict: false };
}

/** The sender fields of an entry the user wrote. */
export function ownAuthorship(profile: { inbox_id: string; safety_fingerprint: string; display_name: string }) {
  return {
    sender_inbox_id: profile.inbox_id,
    sender_fingerprint: profile.safety_fingerprint,
    sender_name: profile.display_name,
    is_self: true,
  };
}

/** The file fields of a `file` payload (or of a stored file entry), with the defaults of missing optional ones. */
export function chatFileOf(source: Omit<PayloadOf<'file'>, 'type' | 'id' | 'timestamp_ms'>): ChatFile {
  return {
    blob_id: source.blob_id,
    key_b64: source.key_b64,
    nonce_b64: source.nonce_b64,
    sha256_hex: source.sha256_hex,
    filename: source.filename,
    mime: source.mime,
    size: source.size,
    caption: source.caption ?? '',
    is_voice: source.is_voice ?? false,
    duration_secs: source.duration_secs ?? null,
  };
}

function mapEntry(list: ChatMessage[], id: string, change: (entry: ChatMessage) => ChatMessage | null): ChatMessage[] {
  const index = list.findIndex((e) => e.id === id);
  if (index < 0) return list;
  const changed = change(list[index]!);
  if (changed === null) return list;
  const next = list.slice();
  next[index] = changed;
  return next;
}

/** By fingerprint when both sides have one, else by inbox id. */
function sentBy(entry: ChatMessage, sender: SenderRef): boolean {
  if (entry.sender_fingerprint && sender.fingerprint) return entry.sender_fingerprint === sender.fingerprint;
  return entry.sender_inbox_id === sender.inboxId;
}

/** The reactor joins the emoji's list when absent and leaves it when present; empty lists go. */
export function toggleReaction(list: ChatMessage[], targetId: string, emoji: string, reactor: string): ChatMessage[] {
  return mapEntry(list, targetId, (entry) => {
    const reactions = { ...(entry.reactions ?? {}) };
    const current = reactions[emoji] ?? [];
    const next = current.includes(reactor) ? current.filter((r) => r !== reactor) : [...current, reactor];
    if (next.length > 0) reactions[emoji] = next;
    else delete reactions[emoji];
    return { ...entry, reactions };
  });
}

export function applyDeletion(list: ChatMessage[], targetId: string, sender: SenderRef): ChatMessage[] {
  if (sender.conflict) return list;
  return mapEntry(list, targetId, (entry) => {
    if (!sentBy(entry, sender)) return null;
    const { file: _file, reactions: _reactions, ...rest } = entry;
    return { ...rest, deleted: true, text: DELETED_TEXT };
  });
}

export function applyEdit(list: ChatMessage[], targetId: string, newText: string, editedAt: number, sender: SenderRef): ChatMessage[] {
  if (sender.conflict) return list;
  return mapEntry(list, targetId, (entry) =>
    entry.deleted || !sentBy(entry, sender) ? null : { ...entry, text: newText, edited_at_ms: editedAt },
  );
}

export const PIN_PREVIEW_CHARS = 80;
/** The pin bar's text for a pinned message this device does not hold. */
export const UNKNOWN_PIN_PREVIEW = 'Nachricht nicht verfügbar';

/**
 * The short text of the pin bar for an entry, on the device that pins it and on every device that
 * holds the entry: none for a view-once or deleted message, and cut at whole code points (half a
 * surrogate pair is no valid text).
 */
export function pinPreview(entry: ChatMessage): string {
  if (entry.view_once || entry.deleted) return '';
  if (entry.kind === 'file' && entry.file) return entry.file.is_voice ? '🎤 Sprachnachricht' : `📎 ${entry.file.filename}`;
  return Array.from(entry.text ?? '')
    .slice(0, PIN_PREVIEW_CHARS)
    .join('');
}

/**
 * The pins once a chat's entries changed: the text follows the pinned message (an edit, a
 * deletion, a one-time message opened), and a message that is gone (expired) leaves no text,
 * which must not outlive it. A pinned message that arrives only now (a catch-up) gives its text.
 */
export function pinsAfterChange(
  pins: Record<string, PinnedMessage>,
  groupId: string,
  before: ChatMessage[],
  after: ChatMessage[],
): Record<string, PinnedMessage> {
  const pin = pins[groupId];
  if (!pin) return pins;
  const target = after.find((e) => e.id === pin.target_id);
  const preview = target ? pinPreview(target) : before.some((e) => e.id === pin.target_id) ? '' : pin.preview;
  return preview === pin.preview ? pins : { ...pins, [groupId]: { ...pin, preview } };
}

/** A one-time entry that was opened: its content is gone for good. */
export function markViewOnceOpened(list: ChatMessage[], targetId: string): ChatMessage[] {
  return mapEntry(list, targetId, (entry) => {
    if (!entry.view_once) return null;
    const { file: _file, ...rest } = entry;
    return { ...rest, view_once_opened: true, text: VIEW_ONCE_GONE_TEXT };
  });
}

/** A local entry of the chat's own history (joins, epoch changes, settings). */
export function systemEntry(
  groupId: string,
  id: string,
  epoch: number,
  timestampMs: number,
  text: string,
  sender: { inboxId: string; name: string } = { inboxId: 'system', name: 'MLS' },
): ChatMessage {
  return {
    id,
    group_id: groupId,
    kind: 'system',
    sender_inbox_id: sender.inboxId,
    sender_name: sender.name,
    is_self: false,
    timestamp_ms: timestampMs,
    epoch,
    text,
    reply_to: null,
    expires_at_ms: null,
    view_once: false,
    view_once_opened: false,
  };
}
