import { coreErrorText } from '../../crypto-core/js';
import type { GroupSummary } from '../crypto/records';
import type { ChatMessage, QueuedPayload } from '../state/records';
import {
  applyDeletion,
  applyEdit,
  chatFileOf,
  markViewOnceOpened,
  ownAuthorship,
  ownSenderRef,
  pinPreview,
  toggleReaction,
} from './chat-entries';
import { disappearingDeadline, newMessageId } from './ids';
import type { Messenger } from './messenger';
import { discardItem, enqueue, isOwnMessageItem, itemsOf, newOutboxItem, reportOutcome } from './outbox';
import { post, sendPayload, SessionEndedError, wireRecord } from './send';

export { assertSessionOf, postOwn, sendPayload, SessionEndedError, type SentPayload } from './send';

export const QUICK_REACTIONS = ['👍', '❤️', '🔥', '😂', '🔒', '👀'] as const;
export const TYPING_SIGNAL_INTERVAL_MS = 3_500;
export { pinPreview, PIN_PREVIEW_CHARS, UNKNOWN_PIN_PREVIEW } from './chat-entries';

const groupOf = (m: Messenger, groupId: string | null): GroupSummary | undefined =>
  groupId === null ? undefined : m.state.get().groups.find((g) => g.group_id === groupId);

/** Runs a user-triggered send; a failure ends in "{prefix}: {error}" and changes nothing local. */
export async function userSend(m: Messenger, failurePrefix: string, work: () => Promise<void>): Promise<boolean> {
  try {
    await work();
    return true;
  } catch (error) {
    if (error instanceof SessionEndedError) return false;
    m.host.showToast(`${failurePrefix}: ${coreErrorText(error)}`);
    return false;
  }
}

/**
 * Queues a user's send in the chat's outbox and lets it run; a send that waits for the relay or
 * was refused is told in a toast. The caller has shown its effect already.
 */
export async function queueSend(m: Messenger, groupId: string, payload: QueuedPayload, label: string, failurePrefix: string) {
  const result = await enqueue(m, newOutboxItem(m, groupId, payload, label));
  reportOutcome(m, failurePrefix, result);
  return result.outcome;
}

/**
 * The composer's submit: an edit while one is in progress, else a new text message. Either shows
 * at once and goes through the chat's outbox, so nothing typed is lost while the relay is away.
 */
export async function sendComposer(m: Messenger): Promise<void> {
  const s = m.state.get();
  const groupId = s.activeGroupId;
  const group = groupOf(m, groupId);
  const profile = s.profile;
  if (!group || !profile || !s.client) return;
  const text = s.composer.text.trim();
  if (text === '' || s.composer.sending) return;
  const own = ownSenderRef(profile);
  const edit = s.composer.editTarget;
  if (edit) {
    const editedAt = m.now();
    m.updateChat(group.group_id, (list) => applyEdit(list, edit.id, text, editedAt, own));
    m.state.update((c) => ({ composer: { ...c.composer, text: c.composer.textBeforeEdit, editTarget: null, textBeforeEdit: '' } }));
    await queueSend(
      m,
      group.group_id,
      { type: 'edit_message', target_id: edit.id, new_text: text, edited_at_ms: editedAt },
      'Signierte Bearbeitung',
      'Senden fehlgeschlagen',
    );
    return;
  }
  const t = m.now();
  const id = newMessageId(t);
  const deadline = disappearingDeadline(group.disappearing_ttl_secs, t);
  const replyTo = s.composer.replyTo?.id ?? null;
  const viewOnce = s.composer.viewOnce;
  m.appendMessage(group.group_id, {
    id,
    group_id: group.group_id,
    kind: 'text',
    ...ownAuthorship(profile),
    timestamp_ms: t,
    epoch: group.epoch,
    text,
    reply_to: replyTo,
    expires_at_ms: deadline,
    view_once: viewOnce,
    view_once_opened: false,
  });
  // Receivers end the typing mark with this message, so the next keystroke may signal again at once.
  m.lastTypingSignal.delete(group.group_id);
  m.state.update((c) => {
    const draftsByGroup = { ...c.draftsByGroup };
    delete draftsByGroup[group.group_id];
    return { draftsByGroup, composer: { ...c.composer, text: '', replyTo: null, viewOnce: false } };
  });
  await queueSend(
    m,
    group.group_id,
    { type: 'text', id, text, timestamp_ms: t, reply_to: replyTo, expires_at_ms: deadline, view_once: viewOnce },
    viewOnce ? 'Einmal-Nachricht' : 'Textnachricht',
    'Senden fehlgeschlagen',
  );
}

