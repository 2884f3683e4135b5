/**
 * The crypto client adapter: the only way the application reaches a `VezClient` handle. Every JSON
 * result is parsed into its record; failures pass through unchanged (the core's bare message).
 */

/** Instance methods of the WebAssembly class, under their boundary names. */
export interface VezClientHandle {
  exportStateJson(): string;
  getProfileJson(): string;
  setDisplayNameJson(name: string): string;
  inboxBindingProofJson(): string;
  generateKeyPackagesJson(count: number): string;
  generateLastResortKeyPackage(): string;
  createGroupJson(name: string, description: string, isDirect: boolean, avatarColor: string): string;
  listGroupsJson(): string;
  setOwnDevicesJson(devicesJson: string): string;
  getGroupJson(groupId: string): string;
  addMemberJson(groupId: string, keyPackageB64: string, nowMs: number): string;
  removeMemberJson(groupId: string, inboxId: string): string;
  rotateKeysJson(groupId: string): string;
  joinFromWelcomeJson(welcomeB64: string): string;
  encryptPayloadJson(groupId: string, payloadJson: string): string;
  processIncomingJson(groupId: string, messageB64: string): string;
  /** Releases the client and its secrets; every later call on the handle fails. */
  free(): void;
}

export interface VezClientClass {
  new (displayName: string): VezClientHandle;
  fromStateJson(stateJson: string): VezClientHandle;
}

/** What the adapter needs of the loaded module. */
export interface ClientModule {
  VezClient: VezClientClass;
  inspectKeyPackageJson(keyPackageB64: string): string;
}

// ---- records -------------------------------------------------------------------------------

/** One of the user's other devices: matched by its fingerprint when known, else by inbox id. */
export interface OwnDevice {
  inbox_id: string;
  safety_fingerprint?: string | null;
}

export interface MemberIdentity {
  inbox_id: string;
  display_name: string;
  device_id: string;
}

export interface ClientProfile {
  inbox_id: string;
  inbox_auth: string;
  display_name: string;
  device_id: string;
  safety_fingerprint: string;
  ciphersuite: string;
}

/** The relay's proof that an inbox belongs to this identity (both values standard base64). */
export interface InboxBindingProof {
  public_key: string;
  signature: string;
}

export interface KeyPackageInfo {
  inbox_id: string;
  display_name: string;
  device_id: string;
  safety_fingerprint: string;
  identity_bound: boolean;
  last_resort: boolean;
}

export interface BlindMailboxCreds {
  mailbox_id: string;
  auth_token: string;
  epoch: number;
}

