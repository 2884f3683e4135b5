import { AlertCircle, Clock, RotateCcw, X } from 'lucide-preact';
import { discardItem, isOwnMessageItem, retryItem } from '../../messaging/outbox';
import type { OutboxItem } from '../../state/records';
import type { Session } from '../../session/session';

export const WAITING_TEXT = 'wartet auf Verbindung';

/** What the outbox holds for one chat entry, as its row shows it. */
export interface OutboxMark {
  itemId: string;
  /** The entry is itself the unsent message (not an action on it). */
  ownMessage: boolean;
  /** The reason it was refused, or null while it waits. */
  failure: string | null;
  /** Upload progress of a waiting file, in percent. */
  uploadPercent: number | null;
}

/**
 * The marks of a chat's entries: a refused item shows before a waiting one, and the entry's own
 * message before an action on it. Rows get the same object while their items do not change.
 */
export function outboxMarks(
  outbox: readonly OutboxItem[],
  uploads: Readonly<Record<string, { done: number; total: number }>>,
  groupId: string,
): Map<string, OutboxMark> {
  const marks = new Map<string, OutboxMark>();
  const rank = (m: OutboxMark) => (m.failure !== null ? 2 : 0) + (m.ownMessage ? 1 : 0);
  for (const item of outbox) {
    if (item.group_id !== groupId || item.entry_id === null) continue;
    const progress = uploads[item.id];
    const mark: OutboxMark = {
      itemId: item.id,
      ownMessage: isOwnMessageItem(item),
      failure: item.failure,
      uploadPercent: progress && progress.total > 0 ? Math.floor((progress.done * 100) / progress.total) : null,
    };
    const current = marks.get(item.entry_id);
    if (!current || rank(mark) > rank(current)) marks.set(item.entry_id, mark);
  }
  return marks;
}

/** The mark in the meta line of an unsent own message: a clock while it waits, red once refused. */
export function OutboxMetaMark({ mark }: { mark: OutboxMark }) {
  if (mark.failure !== null) {
    return (
      <span class="outbox-mark failed" title={mark.failure}>
        <AlertCircle size={12} /> nicht gesendet
      </span>
    );
  }
  const text = mark.uploadPercent !== null ? `wird hochgeladen … ${mark.uploadPercent} %` : WAITING_TEXT;
  return (
    <span class="outbox-mark waiting" title={text}>
      <Clock size={12} /> {text}
    </span>
  );
}

/** Under the bubble: why it was refused, and what the user can do about a send that has not gone out. */
export function OutboxActions({ mark, session }: { mark: OutboxMark; session: Session }) {
  const m = session.messenger;
  const failed = mark.failure !== null;
  if (!failed && !mark.ownMessage) {
    return (
      <div class="outbox-line waiting">
        <Clock size={12} /> Änderung {WAITING_TEXT}
      </div>
    );
  }
  return (
    <div class={failed ? 'outbox-line failed' : 'outbox-line waiting'} role={failed ? 'alert' : undefined}>
      {failed && (
        <span class="outbox-reason">
          {mark.ownMessage ? 'Nicht gesendet: ' : 'Änderung nicht gesendet: '}
          {mark.failure}
        </span>
      )}
      {failed && (
        <button type="button" class="outbox-button" onClick={() => void retryItem(m, mark.itemId)}>
          <RotateCcw size={12} /> Erneut senden
        </button>
      )}
      <button type="button" class="outbox-button" onClick={() => discardItem(m, mark.itemId)}>
        <X size={12} /> {mark.ownMessage ? 'Nicht senden' : 'Verwerfen'}
      </button>
    </div>
  );
}
