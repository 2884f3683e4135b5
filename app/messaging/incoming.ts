import { isRefusal } from '../../relay/rest-client';
import type { RelayEnvelope } from '../../relay/types';
import type { ApplicationEvent, EpochChangedEvent, GroupSummary, PayloadOf } from '../crypto/records';
import type { ChatMessage } from '../state/records';
import { applyDeletion, applyEdit, chatFileOf, markViewOnceOpened, systemEntry, toggleReaction, type SenderRef } from './chat-entries';
import { isImageDataUrl } from './contacts';
import { timerLabel } from './format';
import { mailboxDedupeKey, randomBase36, reactionStamp, sentTime, shortId, welcomeDedupeKey } from './ids';
import { ciphertextPreview, type Messenger } from './messenger';
import { isOwnDevice, ownInboxIds } from './own-device';
import { pinPreview, UNKNOWN_PIN_PREVIEW } from './outgoing';
import { plainEvent, plainText } from './plain-text';
import { applyPollPayload } from '../polls/operations';
import { unexpired } from '../state/vault-content';

export const TYPING_VISIBLE_MS = 5_500;
export const HISTORY_REQUEST_INTERVAL_MS = 25_000;
/** How long a fetched backlog is handled before the screen gets a turn. */
export const BATCH_SLICE_MS = 40;
export const IMPOSTOR_WELCOME_WARNING =
  'Sicherheitswarnung: Eine Einladung wurde abgelehnt – ein Mitglied gibt eine Kontakt-ID an, die nicht zu seinem Schlüssel passt.';
/** How the crypto core words a message under our leaf that this client did not send. */
const FOREIGN_OWN_LEAF_CORE_TEXT = 'message names our own leaf but was not sent by us';
/** How the crypto core words the refusal of a member whose key does not prove its inbox id. */
const UNBOUND_MEMBER_CORE_TEXT = "a member's inbox id is not bound to its key";
export const REMOVED_SELF_TEXT = 'Du wurdest aus dieser Gruppe entfernt. Schlüssel & Mailbox wurden rotiert.';

/** Fetches everything the relay holds for the own inbox and every group, and handles it in order. */
export async function syncAll(m: Messenger, allowHistoryRequest: boolean): Promise<void> {
  const { host } = m;
  const { relay } = host;
  const start = m.state.get();
  const client = start.client;
  const profile = start.profile;
  if (!client || !profile) return;
  const stillOpen = () => m.state.get().client === client;
  try {
    const groupsBefore = host.refreshGroups();
    try {
      for (const envelope of await relay.fetchWelcomes(profile.inbox_id, profile.inbox_auth, 0)) {
        if (!stillOpen()) return;
        await handleWelcome(m, envelope);
      }
    } catch (error) {
      // The next trigger fetches again; a refused own inbox is shown until upkeep gets through.
      if (isRefusal(error) && stillOpen()) m.state.update({ inboxRefused: true });
    }
    if (!stillOpen()) return;
    // Every welcome handled above refreshed the list already.
    const groups = m.state.get().groups;
    for (const group of groups) {
      await fetchAndHandle(m, group.mailbox.mailbox_id, group.mailbox.auth_token);
      if (!stillOpen()) return;
    }
    // Join requests wait in the mailboxes of the open invite links.
    for (const invite of m.state.get().activeInvites) {
      if (invite.remaining_uses <= 0) continue;
      await fetchAndHandle(m, invite.ticket.mailbox_id, invite.ticket.mailbox_auth);
      if (!stillOpen()) return;
    }
    // Guest chats live only in their mailboxes: after a lock they come back from there.
    for (const guest of unexpired(m.state.get().guestSessions, m.now())) {
      const mailboxes = guest.room ? [guest, guest.room] : [guest];
      for (const { mailbox_id, auth_token } of mailboxes) {
        m.state.get().liveChannel?.subscribeMailbox(mailbox_id, auth_token);
        await fetchAndHandle(m, mailbox_id, auth_token);
        if (!stillOpen()) return;
      }
    }
    if (allowHistoryRequest && groupsBefore.length > 0) await requestHistory(m);
  } catch (error) {
    // Sync is automatic work: it never shows errors, but a broken listing is worth a trace.
    host.platform.log('Sync error:', error);
  }
}

