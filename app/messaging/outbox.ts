import { coreErrorText, RELAY_UNREACHABLE_TEXT } from '../../crypto-core/js';
import { byPercent, isRefusal, isTransient } from '../../relay/rest-client';
import type { InnerPayload } from '../crypto/records';
import type { OutboxItem, QueuedPayload } from '../state/records';
import type { Messenger } from './messenger';
import { newMessageId } from './ids';
import { SessionEndedError, sendPayload } from './send';

/**
 * The outbox: what the user sent that has not reached the relay yet. An item keeps the payload,
 * not a ciphertext, and is encrypted only when it really goes, for the group's epoch of that
 * moment. A chat's items go strictly in the order they were made; a later one never overtakes an
 * earlier one that still waits. Items live in the vault, so they outlast a lock or a closed window.
 */

export const FORMER_MEMBER_REASON = 'Du bist nicht mehr Mitglied dieser Gruppe';
export const FILE_GONE_REASON = 'Die Datei ist auf diesem Gerät nicht mehr vorhanden – bitte erneut anhängen';
export const FIRST_RETRY_MS = 2_000;
export const LONGEST_RETRY_MS = 30_000;

/** How one turn of a chat's outbox ended. */
type TurnEnd = 'idle' | 'waiting';

/** Per session runner state: which chats drain now, and the retry while the relay stays away. */
class Runner {
  readonly running = new Map<string, Promise<void>>();
  readonly again = new Set<string>();
  retryTimer: unknown = null;
  retryDelay = FIRST_RETRY_MS;
}

const runners = new WeakMap<Messenger, Runner>();
function runnerOf(m: Messenger): Runner {
  let runner = runners.get(m);
  if (!runner) runners.set(m, (runner = new Runner()));
  return runner;
}

/** The entry an item shows on: its own message, or the one it acts on. */
export function entryIdOf(payload: QueuedPayload): string | null {
  switch (payload.type) {
    case 'text':
    case 'file':
      return payload.id;
    case 'poll_vote':
      return payload.poll_id;
    case 'checklist_toggle':
      return payload.checklist_id;
    default:
      return payload.target_id ?? null;
  }
}

/** Whether the item is a message of its own (it can be taken back before it goes), not an action on one. */
export const isOwnMessageItem = (item: OutboxItem): boolean => item.payload.type === 'text' || item.payload.type === 'file';

export function newOutboxItem(
  m: Messenger,
  groupId: string,
  payload: QueuedPayload,
  label: string,
  upload: OutboxItem['upload'] = null,
): OutboxItem {
  return {
    id: newMessageId(m.now()),
    group_id: groupId,
    payload,
    label,
    entry_id: entryIdOf(payload),
    queued_at_ms: m.now(),
    failure: null,
    upload,
  };
}

function changeItems(m: Messenger, change: (items: OutboxItem[]) => OutboxItem[]): void {
  m.state.update((s) => {
    const outbox = change(s.outbox);
    return outbox === s.outbox ? {} : { outbox };
  });
}

const patchItem = (m: Messenger, id: string, patch: Partial<OutboxItem>) =>
  changeItems(m, (items) => (items.some((i) => i.id === id) ? items.map((i) => (i.id === id ? { ...i, ...patch } : i)) : items));

function removeItem(m: Messenger, id: string): void {
  changeItems(m, (items) => (items.some((i) => i.id === id) ? items.filter((i) => i.id !== id) : items));
  clearProgress(m, id);
}

/** An upload that ended (done or broken off) shows no progress any more. */
function clearProgress(m: Messenger, id: string): void {
  m.state.update((s) => {
    if (!(id in s.outboxUploads)) return {};
    const outboxUploads = { ...s.outboxUploads };
    delete outboxUploads[id];
    return { outboxUploads };
  });
}

/** What an item's sending came to: out, waiting for the relay, failed (with its reason), or the session ended. */
export type QueuedOutcome = 'sent' | 'waiting' | 'failed' | 'ended';

/**
 * Puts an item at the end of its chat's outbox, saves, and lets the chat's outbox run once; tells
 * what became of this item. The caller has already shown it locally.
 */
export async function enqueue(m: Messenger, item: OutboxItem): Promise<{ outcome: QueuedOutcome; failure: string | null }> {
  if (!queue(m, item)) return { outcome: 'ended', failure: null };
  return settle(m, item);
}

