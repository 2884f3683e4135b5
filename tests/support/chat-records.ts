import type { GroupMemberInfo, GroupSummary } from '../../app/crypto/records';
import type { ChatFile, ChatMessage, GuestMessage, GuestSession } from '../../app/state/records';

/** Records of chats as the crypto core and the session hold them, with overridable fields. */

export const memberInfo = (inboxId: string, displayName: string, extra: Partial<GroupMemberInfo> = {}): GroupMemberInfo => ({
  inbox_id: inboxId,
  display_name: displayName,
  device_id: 'd',
  safety_fingerprint: `fp-${inboxId}`,
  is_self: false,
  identity_bound: true,
  identity_conflict: false,
  ...extra,
});

export const groupSummary = (groupId: string, extra: Partial<GroupSummary> = {}): GroupSummary => ({
  group_id: groupId,
  name: groupId,
  description: '',
  is_direct: false,
  avatar_color: '#06b6d4',
  avatar_data_url: null,
  is_saved_notes: false,
  disappearing_ttl_secs: 0,
  epoch: 1,
  ciphersuite: 'MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519',
  safety_number: '',
  mailbox: { mailbox_id: `mb-${groupId}`, auth_token: 'a', epoch: 1 },
  members: [],
  ...extra,
});

/** A received text from Bob whose text is its id. */
export const chatMessage = (id: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  group_id: 'g',
  kind: 'text',
  sender_inbox_id: 'bob',
  sender_name: 'Bob',
  is_self: false,
  timestamp_ms: 1,
  epoch: 1,
  text: id,
  reply_to: null,
  expires_at_ms: null,
  view_once: false,
  view_once_opened: false,
  ...extra,
});

export const PDF_FILE: ChatFile = {
  blob_id: 'b',
  key_b64: 'k',
  nonce_b64: 'n',
  sha256_hex: 'h',
  filename: 'plan.pdf',
  mime: 'application/pdf',
  size: 3,
  caption: 'Entwurf',
  is_voice: false,
  duration_secs: null,
};

/** A guest link handed out by the user, expiring at `expiresAt`. */
export const guestSession = (id: string, expiresAt: number, extra: Partial<GuestSession> = {}): GuestSession => ({
  id,
  label: id,
  mailbox_id: `mb-${id}`,
  auth_token: 'a'.repeat(32),
  sym_key_hex: '0'.repeat(64),
  expires_at_ms: expiresAt,
  created_at_ms: 0,
  share_url: `http://relay/#guest=${id}`,
  ...extra,
});

/** A guest's text whose text is its id. */
export const guestMessage = (id: string, extra: Partial<GuestMessage> = {}): GuestMessage => ({
  id,
  sender_role: 'guest',
  sender_name: 'Gast',
  kind: 'text',
  text: id,
  timestamp_ms: 1,
  ...extra,
});
