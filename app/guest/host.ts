import { coreErrorText, generateInviteTicket, RELAY_UNREACHABLE_TEXT, sealInvitePayload } from '../../crypto-core/js';
import { isTransient } from '../../relay/rest-client';
import type { RelayEnvelope } from '../../relay/types';
import type { FileCipher } from '../crypto/crypto-core';
import type { GroupsHost } from '../groups/host';
import type { GuestMessage, GuestRoom, GuestSession } from '../state/records';
import { unexpired } from '../state/vault-content';
import { uploadGuestFile, type PickedFile } from './files';
import { closingNoticeId, createGuestSession, hostTextId, MAX_GUEST_FILE_BYTES, openGuestRecord } from './links';
import { deriveRoom, newRoomKeyPair, openHandshake } from './room';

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

const sessionById = (h: GuestHost, id: string) => h.messenger.state.get().guestSessions.find((s) => s.id === id);

/** Where the chat runs: the room agreed with the guest, or the link's own mailbox before one arrived. */
export function chatMailbox(session: GuestSession): GuestRoom {
  return session.room ?? { mailbox_id: session.mailbox_id, auth_token: session.auth_token, sym_key_hex: session.sym_key_hex };
}

/** The mailboxes a session listens on: the link's, and its room's once there is one. */
export function sessionMailboxes(session: GuestSession): GuestRoom[] {
  return session.room ? [chatMailbox(session), session] : [session];
}

const hostName = (h: GuestHost, empty: string) => h.messenger.state.get().profile?.display_name || empty;

/** Adds a record to a session's chat unless one with its id is there; returns whether it was added. */
function addGuestMessage(h: GuestHost, sessionId: string, record: GuestMessage): boolean {
  const present = (h.messenger.state.get().guestMessages[sessionId] ?? []).some((m) => m.id === record.id);
  if (present) return false;
  h.messenger.state.update((s) => ({
    guestMessages: { ...s.guestMessages, [sessionId]: [...(s.guestMessages[sessionId] ?? []), record] },
  }));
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
  const { profile } = h.messenger.state.get();
  if (!profile) return false;
  const hostKey = await newRoomKeyPair().catch(() => null);
  const session = createGuestSession(h.invites, h.linkOrigin(), profile.display_name, hours, label, h.messenger.now(), hostKey);
  h.messenger.state.update((s) => ({ guestSessions: [session, ...unexpired(s.guestSessions, session.created_at_ms)] }));
  h.messenger.state.get().liveChannel?.subscribeMailbox(session.mailbox_id, session.auth_token);
  h.saveVault();
  await claimMailbox(h, session);
  h.messenger.state.update({ openDialog: null, guestChatId: session.id });
  if (await h.copyToClipboard(session.share_url, `guest-${session.id}`)) h.showToast(GUEST_LINK_COPIED);
  return true;
}

/**
 * The first guest's handshake fixes the session's room; later ones are other holders of the link
 * and are passed over. What the guest already wrote into the room is fetched right away.
 */
async function acceptGuest(h: GuestHost, session: GuestSession, guestKey: string): Promise<void> {
  if (session.room || !session.host_key) return;
  let room: GuestRoom;
  try {
    room = await deriveRoom(session.host_key, guestKey, session.mailbox_id);
  } catch (error) {
    h.platform.log('Guest room error:', error);
    return;
  }
  let accepted = false;
  h.messenger.state.update((s) => ({
    guestSessions: s.guestSessions.map((g) => {
      if (g.id !== session.id || g.room) return g;
      accepted = true;
      return { ...g, room };
    }),
  }));
  if (!accepted) return;
  h.messenger.state.get().liveChannel?.subscribeMailbox(room.mailbox_id, room.auth_token);
  h.saveVault();
  try {
    for (const envelope of await h.relay.fetchMailbox(room.mailbox_id, room.auth_token, 0)) {
      await receiveGuestEnvelope(h, { ...session, room }, room.mailbox_id, envelope);
    }
  } catch {
    // Nothing written yet; the live channel delivers what comes.
  }
}

/** An item of one of a guest session's mailboxes (already marked as handled by the caller). */
export async function receiveGuestEnvelope(h: GuestHost, session: GuestSession, mailboxId: string, envelope: RelayEnvelope): Promise<void> {
  const key = mailboxId === session.room?.mailbox_id ? session.room.sym_key_hex : session.sym_key_hex;
  if (mailboxId === session.mailbox_id) {
    const handshake = openHandshake(h.invites, key, envelope.ciphertext);
    if (handshake) {
      await acceptGuest(h, session, handshake.guest_key);
      return;
    }
  }
  const record = openGuestRecord(h.invites, key, envelope.ciphertext);
  if (!record || record.kind === 'close') return;
  if (!addGuestMessage(h, session.id, record) || record.sender_role !== 'guest') return;
  if (h.messenger.state.get().soundEnabled) h.platform.playMessageTone();
  h.showToast(`Gast-Chat „${session.label}“: Neue Nachricht von ${record.sender_name}`);
}

/** Host records the relay did not take yet, per messenger (one per session), oldest first. */
const waitingForGuests = new WeakMap<object, { sessionId: string; record: GuestMessage; file: PickedFile | null }[]>();
const waitingOf = (h: GuestHost) => {
  let list = waitingForGuests.get(h.messenger);
  if (!list) waitingForGuests.set(h.messenger, (list = []));
  return list;
};