/** Puts the item at the end of its chat's outbox and saves; false without a session. */
export function queue(m: Messenger, item: OutboxItem): boolean {
  if (!m.state.get().client) return false;
  changeItems(m, (items) => [...items, item]);
  m.host.saveVault();
  return true;
}

/** Lets the item's chat run and tells what became of the item. */
export async function settle(m: Messenger, item: OutboxItem): Promise<{ outcome: QueuedOutcome; failure: string | null }> {
  const { client } = m.state.get();
  if (!client) return { outcome: 'ended', failure: null };
  await drainChat(m, item.group_id);
  if (m.state.get().client !== client) return { outcome: 'ended', failure: null };
  const now = m.state.get().outbox.find((i) => i.id === item.id);
  if (!now) return { outcome: 'sent', failure: null };
  return now.failure === null ? { outcome: 'waiting', failure: null } : { outcome: 'failed', failure: now.failure };
}

/** Lets every chat with waiting items run (after a reconnect, a sync, or the retry timer). */
export async function drainOutbox(m: Messenger): Promise<void> {
  const groups = new Set(
    m.state
      .get()
      .outbox.filter((i) => i.failure === null)
      .map((i) => i.group_id),
  );
  await Promise.all([...groups].map((g) => drainChat(m, g)));
}

/** Runs one chat's outbox; a second request while it runs makes it look once more when done. */
export function drainChat(m: Messenger, groupId: string): Promise<void> {
  const runner = runnerOf(m);
  const running = runner.running.get(groupId);
  if (running) {
    runner.again.add(groupId);
    return running;
  }
  const run = (async () => {
    let end: TurnEnd;
    do {
      runner.again.delete(groupId);
      end = await drainTurn(m, groupId);
    } while (end === 'idle' && runner.again.has(groupId));
    runner.again.delete(groupId);
    if (end === 'waiting') scheduleRetry(m);
  })().finally(() => runner.running.delete(groupId));
  runner.running.set(groupId, run);
  return run;
}

/** While the relay stays away, the outbox tries again after 2 s, then twice as long each time, at most 30 s. */
function scheduleRetry(m: Messenger): void {
  const runner = runnerOf(m);
  if (runner.retryTimer !== null) return;
  const delay = runner.retryDelay;
  runner.retryDelay = Math.min(delay * 2, LONGEST_RETRY_MS);
  runner.retryTimer = m.host.timers.setTimeout(() => {
    runner.retryTimer = null;
    if (m.state.get().client) void drainOutbox(m);
  }, delay);
}

function relayAnswered(m: Messenger): void {
  runnerOf(m).retryDelay = FIRST_RETRY_MS;
}

/** Sends the chat's waiting items one after the other until none is left or the relay is away. */
async function drainTurn(m: Messenger, groupId: string): Promise<TurnEnd> {
  for (;;) {
    const { client, outbox, groups } = m.state.get();
    if (!client) return 'idle';
    const item = outbox.find((i) => i.group_id === groupId && i.failure === null);
    if (!item) return 'idle';
    const group = groups.find((g) => g.group_id === groupId);
    if (!group || group.mailbox.mailbox_id === '') {
      fail(m, item, FORMER_MEMBER_REASON);
      continue;
    }
    try {
      const payload = item.upload ? await uploadFirst(m, item) : item.payload;
      if (payload === null) continue;
      // In turn with the group's mailbox: an own commit being settled there must not see a message
      // of the epoch it is leaving, and a commit that arrived is handled before this is encrypted.
      const sent = await m.inOrder(group.mailbox.mailbox_id, async () => {
        if (m.state.get().client !== client) throw new SessionEndedError();
        // Taken back ("Nicht senden") while it waited for the turn.
        if (!m.state.get().outbox.some((i) => i.id === item.id)) return null;
        return sendPayload(m, groupId, payload, item.label);
      });
      if (sent === null) continue;
      relayAnswered(m);
      removeItem(m, item.id);
      const epoch = sent.encrypted.mailbox.epoch;
      if (item.entry_id !== null && isOwnMessageItem(item)) {
        m.updateChat(groupId, (list) => {
          const index = list.findIndex((e) => e.id === item.entry_id);
          if (index < 0 || list[index]!.epoch === epoch) return list;
          const next = list.slice();
          next[index] = { ...list[index]!, epoch };
          return next;
        });
      }
      m.host.saveVault();
    } catch (error) {
      clearProgress(m, item.id);
      if (error instanceof SessionEndedError || m.state.get().client !== client) return 'idle';
      if (isTransient(error)) {
        m.host.platform.log('Outbox waits for the relay:', error);
        return 'waiting';
      }
      fail(m, item, coreErrorText(error));
    }
  }
}

