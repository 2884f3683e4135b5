import { tryOpenInvitePayload, type InviteFunctions } from '../../crypto-core/js';
import type { GuestRoom } from '../state/records';

/*
 * The room a guest link leads to once its first guest arrived. Everybody who holds the link can
 * open what is sealed under the link's key, so the chat itself runs elsewhere: host and first
 * guest agree on a fresh mailbox and key by an ECDH exchange (P-256) whose host half sits in the
 * link and whose guest half the guest posts. A later holder of the link sees both public halves
 * and nothing it could open.
 */
export type { GuestRoom };

/** The guest's public half, posted sealed under the link's key. */
export interface GuestHandshake {
  guest_key: string;
}

export interface RoomKeyPair {
  /** Uncompressed point, base64url without padding: what the other side receives. */
  publicKey: string;
  /** PKCS #8, base64: what the host keeps in its vault until the guest arrived. */
  privateKey: string;
}

const ECDH = { name: 'ECDH', namedCurve: 'P-256' } as const;
const ROOM_INFO = new TextEncoder().encode('kelvrane-zire guest room v1');

/** WebCrypto exists only in secure contexts; without it a link runs on its own mailbox alone. */
const subtle = (): SubtleCrypto | null => globalThis.crypto?.subtle ?? null;

const toB64 = (bytes: ArrayBuffer) => btoa(String.fromCharCode(...new Uint8Array(bytes)));
const fromB64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
const toB64Url = (bytes: ArrayBuffer) => toB64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const fromB64Url = (text: string) => fromB64(text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4));
const hex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');

export async function newRoomKeyPair(): Promise<RoomKeyPair | null> {
  const crypto = subtle();
  if (!crypto) return null;
  const pair = (await crypto.generateKey(ECDH, true, ['deriveBits'])) as CryptoKeyPair;
  return {
    publicKey: toB64Url(await crypto.exportKey('raw', pair.publicKey)),
    privateKey: toB64(await crypto.exportKey('pkcs8', pair.privateKey)),
  };
}

/** Both sides derive the same room from their private half, the other's public half and the link's mailbox. */
export async function deriveRoom(privateKey: string, peerPublicKey: string, linkMailboxId: string): Promise<GuestRoom> {
  const crypto = subtle();
  if (!crypto) throw new Error('WebCrypto fehlt');
  const own = await crypto.importKey('pkcs8', fromB64(privateKey), ECDH, false, ['deriveBits']);
  const peer = await crypto.importKey('raw', fromB64Url(peerPublicKey), ECDH, false, []);
  const shared = await crypto.importKey('raw', await crypto.deriveBits({ name: 'ECDH', public: peer }, own, 256), 'HKDF', false, [
    'deriveBits',
  ]);
  const salt = new TextEncoder().encode(linkMailboxId);
  const bytes = new Uint8Array(await crypto.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt, info: ROOM_INFO }, shared, 64 * 8));
  const room = {
    mailbox_id: hex(bytes.subarray(0, 16)),
    auth_token: hex(bytes.subarray(16, 32)),
    sym_key_hex: hex(bytes.subarray(32, 64)),
  };
  bytes.fill(0);
  return room;
}

/** A guest's handshake in the link's mailbox, or null for anything else. */
export function openHandshake(invites: InviteFunctions, linkKeyHex: string, payload: string): GuestHandshake | null {
  const record = tryOpenInvitePayload<Partial<GuestHandshake> | null>(invites, linkKeyHex, payload);
  return typeof record === 'object' && record !== null && typeof record.guest_key === 'string' ? { guest_key: record.guest_key } : null;
}
