/** Records of the session whose full shape belongs to the features that fill them. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

/** Public identity of the open session (the crypto core's profile record). */
export interface ClientProfile {
  inbox_id: string;
  inbox_auth: string;
  display_name: string;
  device_id: string;
  safety_fingerprint: string;
}

export interface BlindMailboxCreds {
  mailbox_id: string;
  auth_token: string;
}

export interface GroupMemberInfo {
  inbox_id: string;
  display_name: string;
  is_self: boolean;
  safety_fingerprint?: string;
  identity_conflict?: boolean;
}

export interface GroupSummary {
  group_id: string;
  name: string;
  is_direct: boolean;
  epoch: number;
  members: GroupMemberInfo[];
  mailbox: BlindMailboxCreds;
  [key: string]: unknown;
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
  file?: JsonObject;
  poll?: JsonObject;
  checklist?: JsonObject;
  reactions?: Record<string, string[]>;
  deleted?: boolean;
  edited_at_ms?: number;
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

export interface InviteTicketRef {
  mailbox_id: string;
  mailbox_auth: string;
}

export interface ActiveInvite extends JsonObject {
  remaining_uses: number;
  ticket: InviteTicketRef & JsonObject;
}

export interface LinkedDevice extends JsonObject {
  inbox_id: string;
}

export interface GuestSession extends JsonObject {
  expires_at_ms: number;
}
