import { coreErrorText, decryptFile, generateInviteTicket, sealInvitePayload } from '../../crypto-core/js';
import type { RelayEnvelope } from '../../relay/types';
import type { FileCipher } from '../crypto/crypto-core';
import type { GroupsHost } from '../groups/host';
import type { GuestFile, GuestMessage, GuestSession } from '../state/records';
import { unexpired } from '../state/vault-content';
import { closingNoticeId, createGuestSession, hostTextId, openGuestRecord } from './links';

/** What the host side of guest chats needs of the open session; the session provides it. */
export type GuestHost = Pick<
  GroupsHost,
  'messenger' | 'relay' | 'invites' | 'timers' | 'platform' | 'linkOrigin' | 'saveVault' | 'showToast' | 'copyToClipboard'
> & { readonly files: FileCipher };

export const GUEST_LINK_COPIED = 'Einmal-Gastlink kopiert! Dein Gegenüber kann direkt im Browser E2EE chatten – ohne App.';

/** The guest sessions still running; expired ones are neither listed, synced nor saved. */
export function liveGuestSessions(h: Pick<GuestHost, 'messenger'>): GuestSession[] {
  return unexpired(h.messenger.state.get().guestSessions, h.messenger.now());
}

const hostName = (h: GuestHost, empty: string) => h.messenger.state.get().profile?.display_name || empty;

/** Adds a record to a session's chat unless one with its id is there; returns whether it was added. */
function addGuestMessage(h: GuestHost, sessionId: string, record: GuestMessage): boolean {
  const present = (h.messenger.state.get().guestMessages[sessionId] ?? []).some((m) => m.id === record.id);
  if (present) return false;
  h.messenger.state.update((s) => ({ guestMessages: { ...s.guestMessages, [sessionId]: [...(s.guestMessages[sessionId] ?? []), record] } }));
  return true;
}

/**
 * The relay binds a mailbox to the token of its first post. Posting right away, a payload sealed
 * under a throwaway key that opens for nobody, binds it to the link's token before the link leaves,
 * so a guest who finds no mailbox knows the room is gone rather than not yet written to.
 */
async function claimMailbox(h: GuestHost, session: GuestSession): Promise<void> {
  const throwaway = generateInviteTicket(h.invites).sym_key_hex;
  try {
    await h.relay.sendToMailbox(session.mailbox_id, session.auth_token, sealInvitePayload(h.invites, throwaway, {}));
  } catch {
    // The guest's first post binds it just as well.
  }
}

/** "Gastlink erzeugen & kopieren": a new session, listed first; its chat opens. Returns whether it was made. */
export async function createGuestLink(h: GuestHost, hours: number, label: string): Promise<boolean> {
  const { profile, liveChannel } = h.messenger.state.get();
  if (!profile) return false;
  const session = createGuestSession(h.invites, h.linkOrigin(), profile.display_name, hours, label, h.messenger.now());
  h.messenger.state.update((s) => ({ guestSessions: [session, ...unexpired(s.guestSessions, session.created_at_ms)] }));
  liveChannel?.subscribeMailbox(session.mailbox_id, session.auth_token);
  h.saveVault();
  await claimMailbox(h, session);
  h.messenger.state.update({ openDialog: null, guestChatId: session.id });
  if (await h.copyToClipboard(session.share_url, `guest-${session.id}`)) h.showToast(GUEST_LINK_COPIED);
  return true;
}

/** A guest session's mailbox delivered an item (already marked as handled by the caller). */
export function receiveGuestEnvelope(h: GuestHost, session: GuestSession, envelope: RelayEnvelope): void {
  const record = openGuestRecord(h.invites, session.sym_key_hex, envelope.ciphertext);
  if (!record || record.kind === 'close') return;
  if (!addGuestMessage(h, session.id, record) || record.sender_role !== 'guest') return;
  if (h.messenger.state.get().soundEnabled) h.platform.playMessageTone();
  h.showToast(`Gast-Chat „${session.label}“: Neue Nachricht von ${record.sender_name}`);
}

/** The host's answer in the open guest chat; it stays listed even when the post fails. Returns whether it was listed. */
export async function replyToGuest(h: GuestHost, sessionId: string, text: string): Promise<boolean> {
  const session = h.messenger.state.get().guestSessions.find((s) => s.id === sessionId);
  const trimmed = text.trim();
  if (!session || !h.messenger.state.get().profile || trimmed === '') return false;
  const now = h.messenger.now();
  const record: GuestMessage = {
    id: hostTextId(now),
    sender_role: 'host',
    sender_name: hostName(h, ''),
    kind: 'text',
    text: trimmed,
    timestamp_ms: now,
  };
  try {
    const payload = sealInvitePayload(h.invites, session.sym_key_hex, record);
    addGuestMessage(h, session.id, record);
    await h.relay.sendToMailbox(session.mailbox_id, session.auth_token, payload);
  } catch (error) {
    h.showToast(`Gast-Nachricht fehlgeschlagen: ${coreErrorText(error)}`);
  }
  return true;
}

/** "Beenden & vernichten": tells an open guest page to stop, then forgets the session. */
export async function closeGuestSession(h: GuestHost, sessionId: string): Promise<void> {
  const session = h.messenger.state.get().guestSessions.find((s) => s.id === sessionId);
  if (!session) return;
  const notice: GuestMessage = {
    id: closingNoticeId(h.messenger.now()),
    sender_role: 'host',
    sender_name: hostName(h, 'Host'),
    kind: 'close',
    timestamp_ms: h.messenger.now(),
  };
  try {
    await h.relay.sendToMailbox(session.mailbox_id, session.auth_token, sealInvitePayload(h.invites, session.sym_key_hex, notice));
  } catch {
    // The session goes anyway; the guest's page stops at its link's expiry.
  }
  h.messenger.state.get().liveChannel?.unsubscribeMailbox(session.mailbox_id);
  h.messenger.state.update((s) => {
    const guestMessages = { ...s.guestMessages };
    delete guestMessages[session.id];
    return {
      guestSessions: s.guestSessions.filter((g) => g.id !== session.id),
      guestMessages,
      guestChatId: s.guestChatId === session.id ? null : s.guestChatId,
    };
  });
  h.saveVault();
  h.showToast(`Gast-Chat „${session.label}“ beendet & lokal vernichtet`);
}

/** Downloads a guest-chat file and accepts it only when its AEAD tag and SHA-256 digest match. */
export async function fetchGuestFile(deps: { relay: GuestHost['relay']; files: FileCipher }, file: GuestFile): Promise<Uint8Array> {
  const ciphertext = await deps.relay.downloadBlob(file.blob_id);
  return decryptFile(deps.files, ciphertext, file.key_b64, file.nonce_b64, file.sha256_hex);
}

export function openGuestChat(h: Pick<GuestHost, 'messenger'>, sessionId: string | null): void {
  h.messenger.state.update({ guestChatId: sessionId });
}