/** Fetches one mailbox from the start and handles its items one after the other; failures skip it. */
function fetchAndHandle(m: Messenger, mailboxId: string, auth: string): Promise<void> {
  return m.inOrder(mailboxId, async () => {
    let envelopes: RelayEnvelope[];
    try {
      envelopes = await m.host.relay.fetchMailbox(mailboxId, auth, m.fetchCursor(mailboxId));
    } catch {
      return;
    }
    await m.host.holdingSaves(async () => {
      let sliceStart = m.now();
      for (const envelope of envelopes) {
        await handleInTurn(m, mailboxId, envelope);
        // An item left for later (its mailbox not mapped yet) is fetched again next time.
        if (m.state.get().processedEnvelopes.has(mailboxDedupeKey(mailboxId, envelope.timestamp_ms, envelope.ciphertext))) {
          m.advanceFetchCursor(mailboxId, envelope.seq);
        }
        // A long backlog gives the screen a turn now and then, so the window stays responsive.
        if (m.now() - sliceStart >= BATCH_SLICE_MS) {
          await new Promise<void>((resolve) => m.host.timers.setTimeout(resolve, 0));
          sliceStart = m.now();
        }
      }
    });
  });
}

/**
 * Asks the user's other devices for history, at most every 25 s, when there are any. The request
 * goes to the chat of the user's own devices alone: in any other chat every member would learn of
 * it, and the answers would reach people who were never meant to read them.
 */
async function requestHistory(m: Messenger): Promise<void> {
  const s = m.state.get();
  const now = m.now();
  const own = ownDevicesChat(s.groups);
  if (!own || !s.client || s.linkedDevices.length === 0 || now - s.lastHistoryRequestTime <= HISTORY_REQUEST_INTERVAL_MS) return;
  m.state.update({ lastHistoryRequestTime: now });
  try {
    const t = m.now();
    const encrypted = s.client.encryptPayload(own.group_id, historyRequest(t, 0));
    const { mailbox_id, auth_token } = encrypted.mailbox;
    const answer = await m.host.relay.sendToMailbox(mailbox_id, auth_token, encrypted.ciphertext_b64);
    m.state.get().processedEnvelopes.add(mailboxDedupeKey(mailbox_id, answer.timestamp_ms, encrypted.ciphertext_b64));
  } catch {
    // A request that did not go out is simply not answered.
  }
}

/** The chat whose members are the user's devices alone, when another device is in it: where catch-up travels. */
export function ownDevicesChat(groups: GroupSummary[]): GroupSummary | undefined {
  return groups.find((g) => g.is_saved_notes && g.members.length > 1);
}

/** A catch-up request for the messages since `sinceMs`, with an id of its own. */
export function historyRequest(t: number, sinceMs: number): PayloadOf<'history_sync_request'> {
  return { type: 'history_sync_request', request_id: `sync-${t}-${randomBase36()}`, since_ms: sinceMs, timestamp_ms: t };
}

/**
 * Joins the group a welcome invites to, then picks up what its mailbox already holds. A welcome
 * is taken in hand once per vault: the relay hands out every welcome again at each sync, and one
 * handled again after a restart would put a group back to the epoch it was welcomed at.
 */
export async function handleWelcome(m: Messenger, envelope: RelayEnvelope): Promise<void> {
  const { host } = m;
  const { client, processedEnvelopes, handledWelcomes } = m.state.get();
  if (!client) return;
  const key = welcomeDedupeKey(envelope);
  if (processedEnvelopes.has(key) || handledWelcomes.includes(key)) return;
  processedEnvelopes.add(key);
  m.noteSeq(envelope.seq, { welcomeKey: key });
  try {
    const joined = client.joinFromWelcome(envelope.ciphertext);
    host.refreshGroups();
    m.appendMessage(
      joined.group_id,
      systemEntry(
        joined.group_id,
        `sys-join-${envelope.timestamp_ms}-${envelope.seq}`,
        joined.epoch,
        envelope.timestamp_ms,
        `Über verschlüsseltes MLS-Welcome beigetreten (Epoche #${joined.epoch})`,
      ),
    );
    host.saveVault();
    void host.ensureKeyPackages(client);
    // The chat's name comes with its metadata, which waits in the mailbox.
    await fetchAndHandle(m, joined.mailbox.mailbox_id, joined.mailbox.auth_token);
    const name = m.state.get().groups.find((g) => g.group_id === joined.group_id)?.name ?? joined.name;
    host.showToast(`Neuer verschlüsselter Chat: ${name}`);
    await host.addLinkedDevicesToGroup(joined.group_id);
  } catch (error) {
    // A refused welcome (say, for a group we already hold) stays remembered and the chats stay as they are.
    host.platform.log('Welcome processing error:', error);
    // One refusal is the user's business: somebody tried to pass for another person.
    if (String(error).includes(UNBOUND_MEMBER_CORE_TEXT)) host.showToast(IMPOSTOR_WELCOME_WARNING);
    host.saveVault();
  }
}