/** Toggles the reaction locally and sends it; the same emoji again takes it back everywhere. */
export async function addReaction(m: Messenger, targetId: string, emoji: string): Promise<void> {
  const { activeGroupId: groupId, profile, client } = m.state.get();
  if (!groupId || !profile || !client) return;
  m.updateChat(groupId, (list) => toggleReaction(list, targetId, emoji, profile.inbox_id));
  await queueSend(
    m,
    groupId,
    { type: 'reaction', target_id: targetId, emoji, timestamp_ms: m.now() },
    'Reaktion',
    'Reaktion fehlgeschlagen',
  );
}

/** Deletes an own message for everybody; one that has not gone out yet is simply not sent. */
export async function deleteForEveryone(m: Messenger, targetId: string): Promise<void> {
  const { activeGroupId: groupId, profile, client, outbox } = m.state.get();
  if (!groupId || !profile || !client) return;
  const unsent = itemsOf(outbox, groupId, targetId).find(isOwnMessageItem);
  if (unsent) {
    discardItem(m, unsent.id);
    m.host.showToast(NOT_SENT_TOAST);
    return;
  }
  m.updateChat(groupId, (list) => applyDeletion(list, targetId, ownSenderRef(profile)));
  const outcome = await queueSend(
    m,
    groupId,
    { type: 'delete_message', target_id: targetId, timestamp_ms: m.now() },
    'Signierte Löschung',
    'Löschen fehlgeschlagen',
  );
  if (outcome === 'sent') m.host.showToast('Nachricht signiert für alle gelöscht');
}

export const NOT_SENT_TOAST = 'Nachricht nicht gesendet und entfernt';

/** Pins the entry for everybody in the chat (replacing the old pin), or unpins with null. */
export async function pinMessage(m: Messenger, entry: ChatMessage | null): Promise<void> {
  const { activeGroupId: groupId, client } = m.state.get();
  if (!groupId || !client) return;
  const pinnedAt = m.now();
  const preview = entry ? pinPreview(entry) : '';
  m.setPin(groupId, entry ? { target_id: entry.id, preview, pinned_at_ms: pinnedAt } : null);
  const outcome = await queueSend(
    m,
    groupId,
    { type: 'pin_message', target_id: entry?.id ?? null, preview, pinned_at_ms: pinnedAt },
    entry ? 'Nachricht angepinnt' : 'Pin entfernt',
    'Fehler',
  );
  if (outcome === 'sent') m.host.showToast(entry ? 'Nachricht verschlüsselt angepinnt' : 'Angepinnte Nachricht gelöst');
}

/** Sends the forward source into the target chat as a new ordinary message of the user. */
export async function forwardTo(m: Messenger, targetGroupId: string): Promise<void> {
  const s = m.state.get();
  const source = s.forwardSource;
  const target = groupOf(m, targetGroupId);
  m.state.update({ forwardSource: null });
  if (!s.profile || !source || !target || (source.kind !== 'text' && source.kind !== 'file')) return;
  // A received one-time message is for one look in its viewer; a forwarded copy would be ordinary.
  if (source.view_once && !source.is_self) return;
  const profile = s.profile;
  const t = m.now();
  const id = newMessageId(t);
  const origin = source.forwarded_from ?? source.sender_name;
  const deadline = disappearingDeadline(target.disappearing_ttl_secs, t);
  const base: ChatMessage = {
    id,
    group_id: target.group_id,
    kind: source.kind,
    ...ownAuthorship(profile),
    timestamp_ms: t,
    epoch: 0,
    reply_to: null,
    expires_at_ms: deadline,
    forwarded_from: origin,
    view_once: false,
    view_once_opened: false,
  };
  const ok = await userSend(m, 'Weiterleiten fehlgeschlagen', async () => {
    if (source.kind === 'file' && source.file) {
      const f = source.file;
      const { encrypted } = await sendPayload(
        m,
        target.group_id,
        {
          type: 'file',
          id,
          ...chatFileOf(f),
          expires_at_ms: deadline,
          forwarded_from: origin,
          timestamp_ms: t,
        },
        'Weitergeleitete Datei',
      );
      m.appendMessage(target.group_id, { ...base, epoch: encrypted.mailbox.epoch, file: { ...f } });
    } else {
      const text = source.text ?? '';
      const { encrypted } = await sendPayload(
        m,
        target.group_id,
        { type: 'text', id, text, timestamp_ms: t, reply_to: null, expires_at_ms: deadline, forwarded_from: origin },
        'Weitergeleitete Nachricht',
      );
      m.appendMessage(target.group_id, { ...base, epoch: encrypted.mailbox.epoch, text });
    }
    m.host.saveVault();
  });
  if (ok) m.host.showToast(`An „${target.name}“ verschlüsselt weitergeleitet`);
}

/**
 * Tells the chat's other members how far the user has read, when the highest received time of
 * the open chat rose. Automatic: failures are ignored and nothing is saved.
 */
