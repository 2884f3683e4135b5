import type { MailboxPostResult } from '../../relay/types';
import type { BlindMailboxCreds, EncryptedOutbound, InnerPayload } from '../crypto/records';
import { mailboxDedupeKey } from './ids';
import { ciphertextPreview, type Messenger } from './messenger';

/** The one way a payload leaves the device: encrypted for the group's current epoch and posted to its mailbox. */

export interface SentPayload {
  encrypted: EncryptedOutbound;
  answer: MailboxPostResult;
}

/**
 * Encrypts a payload for the group, posts it to the group's current mailbox and records the post:
 * its dedupe key (so the echo is skipped), its seq and what the relay saw. Does not save.
 */
export async function sendPayload(m: Messenger, groupId: string, payload: InnerPayload, label: string): Promise<SentPayload> {
  const { client } = m.state.get();
  if (!client) throw new Error('Keine aktive Sitzung');
  const encrypted = client.encryptPayload(groupId, payload);
  const answer = await postOwn(m, encrypted.mailbox, encrypted.ciphertext_b64);
  // Own settings change only once the relay has them: a change that did not go out changes nothing.
  if (payload.type === 'group_metadata') client.setGroupMetadata(groupId, payload);
  m.setWireView(groupId, wireRecord(m, encrypted, label));
  return { encrypted, answer };
}

/** Posts an own ciphertext and enters its dedupe key, so that its echo is skipped. */
export async function postOwn(m: Messenger, mailbox: BlindMailboxCreds, ciphertext: string): Promise<MailboxPostResult> {
  const answer = await post(m, mailbox, ciphertext);
  m.state.get().processedEnvelopes.add(mailboxDedupeKey(mailbox.mailbox_id, answer.timestamp_ms, ciphertext));
  return answer;
}

/** Raised when the session that made a relay call ended (lock, vault switch) before its answer came. */
export class SessionEndedError extends Error {
  constructor() {
    super('Sitzung beendet');
    this.name = 'SessionEndedError';
  }
}

/** Fails when `client`'s session is no longer the open one: a late answer is dropped, never entered into another vault. */
export function assertSessionOf(m: Messenger, client: unknown): void {
  if (m.state.get().client !== client) throw new SessionEndedError();
}

export async function post(m: Messenger, mailbox: BlindMailboxCreds, ciphertext: string): Promise<MailboxPostResult> {
  const { client } = m.state.get();
  const answer = await m.host.relay.sendToMailbox(mailbox.mailbox_id, mailbox.auth_token, ciphertext);
  assertSessionOf(m, client);
  m.noteSeq(answer.seq);
  return answer;
}

export function wireRecord(m: Messenger, encrypted: EncryptedOutbound, label: string) {
  return {
    direction: 'gesendet' as const,
    label,
    timestamp_ms: m.now(),
    mailbox_id: encrypted.mailbox.mailbox_id,
    epoch: encrypted.mailbox.epoch,
    raw_bytes: encrypted.raw_plaintext_bytes,
    padded_bytes: encrypted.padded_plaintext_bytes,
    ciphertext_bytes: encrypted.ciphertext_bytes,
    ciphertext_preview: ciphertextPreview(encrypted.ciphertext_b64),
  };
}
