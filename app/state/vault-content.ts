import type { Theme, VaultFields } from './app-state';
import { freshVaultFields } from './app-state';
import type { Contact, GuestSession, OutboxItem, PinnedMessage } from './records';

export const SEEN_SEQS_KEPT = 2000;
/** Far more welcomes than the relay holds at once (it keeps them 24 h). */
export const HANDLED_WELCOMES_KEPT = 500;
/** Reactions arrive again only within the relay's holding time; this covers far more than a day of them. */
export const HANDLED_REACTIONS_KEPT = 2000;

/** The persisted document of one vault. Key order is a stored format: keep it. */
export interface VaultContent {
  client_state_json: string;
  messages_by_group: VaultFields['messagesByGroup'];
  last_welcome_seq: number;
  last_mailbox_seq: Record<string, number>;
  seen_seqs: number[];
  verified_safety_numbers: Record<string, string>;
  auto_lock_mins: number;
  contacts: Contact[];
  pinned_by_group: Record<string, PinnedMessage>;
  active_invites: VaultFields['activeInvites'];
  sound_enabled: boolean;
  notifications_enabled: boolean;
  auto_cover_traffic: boolean;
  muted_group_ids: string[];
  linked_devices: VaultFields['linkedDevices'];
  theme: Theme;
  read_receipts_enabled: boolean;
  typing_indicators_enabled: boolean;
  read_watermarks: Record<string, number>;
  avatars_by_inbox: Record<string, string>;
  my_avatar_data_url: string | null;
  drafts_by_group: Record<string, string>;
  pinned_group_ids: string[];
  guest_sessions: GuestSession[];
  duress_enabled: boolean;
  /** Added later: vaults written before it open with an empty list. */
  handled_welcomes: string[];
  /** Added later, like the one above. */
  rejected_join_requests: string[];
  /** Added later: what waits for the relay; vaults written before it open with an empty outbox. */
  outbox: OutboxItem[];
  /** Added later, like the ones above. */
  handled_reactions: string[];
}

/** Guest sessions whose link has not expired: the only ones listed, synced and saved. */
export const unexpired = (sessions: GuestSession[], now: number) => sessions.filter((s) => s.expires_at_ms > now);

export function buildVaultContent(clientStateJson: string, s: VaultFields & { theme: Theme }, now: number): VaultContent {
  return {
    client_state_json: clientStateJson,
    messages_by_group: s.messagesByGroup,
    last_welcome_seq: s.lastWelcomeSeq,
    last_mailbox_seq: s.lastMailboxSeq,
    seen_seqs: s.seenSeqs.slice(-SEEN_SEQS_KEPT),
    verified_safety_numbers: s.verifiedSafetyNumbers,
    auto_lock_mins: s.autoLockMins,
    contacts: s.contacts,
    pinned_by_group: s.pinnedByGroup,
    active_invites: s.activeInvites,
    sound_enabled: s.soundEnabled,
    notifications_enabled: s.notificationsEnabled,
    auto_cover_traffic: s.autoCoverTraffic,
    muted_group_ids: s.mutedGroupIds,
    linked_devices: s.linkedDevices,
    theme: s.theme,
    read_receipts_enabled: s.readReceiptsEnabled,
    typing_indicators_enabled: s.typingIndicatorsEnabled,
    read_watermarks: s.readWatermarks,
    avatars_by_inbox: s.avatarsByInbox,
    my_avatar_data_url: s.myAvatarDataUrl,
    drafts_by_group: s.draftsByGroup,
    pinned_group_ids: s.pinnedGroupIds,
    guest_sessions: unexpired(s.guestSessions, now),
    duress_enabled: s.duressEnabled,
    handled_welcomes: s.handledWelcomes.slice(-HANDLED_WELCOMES_KEPT),
    rejected_join_requests: s.rejectedJoinRequests.slice(-HANDLED_WELCOMES_KEPT),
    outbox: s.outbox,
    handled_reactions: s.handledReactions.slice(-HANDLED_REACTIONS_KEPT),
  };
}

