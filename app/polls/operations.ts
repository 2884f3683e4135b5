import type { ApplicationEvent, PayloadOf } from '../crypto/records';
import type { Messenger } from '../messaging/messenger';
import { newMessageId, sentTime } from '../messaging/ids';
import { sendPayload, userSend } from '../messaging/outgoing';
import { newOutboxItem, queue, reportOutcome, settle } from '../messaging/outbox';
import type { OutboxItem } from '../state/records';
import { addedItemId, applyAddItem, applyToggle, checklistOf, creationItems } from './checklist';
import type { PollDialogs } from './dialog-state';
import { freshChecklistForm, freshPollForm } from './dialog-state';
import { ownAuthor, recordEntry, senderAuthor } from './entries';
import { applyVote, nextSelection, POLL_MIN_OPTIONS, pollOf } from './poll';

export type PollPayload = PayloadOf<'poll_create' | 'poll_vote' | 'checklist_create' | 'checklist_toggle' | 'checklist_add_item'>;

export const POLL_INPUT_MISSING = 'Bitte gib eine Frage und mindestens 2 Antwortoptionen ein.';
export const CHECKLIST_INPUT_MISSING = 'Bitte Titel und mindestens 1 Punkt eingeben.';

export function updateDialogs(m: Messenger, change: (d: PollDialogs) => Partial<PollDialogs>): void {
  m.state.update((s) => ({ pollDialogs: { ...s.pollDialogs, ...change(s.pollDialogs) } }));
}

const entryOf = (m: Messenger, groupId: string, id: string) => (m.state.get().messagesByGroup[groupId] ?? []).find((e) => e.id === id);

/** Sends a new record from a dialog: the own entry, then the dialog closes with that form reset. */
async function sendFromDialog(
  m: Messenger,
  failurePrefix: string,
  work: () => Promise<Partial<PollDialogs>>,
  sentToast: string,
): Promise<void> {
  const { profile } = m.state.get();
  if (!profile || m.state.get().pollDialogs.sending) return;
  updateDialogs(m, () => ({ sending: true }));
  let reset: Partial<PollDialogs> = {};
  const ok = await userSend(m, failurePrefix, async () => {
    reset = await work();
  });
  updateDialogs(m, () => (ok ? { ...reset, open: null, sending: false } : { sending: false }));
  if (!ok) return;
  m.host.saveVault();
  m.host.showToast(sentToast);
}

export async function createPoll(
  m: Messenger,
  groupId: string,
  question: string,
  options: readonly string[],
  allowMultiple: boolean,
): Promise<void> {
  const q = question.trim();
  const kept = options.map((o) => o.trim()).filter((o) => o !== '');
  if (q === '' || kept.length < POLL_MIN_OPTIONS) {
    m.host.showToast(POLL_INPUT_MISSING);
    return;
  }
  await sendFromDialog(
    m,
    'Umfrage fehlgeschlagen',
    async () => {
      const profile = m.state.get().profile!;
      const t = m.now();
      const poll = { poll_id: newMessageId(t), question: q, options: kept, allow_multiple: allowMultiple };
      const { encrypted } = await sendPayload(m, groupId, { type: 'poll_create', ...poll, timestamp_ms: t }, 'Verschlüsselte Umfrage');
      m.appendMessage(
        groupId,
        recordEntry(groupId, ownAuthor(profile), t, encrypted.mailbox.epoch, { kind: 'poll', poll: { ...poll, votes: {} } }),
      );
      return freshPollForm();
    },
    'Verschlüsselte Umfrage gesendet',
  );
}

export async function createChecklist(m: Messenger, groupId: string, title: string, itemTexts: readonly string[]): Promise<void> {
  const t = m.now();
  const trimmed = title.trim();
  const items = creationItems(itemTexts, t);
  if (trimmed === '' || items.length === 0) {
    m.host.showToast(CHECKLIST_INPUT_MISSING);
    return;
  }
  await sendFromDialog(
    m,
    'Checkliste fehlgeschlagen',
    async () => {
      const profile = m.state.get().profile!;
      const checklist = { checklist_id: newMessageId(t), title: trimmed, items };
      const { encrypted } = await sendPayload(
        m,
        groupId,
        { type: 'checklist_create', ...checklist, timestamp_ms: t },
        'Verschlüsselte Checkliste',
      );
      m.appendMessage(groupId, recordEntry(groupId, ownAuthor(profile), t, encrypted.mailbox.epoch, { kind: 'checklist', checklist }));
      return freshChecklistForm();
    },
    'Verschlüsselte Checkliste gesendet',
  );
}

/*
 * Votes, ticks and additions of one record are taken one after the other: each reads the state
 * the previous one left, so two quick clicks never both start from the same old selection.
 */
const recordTurn = (m: Messenger, groupId: string, recordId: string, work: () => Promise<void>) =>
  m.inOrder(`record:${groupId}:${recordId}`, work);