/**
 * Lists a host record in the session's chat and posts it into the chat's mailbox. While the relay
 * cannot be reached it waits and goes out with the next sync; any other failure is a toast.
 */
async function postToGuest(h: GuestHost, session: GuestSession, record: GuestMessage, file: PickedFile | null = null): Promise<void> {
  addGuestMessage(h, session.id, record);
  const waiting = waitingOf(h);
  if (waiting.some((w) => w.sessionId === session.id)) {
    holdForGuest(h, session.id, record, file);
    return;
  }
  try {
    await postNowToGuest(h, session, record, file);
  } catch (error) {
    if (isTransient(error)) {
      holdForGuest(h, session.id, record, file);
      h.showToast(RELAY_UNREACHABLE_TEXT);
    } else h.showToast(`Gast-Nachricht fehlgeschlagen: ${coreErrorText(error)}`);
  }
}

async function postNowToGuest(h: GuestHost, session: GuestSession, record: GuestMessage, file: PickedFile | null): Promise<void> {
  const mailbox = chatMailbox(session);
  if (file && !record.file) {
    record.file = await uploadGuestFile(h, mailbox, file);
    h.messenger.state.update((s) => ({
      guestMessages: {
        ...s.guestMessages,
        [session.id]: (s.guestMessages[session.id] ?? []).map((m) => (m.id === record.id ? { ...record } : m)),
      },
    }));
  }
  await h.relay.sendToMailbox(mailbox.mailbox_id, mailbox.auth_token, sealInvitePayload(h.invites, mailbox.sym_key_hex, record));
}

function holdForGuest(h: GuestHost, sessionId: string, record: GuestMessage, file: PickedFile | null): void {
  waitingOf(h).push({ sessionId, record, file });
  h.messenger.state.update((s) => ({ guestUnsent: [...s.guestUnsent, record.id] }));
}

/** Sends the host records that wait, oldest first per chat; a chat stops at the first that still cannot go. */
export async function resendToGuests(h: GuestHost): Promise<void> {
  const waiting = waitingOf(h);
  const stuck = new Set<string>();
  for (const entry of [...waiting]) {
    if (stuck.has(entry.sessionId)) continue;
    const session = liveGuestSessions(h).find((g) => g.id === entry.sessionId);
    if (session) {
      try {
        await postNowToGuest(h, session, entry.record, entry.file);
      } catch (error) {
        if (isTransient(error)) {
          stuck.add(entry.sessionId);
          continue;
        }
      }
    }
    waiting.splice(waiting.indexOf(entry), 1);
    h.messenger.state.update((s) => ({ guestUnsent: s.guestUnsent.filter((id) => id !== entry.record.id) }));
  }
}

function hostRecord(h: GuestHost, fields: Pick<GuestMessage, 'kind' | 'text'>): GuestMessage {
  const now = h.messenger.now();
  return { id: hostTextId(now), sender_role: 'host', sender_name: hostName(h, ''), ...fields, timestamp_ms: now };
}

/** The host's answer in the open guest chat; it stays listed even when the post fails. Returns whether it was taken. */
export async function replyToGuest(h: GuestHost, sessionId: string, text: string): Promise<boolean> {
  const session = sessionById(h, sessionId);
  const trimmed = text.trim();
  if (!session || !h.messenger.state.get().profile || trimmed === '') return false;
  await postToGuest(h, session, hostRecord(h, { kind: 'text', text: trimmed }));
  return true;
}

/** A file for the guest, encrypted under its own key and stored with the chat mailbox's credentials. */
export async function sendFileToGuest(h: GuestHost, sessionId: string, file: PickedFile): Promise<void> {
  const session = sessionById(h, sessionId);
  if (!session || !h.messenger.state.get().profile) return;
  if (file.bytes.length > MAX_GUEST_FILE_BYTES) {
    h.showToast(`„${file.name}“ überschreitet 25 MB Limit`);
    return;
  }
  const record = hostRecord(h, { kind: 'file' });
  await postToGuest(h, session, record, file);
}

/** "Beenden & vernichten": tells an open guest page to stop, then forgets the session. */
export async function closeGuestSession(h: GuestHost, sessionId: string): Promise<void> {
  const session = sessionById(h, sessionId);
  if (!session) return;
  const now = h.messenger.now();
  const notice: GuestMessage = {
    id: closingNoticeId(now),
    sender_role: 'host',
    sender_name: hostName(h, 'Host'),
    kind: 'close',
    timestamp_ms: now,
  };
  const { liveChannel } = h.messenger.state.get();
  // Into the room for the guest in it, and into the link's mailbox for anyone who opens the link later.
  for (const mailbox of sessionMailboxes(session)) {
    try {
      await h.relay.sendToMailbox(mailbox.mailbox_id, mailbox.auth_token, sealInvitePayload(h.invites, mailbox.sym_key_hex, notice));
    } catch {
      // The session goes anyway; the guest's page stops at its link's expiry.
    }
    liveChannel?.unsubscribeMailbox(mailbox.mailbox_id);
  }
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

export function openGuestChat(h: Pick<GuestHost, 'messenger'>, sessionId: string | null): void {
  h.messenger.state.update({ guestChatId: sessionId });
}