type Loose = Record<string, unknown>;
const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v);
const pick = <T>(v: unknown, ok: (v: unknown) => boolean, fallback: T): T => (ok(v) ? (v as T) : fallback);
const obj = <T>(v: unknown, fallback: T) => pick(v, isObject, fallback);
const list = <T>(v: unknown, fallback: T) => pick(v, Array.isArray, fallback);
const num = (v: unknown, fallback: number) => pick(v, (x) => typeof x === 'number' && Number.isFinite(x), fallback);
const bool = (v: unknown, fallback: boolean) => pick(v, (x) => typeof x === 'boolean', fallback);

/** The client state text of a loaded vault; a vault without it cannot be opened. */
export function clientStateOf(content: unknown): string {
  const state = isObject(content) ? content.client_state_json : undefined;
  if (typeof state !== 'string') throw new Error('Tresor enthält keinen Client-Zustand.');
  return state;
}

/** Every persisted field of a loaded vault; a missing or malformed key takes its default. */
export function vaultFieldsFromContent(content: unknown, currentTheme: Theme, now: number): VaultFields & { theme: Theme } {
  const c: Loose = isObject(content) ? content : {};
  const d = freshVaultFields();
  return {
    messagesByGroup: obj(c.messages_by_group, d.messagesByGroup),
    lastWelcomeSeq: num(c.last_welcome_seq, d.lastWelcomeSeq),
    lastMailboxSeq: obj(c.last_mailbox_seq, d.lastMailboxSeq),
    seenSeqs: list(c.seen_seqs, d.seenSeqs),
    verifiedSafetyNumbers: obj(c.verified_safety_numbers, d.verifiedSafetyNumbers),
    autoLockMins: num(c.auto_lock_mins, d.autoLockMins),
    contacts: list(c.contacts, d.contacts),
    pinnedByGroup: obj(c.pinned_by_group, d.pinnedByGroup),
    activeInvites: list(c.active_invites, d.activeInvites),
    soundEnabled: bool(c.sound_enabled, d.soundEnabled),
    notificationsEnabled: bool(c.notifications_enabled, d.notificationsEnabled),
    autoCoverTraffic: bool(c.auto_cover_traffic, d.autoCoverTraffic),
    mutedGroupIds: list(c.muted_group_ids, d.mutedGroupIds),
    linkedDevices: list(c.linked_devices, d.linkedDevices),
    theme: c.theme === 'light' || c.theme === 'dark' ? c.theme : currentTheme,
    readReceiptsEnabled: bool(c.read_receipts_enabled, d.readReceiptsEnabled),
    typingIndicatorsEnabled: bool(c.typing_indicators_enabled, d.typingIndicatorsEnabled),
    readWatermarks: obj(c.read_watermarks, d.readWatermarks),
    avatarsByInbox: obj(c.avatars_by_inbox, d.avatarsByInbox),
    myAvatarDataUrl: typeof c.my_avatar_data_url === 'string' ? c.my_avatar_data_url : null,
    draftsByGroup: obj(c.drafts_by_group, d.draftsByGroup),
    pinnedGroupIds: list(c.pinned_group_ids, d.pinnedGroupIds),
    guestSessions: unexpired(list<GuestSession[]>(c.guest_sessions, []).filter(isObject), now),
    duressEnabled: bool(c.duress_enabled, d.duressEnabled),
    handledWelcomes: list<unknown[]>(c.handled_welcomes, d.handledWelcomes).filter((k): k is string => typeof k === 'string'),
    rejectedJoinRequests: list<unknown[]>(c.rejected_join_requests, d.rejectedJoinRequests).filter(
      (k): k is string => typeof k === 'string',
    ),
    outbox: list<unknown[]>(c.outbox, d.outbox).filter(isOutboxItem),
    handledReactions: list<unknown[]>(c.handled_reactions, d.handledReactions).filter((k): k is string => typeof k === 'string'),
  };
}

/** An outbox item as it was saved; anything else (a damaged or foreign entry) is left out. */
function isOutboxItem(v: unknown): v is OutboxItem {
  if (!isObject(v)) return false;
  const payload = v.payload;
  return (
    typeof v.id === 'string' &&
    typeof v.group_id === 'string' &&
    isObject(payload) &&
    typeof payload.type === 'string' &&
    typeof v.label === 'string' &&
    (v.entry_id === null || typeof v.entry_id === 'string') &&
    typeof v.queued_at_ms === 'number' &&
    (v.failure === null || typeof v.failure === 'string') &&
    (v.upload === null || (isObject(v.upload) && typeof v.upload.size === 'number'))
  );
}