/**
 * A click on option `index`: the new selection shows at once and goes through the chat's outbox.
 * The turn covers the local part only, so a click while the relay is away is never held up.
 */
export async function vote(m: Messenger, groupId: string, pollId: string, index: number): Promise<void> {
  let item: OutboxItem | null = null;
  await recordTurn(m, groupId, pollId, async () => {
    const { profile } = m.state.get();
    const entry = entryOf(m, groupId, pollId);
    const poll = entry && pollOf(entry);
    if (!profile || !poll) return;
    const selection = nextSelection(poll.votes[profile.inbox_id] ?? [], index, poll.allow_multiple);
    m.updateChat(groupId, (list) => applyVote(list, pollId, profile.inbox_id, selection));
    item = newOutboxItem(
      m,
      groupId,
      { type: 'poll_vote', poll_id: pollId, option_indices: selection, timestamp_ms: m.now() },
      'Verschlüsselte Umfrage-Stimme',
    );
    if (!queue(m, item)) item = null;
  });
  if (item) reportOutcome(m, 'Abstimmen fehlgeschlagen', await settle(m, item));
}

/** A click on an item: it turns to the opposite of its current state, at once, and goes through the outbox. */
export async function toggleItem(m: Messenger, groupId: string, checklistId: string, itemId: string): Promise<void> {
  let queued: OutboxItem | null = null;
  await recordTurn(m, groupId, checklistId, async () => {
    const entry = entryOf(m, groupId, checklistId);
    const item = entry && checklistOf(entry)?.items.find((i) => i.id === itemId);
    if (!item) return;
    const done = !item.done;
    m.updateChat(groupId, (list) => applyToggle(list, checklistId, itemId, done));
    queued = newOutboxItem(
      m,
      groupId,
      { type: 'checklist_toggle', checklist_id: checklistId, item_id: itemId, done, updated_at_ms: m.now() },
      'Checkliste aktualisiert',
    );
    if (!queue(m, queued)) queued = null;
  });
  if (queued) reportOutcome(m, 'Fehler', await settle(m, queued));
}

/** Adds the text of the checklist's add field as an open item; an empty field adds nothing. */
export function addItem(m: Messenger, groupId: string, checklistId: string): Promise<void> {
  return recordTurn(m, groupId, checklistId, async () => {
    const text = (m.state.get().pollDialogs.addFields[checklistId] ?? '').trim();
    if (text === '') return;
    const t = m.now();
    const item = { id: addedItemId(t), text, done: false };
    await userSend(m, 'Fehler', async () => {
      await sendPayload(
        m,
        groupId,
        { type: 'checklist_add_item', checklist_id: checklistId, item, updated_at_ms: t },
        'Checklisten-Punkt hinzugefügt',
      );
      m.updateChat(groupId, (list) => applyAddItem(list, checklistId, item));
      updateDialogs(m, (d) => ({ addFields: { ...d.addFields, [checklistId]: '' } }));
      m.host.saveVault();
    });
  });
}

/**
 * A received poll or checklist payload. New records become entries (once per id); votes, ticks
 * and items for a record the chat does not hold are dropped, and so are votes of a form the own
 * client never sends (see `isValidSelection`). Votes add no entry and no sound.
 */
export function applyPollPayload(m: Messenger, groupId: string, event: ApplicationEvent, payload: PollPayload, relayTimeMs: number): void {
  const voter = event.sender.inbox_id;
  switch (payload.type) {
    case 'poll_create': {
      const { poll_id, question, options, allow_multiple, timestamp_ms } = payload;
      const poll = { poll_id, question, options, allow_multiple: allow_multiple ?? false, votes: {} };
      const at = sentTime(timestamp_ms, relayTimeMs);
      m.appendMessage(groupId, recordEntry(groupId, senderAuthor(m, event), at, event.epoch, { kind: 'poll', poll }));
      return;
    }
    case 'checklist_create': {
      const { checklist_id, title, items, timestamp_ms } = payload;
      const checklist = { checklist_id, title, items: items.map((i) => ({ id: i.id, text: i.text, done: i.done ?? false })) };
      const at = sentTime(timestamp_ms, relayTimeMs);
      m.appendMessage(groupId, recordEntry(groupId, senderAuthor(m, event), at, event.epoch, { kind: 'checklist', checklist }));
      return;
    }
    case 'poll_vote':
      m.updateChat(groupId, (list) => applyVote(list, payload.poll_id, voter, payload.option_indices));
      return;
    case 'checklist_toggle':
      m.updateChat(groupId, (list) => applyToggle(list, payload.checklist_id, payload.item_id, payload.done));
      return;
    case 'checklist_add_item':
      m.updateChat(groupId, (list) => applyAddItem(list, payload.checklist_id, payload.item));
      return;
  }
}