/**
 * Tells a group the user's name. Credentials carry none, so the members know it only from this.
 * It is told whenever a metadata message shows that its sender does not know it: on joining, and
 * when an earlier telling went to an epoch the others had left already.
 */
async function tellOwnName(m: Messenger, groupId: string): Promise<void> {
  const { client, profile } = m.state.get();
  if (!client || !profile) return;
  try {
    const encrypted = client.encryptPayload(groupId, { type: 'member_name', display_name: profile.display_name, timestamp_ms: m.now() });
    const { mailbox_id, auth_token } = encrypted.mailbox;
    const answer = await m.host.relay.sendToMailbox(mailbox_id, auth_token, encrypted.ciphertext_b64);
    m.state.get().processedEnvelopes.add(mailboxDedupeKey(mailbox_id, answer.timestamp_ms, encrypted.ciphertext_b64));
  } catch (error) {
    m.host.platform.log('Name announcement error:', error);
  }
}

/** Handles one pushed item of a subscribed mailbox, in turn with the fetches of that mailbox. */
export function handleMailboxEnvelope(m: Messenger, mailboxId: string, envelope: RelayEnvelope): Promise<void> {
  return m.inOrder(mailboxId, () => handleInTurn(m, mailboxId, envelope));
}

/**
 * Handles one item; a malformed one (its ciphertext not text, say) is logged and the items after it
 * still run. Only for work that already holds the mailbox's turn (`inOrder`).
 */
export async function handleInTurn(m: Messenger, mailboxId: string, envelope: RelayEnvelope): Promise<void> {
  try {
    await handleItem(m, mailboxId, envelope);
  } catch (error) {
    m.host.platform.log('Mailbox item error:', error);
  }
}

/**
 * Handles one item of a subscribed group mailbox. Its dedupe key is entered before anything
 * asynchronous happens, so a push and a poll that both carry it handle it once.
 */
async function handleItem(m: Messenger, mailboxId: string, envelope: RelayEnvelope): Promise<void> {
  const { host } = m;
  const { client, processedEnvelopes, mailboxMap, inviteMailboxMap } = m.state.get();
  if (!client) return;
  const key = mailboxDedupeKey(mailboxId, envelope.timestamp_ms, envelope.ciphertext);
  if (processedEnvelopes.has(key)) return;
  const guest = unexpired(m.state.get().guestSessions, m.now()).find((g) => g.mailbox_id === mailboxId || g.room?.mailbox_id === mailboxId);
  const invite = inviteMailboxMap[mailboxId];
  const groupId = mailboxMap[mailboxId];
  // Not (or no longer) mapped: left unmarked, so it is handled if it becomes mapped later.
  if (!guest && !invite && groupId === undefined) return;
  processedEnvelopes.add(key);
  m.noteSeq(envelope.seq, { mailboxId });
  if (guest) {
    await host.handleGuestEnvelope(guest, mailboxId, envelope);
    return;
  }
  if (invite) {
    await host.handleInviteRequest(mailboxId, invite, envelope);
    return;
  }
  if (groupId === undefined) return;
  try {
    const event = client.processIncoming(groupId, envelope.ciphertext);
    switch (event.event) {
      case 'own_echo':
      case 'proposal_stored':
        host.saveVault();
        return;
      case 'epoch_changed':
        await applyEpochChange(m, groupId, mailboxId, envelope, event);
        return;
      case 'application':
        host.takeGroup(event.group);
        m.setWireView(groupId, {
          direction: 'empfangen',
          label: event.payload.type === 'dummy' ? 'Cover-Traffic Dummy' : 'MLS PrivateMessage',
          timestamp_ms: envelope.timestamp_ms,
          mailbox_id: mailboxId,
          epoch: event.epoch,
          ciphertext_bytes: event.ciphertext_bytes,
          ciphertext_preview: ciphertextPreview(envelope.ciphertext),
        });
        if (event.payload.type === 'call_signal' && event.sender.inbox_id !== m.state.get().profile?.inbox_id) {
          const name = plainText(event.sender.display_name);
          await host.handleCallSignal(groupId, event.sender.inbox_id, name, event.group.safety_number, event.payload);
        }
        if (applyPayload(m, groupId, event, envelope)) host.saveVault();
        return;
    }
  } catch (error) {
    host.platform.log('Could not process MLS packet:', error);
    // Our own leaf in something we did not send, posted while this session runs: another copy of
    // this vault is at work (a backup restored elsewhere). The two would lose each other's messages.
    if (String(error).includes(FOREIGN_OWN_LEAF_CORE_TEXT) && envelope.timestamp_ms > m.connectedAtMs) {
      m.state.update({ copyElsewhere: true });
    }
  }
}