export function maybeSendReadReceipt(m: Messenger): void {
  const s = m.state.get();
  const groupId = s.activeGroupId;
  const group = groupOf(m, groupId);
  if (!group || !s.client || !s.readReceiptsEnabled || !m.host.platform.isVisible() || group.is_saved_notes) return;
  let highest = 0;
  for (const entry of s.messagesByGroup[group.group_id] ?? []) {
    if (!entry.is_self && entry.kind !== 'system' && entry.timestamp_ms > highest) highest = entry.timestamp_ms;
  }
  if (highest === 0 || highest <= (m.lastReadReceipt.get(group.group_id) ?? 0)) return;
  m.lastReadReceipt.set(group.group_id, highest);
  sendPayload(
    m,
    group.group_id,
    { type: 'read_receipt', up_to_timestamp_ms: highest, timestamp_ms: m.now() },
    'E2EE Lesebestätigung',
  ).catch(() => undefined);
}

/** At most one typing signal per chat every 3.5 s (counted afresh after a message); receivers let it run out by themselves. */
export function sendTypingSignal(m: Messenger, groupId: string): void {
  const s = m.state.get();
  const group = groupOf(m, groupId);
  if (!s.typingIndicatorsEnabled || !group || group.is_saved_notes) return;
  const now = m.now();
  const last = m.lastTypingSignal.get(groupId);
  if (last !== undefined && now - last < TYPING_SIGNAL_INTERVAL_MS) return;
  m.lastTypingSignal.set(groupId, now);
  sendPayload(m, groupId, { type: 'typing', is_typing: true, timestamp_ms: now }, 'Tipp-Signal').catch(() => undefined);
}

/** The one-time viewer was closed: the entry is destroyed locally and the sender is told. */
export async function closeViewOnceViewer(m: Messenger): Promise<void> {
  const viewer = m.state.get().viewOnceViewer;
  m.state.update({ viewOnceViewer: null });
  if (!viewer) return;
  const entry = (m.state.get().messagesByGroup[viewer.groupId] ?? []).find((e) => e.id === viewer.messageId);
  if (!entry || entry.is_self || entry.view_once_opened || !entry.view_once) return;
  m.updateChat(viewer.groupId, (list) => markViewOnceOpened(list, entry.id));
  m.host.saveVault();
  await sendPayload(
    m,
    viewer.groupId,
    { type: 'view_once_opened', target_id: entry.id, opened_at_ms: m.now() },
    'Einmal-Nachricht vernichtet',
  ).catch(() => undefined);
}

/** Opens a received, unopened one-time message in the viewer. */
export function openViewOnce(m: Messenger, groupId: string, entry: ChatMessage): void {
  if (entry.is_self || entry.view_once_opened || !entry.view_once) return;
  m.state.update({ viewOnceViewer: { groupId, messageId: entry.id } });
}

/** Sets (or with null removes) the own picture and shares it with every chat. */
export async function setProfilePicture(m: Messenger, image: string | null): Promise<void> {
  const { profile } = m.state.get();
  if (!profile) return;
  m.state.update((s) => {
    const avatarsByInbox = { ...s.avatarsByInbox };
    if (image) avatarsByInbox[profile.inbox_id] = image;
    else delete avatarsByInbox[profile.inbox_id];
    return { myAvatarDataUrl: image, avatarsByInbox };
  });
  m.host.saveVault();
  for (const group of m.state.get().groups) {
    await sendPayload(
      m,
      group.group_id,
      { type: 'avatar_update', avatar_data_url: image, updated_at_ms: m.now() },
      'Verschlüsseltes Profilbild',
    ).catch(() => undefined);
  }
  m.host.showToast(image ? 'Profilbild lokal komprimiert & verschlüsselt geteilt' : 'Profilbild entfernt');
}

/** The manual cover-traffic dummy of the open chat. */
export async function sendCoverDummy(m: Messenger): Promise<void> {
  const groupId = m.state.get().activeGroupId;
  if (!groupId) return;
  const ok = await userSend(m, 'Fehler', async () => {
    await sendPayload(m, groupId, { type: 'dummy', nonce: newMessageId(m.now()) }, 'Cover-Traffic Dummy');
    m.host.saveVault();
  });
  if (ok) m.host.showToast('512-Byte Cover-Traffic-Dummy verschlüsselt gesendet');
}

/**
 * One automatic dummy into a random chat. Its dedupe key is deliberately not entered: the echo
 * comes back as the client's own message and only saves, like any other item.
 */
export async function sendAutoCoverDummy(m: Messenger): Promise<void> {
  const { client, groups } = m.state.get();
  if (!client || groups.length === 0) return;
  const group = groups[Math.floor(Math.random() * groups.length)]!;
  try {
    const encrypted = client.encryptPayload(group.group_id, { type: 'dummy', nonce: newMessageId(m.now()) });
    await post(m, encrypted.mailbox, encrypted.ciphertext_b64);
    m.setWireView(group.group_id, wireRecord(m, encrypted, 'Auto Cover-Traffic'));
  } catch {
    // Cover traffic is best effort.
  }
}
