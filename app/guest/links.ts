import { generateInviteTicket, tryOpenInvitePayload, type InviteFunctions } from '../../crypto-core/js';
import { randomBase36 } from '../messaging/ids';
import { plainText, safeFileName } from '../messaging/plain-text';
import type { GuestLink, GuestMessage, GuestSession } from '../state/records';
import type { RoomKeyPair } from './room';

export const GUEST_LINK_PREFIX = '#guest=';
export const GUEST_HOURS = [1, 4, 24] as const;
export const DEFAULT_GUEST_HOURS = 4;
export const HOUR_MS = 3_600_000;
/** Files in a guest chat: 25 MB, as everywhere else. */
export const MAX_GUEST_FILE_BYTES = 26_214_400;
export const FALLBACK_HOST_NAME = 'Kelvrane Zire Nutzer';

const HEX_64 = /^[0-9a-fA-F]{64}$/;
/** An uncompressed P-256 point (65 bytes) in base64url. */
const ROOM_KEY = /^[A-Za-z0-9_-]{87}$/;

function base64UrlOfText(text: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The host name of a link: base64url without padding over UTF-8; anything unreadable gives null. */
function textOfBase64Url(part: string): string | null {
  try {
    const b64 = part.replace(/-/g, '+').replace(/_/g, '/');
    const binary = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
    return new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
  } catch {
    return null;
  }
}

/** The link; its sixth part, the host's half of the room exchange, is one that readers of five parts pass over. */
export function guestShareUrl(
  origin: string,
  s: Pick<GuestSession, 'mailbox_id' | 'auth_token' | 'sym_key_hex' | 'expires_at_ms'>,
  hostName: string,
  hostPublicKey: string | null,
): string {
  const parts = [s.mailbox_id, s.auth_token, s.sym_key_hex, String(s.expires_at_ms), base64UrlOfText(hostName || 'Gastgeber')];
  if (hostPublicKey) parts.push(hostPublicKey);
  return `${origin}/${GUEST_LINK_PREFIX}${parts.join('.')}`;
}

/** What the page address says about a guest link: none, a readable one, or a damaged one. */
export type GuestLinkReading = { kind: 'none' } | { kind: 'link'; link: GuestLink } | { kind: 'broken' };

/**
 * Reads "#guest=mailbox.auth.key.expiry[.hostname]". The key must be 64 hexadecimal digits: a
 * link whose key cannot seal anything is as damaged as one whose key is cut short.
 */
export function readGuestLink(fragment: string): GuestLinkReading {
  if (!fragment.startsWith(GUEST_LINK_PREFIX)) return { kind: 'none' };
  const parts = fragment.slice(GUEST_LINK_PREFIX.length).split('.');
  if (parts.length < 4) return { kind: 'broken' };
  const [mailboxId, authToken, keyHex, expiry, hostPart, roomKey] = parts as [
    string,
    string,
    string,
    string,
    string | undefined,
    string | undefined,
  ];
  const expiresAt = Number(expiry);
  if (mailboxId.length < 16 || authToken.length < 16 || !HEX_64.test(keyHex) || !Number.isFinite(expiresAt)) return { kind: 'broken' };
  if (roomKey !== undefined && !ROOM_KEY.test(roomKey)) return { kind: 'broken' };
  const hostName = hostPart === undefined ? null : textOfBase64Url(hostPart);
  return {
    kind: 'link',
    link: {
      mailbox_id: mailboxId,
      auth_token: authToken,
      sym_key_hex: keyHex,
      expires_at_ms: expiresAt,
      host_name: hostName ?? FALLBACK_HOST_NAME,
      host_key: roomKey ?? null,
    },
  };
}

export function parseGuestLink(fragment: string): GuestLink | null {
  const reading = readGuestLink(fragment);
  return reading.kind === 'link' ? reading.link : null;
}

/** A fresh one-time mailbox and key that lives for `hours`; with a key pair, its public half goes into the link. */
export function createGuestSession(
  invites: InviteFunctions,
  origin: string,
  displayName: string,
  hours: number,
  label: string,
  now: number,
  hostKey: RoomKeyPair | null,
): GuestSession {
  const ticket = generateInviteTicket(invites);
  const fields = {
    mailbox_id: ticket.mailbox_id,
    auth_token: ticket.mailbox_auth,
    sym_key_hex: ticket.sym_key_hex,
    expires_at_ms: now + hours * HOUR_MS,
  };
  return {
    id: `guest-${ticket.mailbox_id.slice(0, 12)}`,
    label: label.trim() || `Gast-Chat (${hours}h)`,
    ...fields,
    created_at_ms: now,
    share_url: guestShareUrl(origin, fields, displayName, hostKey?.publicKey ?? null),
    ...(hostKey ? { host_key: hostKey.privateKey } : {}),
  };
}

export const guestTextId = (now: number) => `gm-${now}-${randomBase36(6)}`;
export const guestFileId = (now: number) => `gf-${now}-${randomBase36(6)}`;
export const hostTextId = (now: number) => `gh-${now}-${randomBase36(5)}`;
export const closingNoticeId = (now: number) => `gc-${now}`;

const isText = (v: unknown): v is string => typeof v === 'string';

/** A record that opens and has the shape of a guest-chat message, its shown texts made plain; anything else is none. */
export function openGuestRecord(invites: InviteFunctions, keyHex: string, payload: string): GuestMessage | null {
  const record = guestRecordOf(tryOpenInvitePayload<Partial<GuestMessage> | null>(invites, keyHex, payload));
  if (!record) return null;
  const plain: GuestMessage = { ...record, sender_name: plainText(record.sender_name) };
  if (plain.text !== undefined) plain.text = plainText(plain.text);
  if (plain.file) plain.file = { ...plain.file, filename: safeFileName(plain.file.filename) };
  return plain;
}

function guestRecordOf(record: Partial<GuestMessage> | null): GuestMessage | null {
  if (typeof record !== 'object' || record === null || !isText(record.id) || !isText(record.sender_name)) return null;
  if (record.sender_role !== 'guest' && record.sender_role !== 'host') return null;
  if (typeof record.timestamp_ms !== 'number') return null;
  if (record.kind === 'text' && isText(record.text)) return record as GuestMessage;
  if (record.kind === 'close') return record as GuestMessage;
  const file = record.file;
  if (
    record.kind === 'file' &&
    file &&
    [file.blob_id, file.key_b64, file.nonce_b64, file.sha256_hex, file.filename, file.mime].every(isText)
  ) {
    return record as GuestMessage;
  }
  return null;
}

/** Fills in a file's type the way the record carries it. */
export const guestMime = (type: string) => type || 'application/octet-stream';

export const isImageMime = (mime: string) => mime.startsWith('image/');

/** The size line of a file in the guest chat: kilobytes with one decimal. */
export const guestFileSize = (bytes: number) => `${(bytes / 1024).toFixed(1)} KB · XChaCha20-Poly1305`;

/** Whole minutes left, rounded up, never below 0. */
export const minutesLeft = (expiresAt: number, now: number) => Math.max(0, Math.ceil((expiresAt - now) / 60_000));