function fail(m: Messenger, item: OutboxItem, reason: string): void {
  patchItem(m, item.id, { failure: reason });
  m.host.saveVault();
}

/** A file item's blob goes up first, with its progress shown; the payload then names the blob. */
async function uploadFirst(m: Messenger, item: OutboxItem): Promise<InnerPayload | null> {
  const { profile, client } = m.state.get();
  const ciphertext = m.host.outboxFiles.get(item.id);
  if (!profile || !client) throw new SessionEndedError();
  if (!ciphertext || item.payload.type !== 'file') {
    fail(m, item, FILE_GONE_REASON);
    return null;
  }
  const progress = (done: number, total: number) =>
    m.state.update((s) => (s.client === client ? { outboxUploads: { ...s.outboxUploads, [item.id]: { done, total } } } : {}));
  progress(0, ciphertext.length);
  const upload = () =>
    m.host.relay.uploadBlob(ciphertext, { kind: 'inbox', inboxId: profile.inbox_id, inboxAuth: profile.inbox_auth }, byPercent(progress));
  let blobId: string;
  try {
    blobId = await upload();
  } catch (error) {
    // A relay that restarted without its store knows the inbox no more: publishing key packages
    // binds it again, and then the upload is taken.
    if (!isRefusal(error)) throw error;
    await m.host.ensureKeyPackages(client);
    blobId = await upload();
  }
  if (m.state.get().client !== client) throw new SessionEndedError();
  const payload: QueuedPayload = { ...item.payload, blob_id: blobId };
  patchItem(m, item.id, { payload, upload: null });
  m.updateChat(item.group_id, (list) =>
    list.map((e) => (e.id === item.entry_id && e.file ? { ...e, file: { ...e.file, blob_id: blobId } } : e)),
  );
  m.host.outboxFiles.drop(item.id);
  m.host.saveVault();
  return payload;
}

/** "Erneut senden": the failed item waits again, in its place, and the chat's outbox runs. */
export async function retryItem(m: Messenger, itemId: string): Promise<void> {
  const item = m.state.get().outbox.find((i) => i.id === itemId);
  if (!item) return;
  patchItem(m, itemId, { failure: null });
  runnerOf(m).retryDelay = FIRST_RETRY_MS;
  m.host.saveVault();
  await drainChat(m, item.group_id);
  const after = m.state.get().outbox.find((i) => i.id === itemId);
  if (after && after.failure === null) m.host.showToast(RELAY_UNREACHABLE_TEXT);
  else if (after?.failure) m.host.showToast(`Senden fehlgeschlagen: ${after.failure}`);
}

/**
 * "Nicht senden": the item goes, and with a message of its own its entry too. An item on its way
 * right now cannot be called back; it is dropped as soon as its send has ended.
 */
export function discardItem(m: Messenger, itemId: string): void {
  const item = m.state.get().outbox.find((i) => i.id === itemId);
  if (!item) return;
  removeItem(m, itemId);
  m.host.outboxFiles.drop(itemId);
  if (isOwnMessageItem(item) && item.entry_id !== null) {
    const entryId = item.entry_id;
    m.updateChat(item.group_id, (list) => (list.some((e) => e.id === entryId) ? list.filter((e) => e.id !== entryId) : list));
  }
  m.host.saveVault();
}

/** The items of one chat entry, for its marks. */
export function itemsOf(outbox: readonly OutboxItem[], groupId: string, entryId: string): OutboxItem[] {
  return outbox.filter((i) => i.group_id === groupId && i.entry_id === entryId);
}

/** Tells the user what became of a send that did not go out at once. */
export function reportOutcome(m: Messenger, failurePrefix: string, result: { outcome: QueuedOutcome; failure: string | null }): void {
  if (result.outcome === 'waiting') m.host.showToast(RELAY_UNREACHABLE_TEXT);
  else if (result.outcome === 'failed') m.host.showToast(`${failurePrefix}: ${result.failure ?? ''}`);
}
