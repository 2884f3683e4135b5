import type { ApplicationEvent, PayloadOf } from '../crypto/records';
import { historyRequest } from '../messaging/incoming';
import type { Messenger } from '../messaging/messenger';
import { postOwn, sendPayload } from '../messaging/outgoing';
import { isOwnDevice } from '../messaging/own-device';
import type { ChatMessage } from '../state/records';

export const HISTORY_BATCH_SIZE = 60;
export const NO_DEVICE_TEXT = 'Noch kein Zweitgerät gekoppelt – kopple erst Handy & PC per QR-Code.';

/** Requests answered in this run: several deliveries of one request get one answer. */
const answeredRequests = new Set<string>();

/** A sender that is another device of the user, judged by its bound key, never by its id alone. */
function fromSiblingDevice(m: Messenger, event: ApplicationEvent): boolean {
  const own = m.own();
  const fingerprint = event.sender_safety_fingerprint;
  if (fingerprint && fingerprint === own.profile?.safety_fingerprint) return false;
  return isOwnDevice(own, {
    inboxId: event.sender.inbox_id,
    fingerprint,
    identityBound: event.sender_identity_bound,
    identityConflict: event.sender_identity_conflict,
  });
}

/** The entries a catch-up answer carries: the chat's last 60 without system and view-once entries. */
export function historyBatchOf(list: ChatMessage[]): ChatMessage[] {
  return list.filter((e) => e.kind !== 'system' && !e.view_once).slice(-HISTORY_BATCH_SIZE);
}

/**
 * The chat after a batch: entries it lacks by id are added with this chat's id and their own
 * authorship recomputed, and the whole list is ordered by time. Returns the list unchanged
 * when nothing was new.
 */
export function mergeHistory(list: ChatMessage[], groupId: string, incoming: unknown, isSelf: (e: ChatMessage) => boolean): ChatMessage[] {
  if (!Array.isArray(incoming)) return list;
  const ids = new Set(list.map((e) => e.id));
  const added: ChatMessage[] = [];
  for (const raw of incoming as ChatMessage[]) {
    if (typeof raw !== 'object' || raw === null || typeof raw.id !== 'string' || raw.id === '' || ids.has(raw.id) || raw.view_once)
      continue;
    ids.add(raw.id);
    const entry = { ...raw, group_id: groupId };
    added.push({ ...entry, is_self: entry.kind !== 'system' && isSelf(entry) });
  }
  if (added.length === 0) return list;
  return [...list, ...added].sort((a, b) => a.timestamp_ms - b.timestamp_ms);
}

/** Handles a catch-up payload of a chat; returns whether the vault is to be saved. */
export function handleHistorySync(
  m: Messenger,
  groupId: string,
  event: ApplicationEvent,
  payload: PayloadOf<'history_sync_request' | 'history_sync_batch'>,
): boolean {
  if (!fromSiblingDevice(m, event)) return false;
  if (payload.type === 'history_sync_request') {
    void answerRequest(m, groupId, payload.request_id);
    return false;
  }
  let incoming: unknown;
  try {
    incoming = JSON.parse(payload.messages_json);
  } catch {
    return false;
  }
  const before = m.state.get().messagesByGroup[groupId];
  const own = m.own();
  m.updateChat(groupId, (list) =>
    mergeHistory(list, groupId, incoming, (e) => isOwnDevice(own, { inboxId: e.sender_inbox_id, fingerprint: e.sender_fingerprint })),
  );
  return m.state.get().messagesByGroup[groupId] !== before;
}

async function answerRequest(m: Messenger, groupId: string, requestId: string): Promise<void> {
  if (answeredRequests.has(requestId)) return;
  answeredRequests.add(requestId);
  const { client, messagesByGroup } = m.state.get();
  const batch = historyBatchOf(messagesByGroup[groupId] ?? []);
  if (!client || batch.length === 0) return;
  try {
    const encrypted = client.encryptPayload(groupId, {
      type: 'history_sync_batch',
      request_id: requestId,
      messages_json: JSON.stringify(batch),
      timestamp_ms: m.now(),
    });
    await postOwn(m, encrypted.mailbox, encrypted.ciphertext_b64);
  } catch (error) {
    m.host.platform.log('Catch-up answer not sent:', error);
  }
}

/** Asks the other devices for what each chat missed since its newest stored message. */
export async function startCatchUp(m: Messenger): Promise<void> {
  const { linkedDevices, groups, messagesByGroup } = m.state.get();
  if (linkedDevices.length === 0) {
    m.host.showToast(NO_DEVICE_TEXT);
    return;
  }
  let sent = 0;
  for (const group of groups) {
    const newest = Math.max(0, ...(messagesByGroup[group.group_id] ?? []).map((e) => e.timestamp_ms));
    try {
      await sendPayload(m, group.group_id, historyRequest(m.now(), newest), 'Aufhol-Sync Anfrage');
      sent++;
    } catch {
      // A chat whose request did not go out is asked again next time.
    }
  }
  m.host.showToast(
    `Aufhol-Sync an deine verknüpften Geräte gesendet (${sent} Chats). Verpasste Nachrichten werden nachgeladen, sobald das andere Gerät online ist.`,
  );
}