async function applyEpochChange(m: Messenger, groupId: string, mailboxId: string, envelope: RelayEnvelope, event: EpochChangedEvent) {
  const { host } = m;
  m.state.get().liveChannel?.unsubscribeMailbox(event.old_mailbox_id);
  const epoch = event.new_mailbox.epoch;
  m.setWireView(groupId, {
    direction: 'empfangen',
    label: 'MLS Commit',
    timestamp_ms: envelope.timestamp_ms,
    mailbox_id: mailboxId,
    epoch,
    ciphertext_bytes: Math.floor((envelope.ciphertext.length * 3) / 4),
    ciphertext_preview: ciphertextPreview(envelope.ciphertext),
  });
  const text = event.removed_self
    ? REMOVED_SELF_TEXT
    : `MLS-Epoche auf #${epoch} rotiert – neue blinde Mailbox aktiv (${shortId(event.new_mailbox.mailbox_id)})`;
  m.appendMessage(groupId, systemEntry(groupId, `sys-epoch-${envelope.seq}`, epoch, envelope.timestamp_ms, text));
  host.saveVault();
  // A group the user was removed from may no longer list; the entry above must stand regardless.
  host.refreshGroups();
  if (!event.removed_self) await fetchAndHandle(m, event.new_mailbox.mailbox_id, event.new_mailbox.auth_token);
}

