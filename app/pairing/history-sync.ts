import type { ApplicationEvent, PayloadOf } from '../crypto/records';
import { coreErrorText } from '../../crypto-core/js';
import { historyRequest, ownDevicesChat } from '../messaging/incoming';
import type { Messenger } from '../messaging/messenger';
import { postOwn, sendPayload } from '../messaging/outgoing';
import { isOwnDevice } from '../messaging/own-device';
import type { ChatMessage, LinkedDevice } from '../state/records';

export const HISTORY_BATCH_SIZE = 60;
export const NO_DEVICE_TEXT = 'Noch kein Zweitgerät gekoppelt – kopple erst Handy & PC per QR-Code.';
export const NO_OWN_CHAT_TEXT =
  'Aufhol-Sync läuft nur über den Notiz-Chat deiner Geräte: öffne einmal „Notizen“, damit deine Geräte ihn teilen.';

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

/** The linked device that sent an event, matched as the sender check matches it. */
function senderDevice(m: Messenger, event: ApplicationEvent): LinkedDevice | undefined {
  const fingerprint = event.sender_safety_fingerprint;
  return m.state
    .get()
    .linkedDevices.find((d) => (d.safety_fingerprint && fingerprint ? d.safety_fingerprint === fingerprint : d.inbox_id === event.sender.inbox_id));
}

/**
 * Handles a catch-up payload; returns whether the vault is to be saved. Catch-up travels only in
 * the chat of the user's own devices: a request or batch in a chat with anybody else is ignored,
 * so no other member learns of the devices or reads what was said before they came.
 */
export function handleHistorySync(
  m: Messenger,
  groupId: string,
  event: ApplicationEvent,
  payload: PayloadOf<'history_sync_request' | 'history_sync_batch'>,
): boolean {
  if (!fromSiblingDevice(m, event) || !event.group.is_saved_notes) return false;
  const device = senderDevice(m, event);
  if (!device) return false;
  if (payload.type === 'history_sync_request') {
    void answerRequest(m, groupId, payload.request_id, event, device);
    return false;
  }
  let incoming: unknown;
  try {
    incoming = JSON.parse(payload.messages_json);
  } catch {
    return false;
  }
  if (!Array.isArray(incoming)) return false;
  const before = m.state.get().messagesByGroup;
  const own = m.own();
  const held = new Set(m.state.get().groups.map((g) => g.group_id));
  const byChat = new Map<string, unknown[]>();
  for (const entry of incoming as Partial<ChatMessage>[]) {
    // Only chats this device is in, and nothing from before the two devices were linked.
    if (typeof entry?.group_id !== 'string' || !held.has(entry.group_id) || (entry.timestamp_ms ?? 0) < device.linked_at_ms) continue;
    byChat.set(entry.group_id, [...(byChat.get(entry.group_id) ?? []), entry]);
  }
  for (const [chat, entries] of byChat) {
    m.updateChat(chat, (list) =>
      mergeHistory(list, chat, entries, (e) => isOwnDevice(own, { inboxId: e.sender_inbox_id, fingerprint: e.sender_fingerprint })),
    );
  }
  return m.state.get().messagesByGroup !== before;
}

/** One batch per chat the asking device is in, each with what was said since the two were linked. */
async function answerRequest(m: Messenger, ownChat: string, requestId: string, event: ApplicationEvent, device: LinkedDevice): Promise<void> {
  if (answeredRequests.has(requestId)) return;
  answeredRequests.add(requestId);
  const { client, messagesByGroup, groups } = m.state.get();
  if (!client) return;
  const fingerprint = event.sender_safety_fingerprint;
  for (const group of groups) {
    if (!group.members.some((member) => (fingerprint ? member.safety_fingerprint === fingerprint : member.inbox_id === event.sender.inbox_id)))
      continue;
    const batch = historyBatchOf((messagesByGroup[group.group_id] ?? []).filter((e) => e.timestamp_ms >= device.linked_at_ms));
    if (batch.length === 0) continue;
    try {
      const encrypted = client.encryptPayload(ownChat, {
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
}

/** Asks the other devices, in the chat of the user's devices alone, for what every chat missed. */
export async function startCatchUp(m: Messenger): Promise<void> {
  const { linkedDevices, groups } = m.state.get();
  if (linkedDevices.length === 0) {
    m.host.showToast(NO_DEVICE_TEXT);
    return;
  }
  const own = ownDevicesChat(groups);
  if (!own) {
    m.host.showToast(NO_OWN_CHAT_TEXT);
    return;
  }
  try {
    await sendPayload(m, own.group_id, historyRequest(m.now(), 0), 'Aufhol-Sync Anfrage');
  } catch (error) {
    m.host.showToast(`Aufhol-Sync fehlgeschlagen: ${coreErrorText(error)}`);
    return;
  }
  m.host.showToast(
    `Aufhol-Sync an deine verknüpften Geräte gesendet (${groups.length} Chats). Verpasste Nachrichten werden nachgeladen, sobald das andere Gerät online ist.`,
  );
}