export interface GroupMemberInfo {
  inbox_id: string;
  display_name: string;
  device_id: string;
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

/** Also the result of a key rotation. */
export interface RemoveMemberResult {
  old_mailbox: BlindMailboxCreds;
  new_mailbox: BlindMailboxCreds;
  commit_b64: string;
  group: GroupSummary;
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

/**
 * The twenty payload kinds. Optional members may be left out when sending; a received payload
 * always carries every field (null for absent options, defaults filled in).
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
  | {
      type: 'group_metadata';
      name: string;
      description: string;
      is_direct: boolean;
      avatar_color: string;
      avatar_data_url?: string | null;
      is_saved_notes?: boolean;
      disappearing_ttl_secs?: number;
      updated_at_ms: number;
      /** Filled in by the core when it sends: the names its sender knows. */
      member_names?: { inbox_id: string; display_name: string }[];
    }
  | { type: 'member_name'; display_name: string; timestamp_ms: number }
  | { type: 'read_receipt'; up_to_timestamp_ms: number; timestamp_ms: number }
  | { type: 'typing'; is_typing: boolean; timestamp_ms: number }
  | {
      type: 'poll_create';
      poll_id: string;
      question: string;
      options: string[];
      allow_multiple?: boolean;
      timestamp_ms: number;
    }
  | { type: 'poll_vote'; poll_id: string; option_indices: number[]; timestamp_ms: number }
  | { type: 'avatar_update'; avatar_data_url?: string | null; updated_at_ms: number }
  | { type: 'reaction'; target_id: string; emoji: string; timestamp_ms: number }
  | { type: 'delete_message'; target_id: string; timestamp_ms: number }
  | { type: 'edit_message'; target_id: string; new_text: string; edited_at_ms: number }
  | { type: 'pin_message'; target_id?: string | null; preview: string; pinned_at_ms: number }
  | {
      type: 'call_signal';
      call_id: string;
      action: 'offer' | 'answer' | 'ice' | 'hangup' | 'reject' | 'join' | 'leave' | 'renegotiate';
      with_video?: boolean;
      is_group_call?: boolean;
      screen_share?: boolean;
      target_inbox_id?: string | null;
      sdp?: string | null;
      candidate?: string | null;
      timestamp_ms: number;
    }
  | { type: 'dummy'; nonce: string };

export type IncomingGroupEvent =
  | {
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
  | {
      event: 'epoch_changed';
      group_id: string;
      old_mailbox_id: string;
      new_mailbox: BlindMailboxCreds;
      group: GroupSummary;
      removed_self: boolean;
    }
  | { event: 'proposal_stored'; group_id: string; epoch: number }
  | { event: 'own_echo'; group_id: string; epoch: number };

// ---- the adapter -----------------------------------------------------------------------------

function parsed<T>(json: string): T {
  return JSON.parse(json) as T;
}

export class CryptoClient {
  private constructor(private readonly handle: VezClientHandle) {}

  /** A new identity. */
  static create(module: ClientModule, displayName: string): CryptoClient {
    return new CryptoClient(new module.VezClient(displayName));
  }

  /** The client persisted by `exportState`. */
  static restore(module: ClientModule, stateJson: string): CryptoClient {
    return new CryptoClient(module.VezClient.fromStateJson(stateJson));
  }

  exportState(): string {
    return this.handle.exportStateJson();
  }

  profile(): ClientProfile {
    return parsed(this.handle.getProfileJson());
  }

  setDisplayName(name: string): ClientProfile {
    return parsed(this.handle.setDisplayNameJson(name));
  }

  /** Signs "vez-inbox-binding-v1" ‖ inbox id ‖ inbox auth with the identity's key. */
  inboxBindingProof(): InboxBindingProof {
    return parsed(this.handle.inboxBindingProofJson());
  }

  generateKeyPackages(count: number): string[] {
    return parsed(this.handle.generateKeyPackagesJson(count));
  }

  generateLastResortKeyPackage(): string {
    return this.handle.generateLastResortKeyPackage();
  }

  createGroup(name: string, description: string, isDirect: boolean, avatarColor: string): GroupSummary {
    return parsed(this.handle.createGroupJson(name, description, isDirect, avatarColor));
  }

  listGroups(): GroupSummary[] {
    return parsed(this.handle.listGroupsJson());
  }

  /** Tells the core the user's other devices; returns the groups as they stand with them. */
  setOwnDevices(devices: readonly OwnDevice[]): GroupSummary[] {
    const records: OwnDevice[] = devices.map((d) => ({ inbox_id: d.inbox_id, safety_fingerprint: d.safety_fingerprint ?? null }));
    return parsed(this.handle.setOwnDevicesJson(JSON.stringify({ devices: records })));
  }

  getGroup(groupId: string): GroupSummary {
    return parsed(this.handle.getGroupJson(groupId));
  }

  /** The metadata message of the commit is stamped with the current wall-clock time. */
  addMember(groupId: string, keyPackageB64: string): AddMemberResult {
    return parsed(this.handle.addMemberJson(groupId, keyPackageB64, Date.now()));
  }

  removeMember(groupId: string, inboxId: string): RemoveMemberResult {
    return parsed(this.handle.removeMemberJson(groupId, inboxId));
  }

  rotateKeys(groupId: string): RemoveMemberResult {
    return parsed(this.handle.rotateKeysJson(groupId));
  }

  joinFromWelcome(welcomeB64: string): GroupSummary {
    return parsed(this.handle.joinFromWelcomeJson(welcomeB64));
  }

  encryptPayload(groupId: string, payload: InnerPayload): EncryptedOutbound {
    return parsed(this.handle.encryptPayloadJson(groupId, JSON.stringify(payload)));
  }

  processIncoming(groupId: string, ciphertextB64: string): IncomingGroupEvent {
    return parsed(this.handle.processIncomingJson(groupId, ciphertextB64));
  }

  /** Releases the handle; the adapter must not be used afterwards. */
  release(): void {
    this.handle.free();
  }
}

/** Validates a claimed key package and describes its identity; needs no client. */
export function inspectKeyPackage(module: Pick<ClientModule, 'inspectKeyPackageJson'>, keyPackageB64: string): KeyPackageInfo {
  return parsed(module.inspectKeyPackageJson(keyPackageB64));
}
