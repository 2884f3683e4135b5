/**
 * Records that cross the crypto core's boundary as JSON (snake_case keys, as the core writes them).
 * Received records always carry every field: the core parses and writes them again.
 */

/** Public identity of the open session. */
export interface ClientProfile {
  inbox_id: string;
  inbox_auth: string;
  display_name: string;
  device_id: string;
  safety_fingerprint: string;
}

/** The record that names one member device (carried in its credential). */
export interface MemberIdentity {
  inbox_id: string;
  display_name: string;
  device_id: string;
}

export interface BlindMailboxCreds {
  mailbox_id: string;
  auth_token: string;
  epoch: number;
}

export interface GroupMemberInfo extends MemberIdentity {
  safety_fingerprint: string;
  is_self: boolean;
  identity_bound: boolean;
  identity_conflict: boolean;
}

export interface GroupSummary {
  group_id: string;
  name: string;
  description: string;
  is_direct: boolean;
  avatar_color: string;
  avatar_data_url: string | null;
  is_saved_notes: boolean;
  disappearing_ttl_secs: number;
  epoch: number;
  ciphersuite: string;
  safety_number: string;
  mailbox: BlindMailboxCreds;
  members: GroupMemberInfo[];
}

export interface AddMemberResult {
  old_mailbox: BlindMailboxCreds;
  new_mailbox: BlindMailboxCreds;
  commit_b64: string;
  welcome_b64: string;
  metadata_ciphertext_b64: string;
  group: GroupSummary;
}

export interface RemoveMemberResult {
  old_mailbox: BlindMailboxCreds;
  new_mailbox: BlindMailboxCreds;
  commit_b64: string;
  group: GroupSummary;
}

export interface KeyPackageInfo extends MemberIdentity {
  safety_fingerprint: string;
  identity_bound: boolean;
  last_resort: boolean;
}

export interface EncryptedOutbound {
  group_id: string;
  mailbox: BlindMailboxCreds;
  ciphertext_b64: string;
  raw_plaintext_bytes: number;
  padded_plaintext_bytes: number;
  ciphertext_bytes: number;
}

export interface ChecklistItemDef {
  id: string;
  text: string;
  done?: boolean;
}

export interface GroupMetadata {
  name: string;
  description: string;
  is_direct: boolean;
  avatar_color: string;
  avatar_data_url?: string | null;
  is_saved_notes?: boolean;
  disappearing_ttl_secs?: number;
  updated_at_ms: number;
}

/**
 * The one message model, tagged by `type`. Optional fields may be left out when sending; received
 * payloads carry them all (absent options as null).
 */
export type InnerPayload =
  | {
      type: 'text';
      id: string;
      text: string;
      timestamp_ms: number;
      reply_to?: string | null;
      expires_at_ms?: number | null;
      forwarded_from?: string | null;
      view_once?: boolean;
    }
  | {
      type: 'file';
      id: string;
      blob_id: string;
      key_b64: string;
      nonce_b64: string;
      sha256_hex: string;
      filename: string;
      mime: string;
      size: number;
      caption?: string;
      is_voice?: boolean;
      duration_secs?: number | null;
      expires_at_ms?: number | null;
      forwarded_from?: string | null;
      view_once?: boolean;
      timestamp_ms: number;
    }
  | { type: 'view_once_opened'; target_id: string; opened_at_ms: number }
  | { type: 'checklist_create'; checklist_id: string; title: string; items: ChecklistItemDef[]; timestamp_ms: number }
  | { type: 'checklist_toggle'; checklist_id: string; item_id: string; done: boolean; updated_at_ms: number }
  | { type: 'checklist_add_item'; checklist_id: string; item: ChecklistItemDef; updated_at_ms: number }
  | { type: 'history_sync_request'; request_id: string; since_ms: number; timestamp_ms: number }
  | { type: 'history_sync_batch'; request_id: string; messages_json: string; timestamp_ms: number }
  | ({ type: 'group_metadata' } & GroupMetadata)
  | { type: 'read_receipt'; up_to_timestamp_ms: number; timestamp_ms: number }
  | { type: 'typing'; is_typing: boolean; timestamp_ms: number }
  | { type: 'poll_create'; poll_id: string; question: string; options: string[]; allow_multiple?: boolean; timestamp_ms: number }
  | { type: 'poll_vote'; poll_id: string; option_indices: number[]; timestamp_ms: number }
  | { type: 'avatar_update'; avatar_data_url?: string | null; updated_at_ms: number }
  | { type: 'reaction'; target_id: string; emoji: string; timestamp_ms: number }
  | { type: 'delete_message'; target_id: string; timestamp_ms: number }
  | { type: 'edit_message'; target_id: string; new_text: string; edited_at_ms: number }
  | { type: 'pin_message'; target_id?: string | null; preview: string; pinned_at_ms: number }
  | {
      type: 'call_signal';
      call_id: string;
      action: string;
      with_video?: boolean;
      is_group_call?: boolean;
      screen_share?: boolean;
      target_inbox_id?: string | null;
      sdp?: string | null;
      candidate?: string | null;
      timestamp_ms: number;
    }
  | { type: 'dummy'; nonce: string };

export type PayloadOf<T extends InnerPayload['type']> = Extract<InnerPayload, { type: T }>;

export interface ApplicationEvent {
  event: 'application';
  group_id: string;
  epoch: number;
  sender: MemberIdentity;
  sender_safety_fingerprint: string;
  sender_identity_bound: boolean;
  sender_identity_conflict: boolean;
  payload: InnerPayload;
  group: GroupSummary;
  ciphertext_bytes: number;
}

export interface EpochChangedEvent {
  event: 'epoch_changed';
  group_id: string;
  old_mailbox_id: string;
  new_mailbox: BlindMailboxCreds;
  group: GroupSummary;
  removed_self: boolean;
}

/** What one processed mailbox item was. */
export type IncomingGroupEvent =
  | ApplicationEvent
  | EpochChangedEvent
  | { event: 'proposal_stored'; group_id: string; epoch: number }
  | { event: 'own_echo'; group_id: string; epoch: number };
