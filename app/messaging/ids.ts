import type { RelayEnvelope } from '../../relay/types';
import { LAST_DATE_MS, offeredTimer } from './format';

/** A random UUID, or — where the platform offers none — the time, "-" and random hex digits. */
export function newMessageId(now: number = Date.now()): string {
  if (typeof globalThis.crypto?.randomUUID === 'function') return globalThis.crypto.randomUUID();
  const bytes = new Uint8Array(8);
  globalThis.crypto.getRandomValues(bytes);
  return `${now}-${[...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

/** Ids of at most 14 characters unchanged; longer ones as first 8, "…", last 6. */
export function shortId(id: string): string {
  return id.length <= 14 ? id : `${id.slice(0, 8)}…${id.slice(-6)}`;
}

const CIPHERTEXT_KEY_CHARS = 32;

/**
 * The part of a ciphertext a dedupe key carries: its first and its last 32 characters. The start
 * alone is the MLS header and group id, the same for every message of a group, so two items
 * stored in the same millisecond would share a key and the second would be dropped unseen; the
 * end holds the AEAD tag, which differs for every message.
 */
function ciphertextKey(ciphertext: string): string {
  return `${ciphertext.slice(0, CIPHERTEXT_KEY_CHARS)}:${ciphertext.slice(-CIPHERTEXT_KEY_CHARS)}`;
}

/** Dedupe key of a mailbox item (also of an own post, from the post answer's time). */
export function mailboxDedupeKey(mailboxId: string, timestampMs: number, ciphertext: string): string {
  return `${mailboxId}:${timestampMs}:${ciphertextKey(ciphertext)}`;
}

export function welcomeDedupeKey(envelope: RelayEnvelope): string {
  return `welcome:${envelope.timestamp_ms}:${ciphertextKey(envelope.ciphertext)}`;
}

/**
 * The deadline of a message sent now into a chat with this timer, or null without one. The timer
 * is taken to an offered one first: a chat's timer comes from a member's metadata, and a deadline
 * beyond what a u64 holds would make the crypto core refuse every message of the chat.
 */
export function disappearingDeadline(ttlSecs: number, sentAt: number): number | null {
  const secs = offeredTimer(ttlSecs);
  return secs > 0 ? sentAt + secs * 1000 : null;
}

/**
 * A received entry's time: the payload's, or the relay's when the payload has none or one no date
 * can hold. Such a time would fail the clock on screen, and sent back as a read receipt's bound it
 * is more than a u64 holds, so no receipt of the chat would ever go out again.
 */
export function sentTime(payloadMs: number | null | undefined, envelopeMs: number): number {
  return payloadMs && payloadMs > 0 && payloadMs <= LAST_DATE_MS ? payloadMs : envelopeMs;
}

/** Five random base-36 characters, as catch-up request ids carry them. */
export function randomBase36(length = 5): string {
  let out = '';
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

/** One reaction as its sender made it: the same stamp twice is the same click, delivered twice. */
export function reactionStamp(
  groupId: string,
  senderInboxId: string,
  reaction: { target_id: string; emoji: string; timestamp_ms: number },
): string {
  return `${groupId}|${senderInboxId}|${reaction.target_id}|${reaction.emoji}|${reaction.timestamp_ms}`;
}