/** The payload table: applies one received payload; returns whether the vault is to be saved. */
export function applyPayload(m: Messenger, groupId: string, received: ApplicationEvent, envelope: RelayEnvelope): boolean {
  const event = plainEvent(received);
  const { payload, sender } = event;
  const senderRef: SenderRef = {
    inboxId: sender.inbox_id,
    fingerprint: event.sender_safety_fingerprint || null,
    conflict: event.sender_identity_conflict,
  };
  const fromOwnInbox = () => ownInboxIds(m.own()).has(sender.inbox_id);
  // A sender whose inbox id is not bound to its key, or who shows another key than before, could
  // wear anyone's id: it may not change what others see of that id or their reactions.
  const speaksForItsId = event.sender_identity_bound && !event.sender_identity_conflict;
  switch (payload.type) {
    case 'group_metadata': {
      const ownInbox = m.state.get().profile?.inbox_id;
      if (!payload.member_names?.some((n) => n.inbox_id === ownInbox)) void tellOwnName(m, groupId);
      const ttl = event.group.disappearing_ttl_secs;
      const timer = ` · Auto-Burn: ${ttl > 0 ? timerLabel(ttl) : 'Aus'}`;
      m.appendMessage(
        groupId,
        systemEntry(
          groupId,
          `sys-meta-${envelope.seq}`,
          event.epoch,
          envelope.timestamp_ms,
          `Verschlüsselte Gruppen-Einstellungen aktualisiert („${event.group.name}“${timer})`,
          {
            inboxId: sender.inbox_id,
            name: sender.display_name,
          },
        ),
      );
      return true;
    }
    case 'reaction':
      if (!speaksForItsId) return false;
      // A toggle: one sent again (its first post stored, the answer lost) must not take itself back.
      if (!m.takeReactionOnce(reactionStamp(groupId, sender.inbox_id, payload))) return false;
      m.updateChat(groupId, (list) => toggleReaction(list, payload.target_id, payload.emoji, sender.inbox_id));
      return true;
    case 'delete_message':
      m.updateChat(groupId, (list) => applyDeletion(list, payload.target_id, senderRef));
      return true;
    case 'edit_message':
      m.updateChat(groupId, (list) => applyEdit(list, payload.target_id, payload.new_text, payload.edited_at_ms, senderRef));
      return true;
    case 'pin_message': {
      // The pin bar shows the pinned message as this device holds it: the preview a member sends
      // along could say anything, in the words of whoever wrote the message pinned.
      const targetId = payload.target_id;
      const target = targetId ? (m.state.get().messagesByGroup[groupId] ?? []).find((e) => e.id === targetId) : undefined;
      const preview = target ? pinPreview(target) : UNKNOWN_PIN_PREVIEW;
      m.setPin(groupId, targetId ? { target_id: targetId, preview, pinned_at_ms: payload.pinned_at_ms } : null);
      return true;
    }
    case 'read_receipt':
      if (fromOwnInbox()) return true;
      m.state.update((s) =>
        payload.up_to_timestamp_ms > (s.readWatermarks[groupId] ?? 0)
          ? { readWatermarks: { ...s.readWatermarks, [groupId]: payload.up_to_timestamp_ms } }
          : {},
      );
      return true;
    case 'typing':
      // A signal fetched long after it was posted (a backlog after reconnecting) is over already.
      if (!fromOwnInbox() && envelope.timestamp_ms + TYPING_VISIBLE_MS > m.now()) {
        applyTyping(m, groupId, sender.inbox_id, sender.display_name, payload.is_typing);
      }
      return false;
    case 'avatar_update':
      if (!speaksForItsId) return false;
      m.state.update((s) => {
        const avatarsByInbox = { ...s.avatarsByInbox };
        if (isImageDataUrl(payload.avatar_data_url)) avatarsByInbox[sender.inbox_id] = payload.avatar_data_url;
        else delete avatarsByInbox[sender.inbox_id];
        return { avatarsByInbox };
      });
      return true;
    case 'member_name':
      // The core took the name; the summary the event brought shows it already.
      return true;
    case 'view_once_opened':
      m.updateChat(groupId, (list) => markViewOnceOpened(list, payload.target_id));
      return true;
    case 'history_sync_request':
    case 'history_sync_batch':
      return m.host.handleHistorySync(groupId, event, payload);
    case 'poll_create':
    case 'poll_vote':
    case 'checklist_create':
    case 'checklist_toggle':
    case 'checklist_add_item':
      applyPollPayload(m, groupId, event, payload, envelope.timestamp_ms);
      return true;
    case 'text':
    case 'file':
      // The message is what was being typed: its mark ends now, not when the signal runs out.
      applyTyping(m, groupId, sender.inbox_id, sender.display_name, false);
      if (payload.expires_at_ms != null && payload.expires_at_ms <= m.now()) return true;
      m.appendMessage(groupId, receivedEntry(m, groupId, event, envelope, payload));
      return true;
    default:
      return true;
  }
}

function applyTyping(m: Messenger, groupId: string, inboxId: string, name: string, isTyping: boolean): void {
  m.state.update((s) => {
    const entries = { ...(s.typing[groupId] ?? {}) };
    if (isTyping) entries[inboxId] = { name, untilMs: m.now() + TYPING_VISIBLE_MS };
    else delete entries[inboxId];
    const typing = { ...s.typing };
    if (Object.keys(entries).length > 0) typing[groupId] = entries;
    else delete typing[groupId];
    return { typing };
  });
}

function receivedEntry(
  m: Messenger,
  groupId: string,
  event: ApplicationEvent,
  envelope: RelayEnvelope,
  payload: PayloadOf<'text'> | PayloadOf<'file'>,
): ChatMessage {
  const entry: ChatMessage = {
    id: payload.id,
    group_id: groupId,
    kind: payload.type,
    sender_inbox_id: event.sender.inbox_id,
    sender_fingerprint: event.sender_safety_fingerprint,
    sender_name: event.sender.display_name,
    is_self: isOwnDevice(m.own(), {
      inboxId: event.sender.inbox_id,
      fingerprint: event.sender_safety_fingerprint,
      identityBound: event.sender_identity_bound,
      identityConflict: event.sender_identity_conflict,
    }),
    timestamp_ms: sentTime(payload.timestamp_ms, envelope.timestamp_ms),
    epoch: event.epoch,
    reply_to: null,
    expires_at_ms: payload.expires_at_ms ?? null,
    view_once: payload.view_once ?? false,
    view_once_opened: false,
  };
  if (payload.forwarded_from) entry.forwarded_from = payload.forwarded_from;
  if (payload.type === 'text') {
    entry.text = payload.text;
    entry.reply_to = payload.reply_to ?? null;
  } else {
    entry.file = chatFileOf(payload);
  }
  return entry;
}
