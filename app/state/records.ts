import type { ChecklistRecord, PollRecord } from '../polls/records';
import type { PayloadOf } from '../crypto/records';

/** Records of the session whose full shape belongs to the features that fill them. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

export type { BlindMailboxCreds, ClientProfile, GroupMemberInfo, GroupSummary } from '../crypto/records';

/** One entry of the address book, filled from the members of the user's groups. */
export interface Contact {
  inbox_id: string;
  display_name: string;
  safety_fingerprint: string;
  last_seen_ms: number;
}

/** The one pinned message of a chat. */
export interface PinnedMessage {
  target_id: string;
  preview: string;
  pinned_at_ms: number;
}

/** The encrypted file a file entry points to. */
export interface ChatFile {
  blob_id: string;
  key_b64: string;
  nonce_b64: string;
  sha256_hex: string;
  filename: string;
  mime: string;
  size: number;
  caption: string;
  is_voice: boolean;
  duration_secs: number | null;
}

export interface ChatMessage {
  id: string;
  group_id: string;
  kind: 'text' | 'file' | 'poll' | 'checklist' | 'system';
  sender_inbox_id: string;
  sender_fingerprint?: string;
  sender_name: string;
  is_self: boolean;
  timestamp_ms: number;
  epoch: number;
  text?: string;
  reply_to: string | null;
  expires_at_ms: number | null;
  forwarded_from?: string;
  view_once: boolean;
  view_once_opened: boolean;
  file?: ChatFile;
  poll?: PollRecord;
  checklist?: ChecklistRecord;
  reactions?: Record<string, string[]>;
  deleted?: boolean;
  edited_at_ms?: number;
}

/** The kinds of payload the user makes in a chat, which wait for the relay rather than fail. */
export type QueuedPayload = PayloadOf<
  'text' | 'file' | 'edit_message' | 'delete_message' | 'reaction' | 'pin_message' | 'poll_vote' | 'checklist_toggle'
>;

/** One send of the user that has not reached the relay yet (or was refused). Key order is a stored format: keep it. */
export interface OutboxItem {
  id: string;
  group_id: string;
  /** Encrypted only when it goes, for the epoch of that moment. */
  payload: QueuedPayload;
  /** The wire label of the send. */
  label: string;
  /** The chat entry it shows on: its own message, or the one it acts on (none for an unpin). */
  entry_id: string | null;
  queued_at_ms: number;
  /** Null while it waits; the reason, in German, once it failed for another cause than the network. */
  failure: string | null;
  /** A file whose blob is not on the relay yet; its ciphertext waits on this device. */
  upload: { size: number } | null;
}

export interface WireRecord {
  direction: 'gesendet' | 'empfangen';
  label: string;
  timestamp_ms: number;
  mailbox_id: string;
  epoch: number;
  raw_bytes?: number;
  padded_bytes?: number;
  ciphertext_bytes: number;
  ciphertext_preview: string;
}

export interface TypingEntry {
  name: string;
  untilMs: number;
}

/** A one-time mailbox with the key that seals what is posted to it. */
export interface InviteTicket {
  mailbox_id: string;
  mailbox_auth: string;
  sym_key_hex: string;
}

/** An open one-time invite link of a group. Key order is a stored format: keep it. */
export interface ActiveInvite {
  group_id: string;
  ticket: InviteTicket;
  remaining_uses: number;
  require_approval: boolean;
  created_at_ms: number;
}

/** A request to join through an invite link, held in memory until approved or rejected. */
export interface JoinRequest {
  id: string;
  group_id: string;
  mailbox_id: string;
  inbox_id: string;
  display_name: string;
  key_package: string;
  requested_at_ms: number;
}

export interface LinkedDevice {
  inbox_id: string;
  device_label: string;
  linked_at_ms: number;
  safety_fingerprint?: string;
}

/** The mailbox and key a guest link's chat runs on once its first guest arrived. */
export interface GuestRoom {
  mailbox_id: string;
  auth_token: string;
  sym_key_hex: string;
}

/** A guest link the user handed out (host side). Key order is a stored format: keep it. */
export interface GuestSession {
  id: string;
  label: string;
  mailbox_id: string;
  auth_token: string;
  sym_key_hex: string;
  expires_at_ms: number;
  created_at_ms: number;
  share_url: string;
  /** The host's private half of the room exchange (PKCS #8, base64); absent where the page had no WebCrypto. */
  host_key?: string;
  /** The room agreed with the first guest. */
  room?: GuestRoom;
}

/** A guest link as the guest's page reads it from its address. */
export interface GuestLink {
  mailbox_id: string;
  auth_token: string;
  sym_key_hex: string;
  expires_at_ms: number;
  host_name: string;
  /** The host's public half of the room exchange, when the link carries one. */
  host_key: string | null;
}

/** The encrypted file a guest-chat message points to: a chat file without caption and voice fields. */
export type GuestFile = Pick<ChatFile, 'blob_id' | 'key_b64' | 'nonce_b64' | 'sha256_hex' | 'filename' | 'mime' | 'size'>;

/** One record of a guest chat, sealed under the link's key. Key order is a wire format: keep it. */
export interface GuestMessage {
  id: string;
  sender_role: 'guest' | 'host';
  sender_name: string;
  kind: 'text' | 'file' | 'close';
  text?: string;
  timestamp_ms: number;
  file?: GuestFile;
}
