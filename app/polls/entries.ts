import type { ApplicationEvent } from '../crypto/records';
import type { Messenger } from '../messaging/messenger';
import { isOwnDevice } from '../messaging/own-device';
import type { ChatMessage, ClientProfile } from '../state/records';
import type { ChecklistRecord, PollRecord } from './records';

/** The author of a poll or checklist entry. */
export interface EntryAuthor {
  inboxId: string;
  fingerprint: string;
  name: string;
  isSelf: boolean;
}

export type EntryRecord = { kind: 'poll'; poll: PollRecord } | { kind: 'checklist'; checklist: ChecklistRecord };

export const ownAuthor = (profile: ClientProfile): EntryAuthor => ({
  inboxId: profile.inbox_id,
  fingerprint: profile.safety_fingerprint,
  name: profile.display_name,
  isSelf: true,
});

/** The sender of a received payload; the user's other devices count as the user. */
export function senderAuthor(m: Messenger, event: ApplicationEvent): EntryAuthor {
  return {
    inboxId: event.sender.inbox_id,
    fingerprint: event.sender_safety_fingerprint,
    name: event.sender.display_name,
    isSelf: isOwnDevice(m.own(), {
      inboxId: event.sender.inbox_id,
      fingerprint: event.sender_safety_fingerprint,
      identityBound: event.sender_identity_bound,
      identityConflict: event.sender_identity_conflict,
    }),
  };
}

/** A chat entry for a poll or checklist; its id is the record's id and its text the question or title. */
export function recordEntry(groupId: string, author: EntryAuthor, timestampMs: number, epoch: number, record: EntryRecord): ChatMessage {
  const [id, text, body] =
    record.kind === 'poll'
      ? [record.poll.poll_id, record.poll.question, { poll: record.poll }]
      : [record.checklist.checklist_id, record.checklist.title, { checklist: record.checklist }];
  return {
    id,
    group_id: groupId,
    kind: record.kind,
    sender_inbox_id: author.inboxId,
    sender_fingerprint: author.fingerprint,
    sender_name: author.name,
    is_self: author.isSelf,
    timestamp_ms: timestampMs,
    epoch,
    text,
    reply_to: null,
    expires_at_ms: null,
    view_once: false,
    view_once_opened: false,
    ...body,
  };
}

/** Changes every entry the change returns a new value for; the same list when none changed. */
export function mapEntries(list: ChatMessage[], change: (entry: ChatMessage) => ChatMessage | null): ChatMessage[] {
  let changed = false;
  const next = list.map((entry) => {
    const updated = change(entry);
    if (updated === null) return entry;
    changed = true;
    return updated;
  });
  return changed ? next : list;
}
