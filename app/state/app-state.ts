import type { VaultIndexEntry } from '../../storage/vault-store';
import type { LiveChannel } from '../../relay/live-channel';
import type { CryptoClient } from '../crypto/client';
import type { CallState } from '../../calls/call-controller';
import type { StartLink } from './start-links';
import { emptyPollDialogs, type PollDialogs } from '../polls/dialog-state';
import type {
  ActiveInvite,
  ChatMessage,
  ClientProfile,
  Contact,
  GroupSummary,
  GuestLink,
  GuestMessage,
  GuestSession,
  JoinRequest,
  LinkedDevice,
  OutboxItem,
  PinnedMessage,
  TypingEntry,
  WireRecord,
} from './records';

export type Theme = 'dark' | 'light';
export type StartMode = 'create' | 'unlock' | 'link';

/** The relay's update manifest, as signed by the release key. */
export interface UpdateInfo {
  version: string;
  version_code: number;
  release_notes: string;
  apk_url: string | undefined;
  exe_url: string | undefined;
  download_page: string | undefined;
  /** The signed text the fields come from and its signature, which the desktop host checks again. */
  signed: string;
  signature: string;
}

/** The composer of the conversation screen. */
export interface ComposerState {
  text: string;
  replyTo: ChatMessage | null;
  editTarget: ChatMessage | null;
  /** What the composer held when an edit began; it comes back when the edit ends. */
  textBeforeEdit: string;
  /** The one-time toggle; it survives chat switches. */
  viewOnce: boolean;
  sending: boolean;
  emojiOpen: boolean;
}

export type ShellDialog = 'new_dm' | 'new_group' | 'join_link' | 'guest_link' | 'pairing';

/** One pairing wait as the screens show it: the code on display, its status line, busy. */
export interface PairingView {
  code: string | null;
  status: string | null;
  busy: boolean;
}

export const IDLE_PAIRING: PairingView = { code: null, status: null, busy: false };

export interface VaultRef {
  id: string;
  label: string;
}

/** Everything that is saved in the vault (or reset for each new vault). */
export interface VaultFields {
  messagesByGroup: Record<string, ChatMessage[]>;
  pinnedByGroup: Record<string, PinnedMessage>;
  draftsByGroup: Record<string, string>;
  contacts: Contact[];
  verifiedSafetyNumbers: Record<string, string>;
  linkedDevices: LinkedDevice[];
  avatarsByInbox: Record<string, string>;
  myAvatarDataUrl: string | null;
  readWatermarks: Record<string, number>;
  activeInvites: ActiveInvite[];
  guestSessions: GuestSession[];
  autoLockMins: number;
  soundEnabled: boolean;
  notificationsEnabled: boolean;
  autoCoverTraffic: boolean;
  mutedGroupIds: string[];
  pinnedGroupIds: string[];
  readReceiptsEnabled: boolean;
  typingIndicatorsEnabled: boolean;
  duressEnabled: boolean;
  lastWelcomeSeq: number;
  lastMailboxSeq: Record<string, number>;
  seenSeqs: number[];
  /** Dedupe keys of the welcomes taken in hand, newest last: a welcome is handled once per vault, not once per session. */
  handledWelcomes: string[];
  /** Ids of the join requests the user turned down: the relay hands them out again at every sync. */
  rejectedJoinRequests: string[];
  /** What the user sent that has not reached the relay yet, in the order it was sent. */
  outbox: OutboxItem[];
  /** Stamps of reactions taken in hand: a reaction delivered twice (sent again after a lost answer) toggles once. */
  handledReactions: string[];
}

/** The encrypted record of a save the store refused, under the label its backup file takes. */
export interface UnsavedVault {
  vaultId: string;
  label: string;
  record: string;
}

export interface AppState extends VaultFields {
  // start screen
  cryptoReady: boolean;
  cryptoError: string | null;
  /** False when the records last only for this run (no storage of the page could be reached). */
  storeLasting: boolean;
  /** A vault record the store refused: the warning stays until a later save lands, and offers it as a file. */
  unsavedVault: UnsavedVault | null;
  /** What a refused PIN or vault-list record means for the user; shown until dismissed. */
  unsavedSetting: string | null;
  vaultList: VaultIndexEntry[];
  startMode: StartMode;
  selectedVaultId: string;
  nameInput: string;
  passwordInput: string;
  pinInput: string;
  useMasterPassword: boolean;
  recoveryKeyHint: string;
  formError: string | null;
  busy: boolean;
  pendingStartLink: StartLink | null;
  /** The guest link of the page address; while set, the guest chat replaces the start screen. */
  guestLink: GuestLink | null;
  /** The page address held a guest link that could not be read. */
  guestLinkBroken: boolean;
  /** The new device's wait on the start screen and the primary's wait in the pairing dialog. */
  pairing: { start: PairingView; host: PairingView };

  // session core
  client: CryptoClient | null;
  vaultPassphrase: string;
  vaultRef: VaultRef | null;
  profile: ClientProfile | null;
  liveChannel: LiveChannel | null;
  connected: boolean;
  keyPackageCount: number;
  /** The relay refused the own inbox's credentials (403): another key holds the inbox. */
  inboxRefused: boolean;
  /** Another copy of this vault (a restored backup, say) posts under this device's own leaf. */
  copyElsewhere: boolean;
  relayAddressInput: string;
  /** A newer version than this program, when the relay names one. */
  updateInfo: UpdateInfo | null;
  /** The update banner was hidden for this run. */
  updateDismissed: boolean;
  relayStatus: string;
  pinActive: boolean;
  theme: Theme;

  // chat data held only in memory
  groups: GroupSummary[];
  activeGroupId: string | null;
  unreadByGroup: Record<string, number>;
  typing: Record<string, Record<string, TypingEntry>>;
  joinRequests: JoinRequest[];
  /** Guest-chat records by guest session id; the relay holds them, the vault does not. */
  guestMessages: Record<string, GuestMessage[]>;
  /** The guest session whose chat is open. */
  guestChatId: string | null;
  /** Ids of host records in guest chats that wait for the relay. */
  guestUnsent: string[];
  wireView: Record<string, WireRecord>;
  /** Upload progress of outbox files by item id. */
  outboxUploads: Record<string, { done: number; total: number }>;

  // relay bookkeeping held only in memory
  processedEnvelopes: Set<string>;
  mailboxMap: Record<string, string>;
  inviteMailboxMap: Record<string, ActiveInvite>;
  lastHistoryRequestTime: number;
  clock: number;

  /** The one call (memory only). */
  call: CallState | null;

  // transient view state
  composer: ComposerState;
  emojiCategory: string;
  forwardSource: ChatMessage | null;
  pollDialogs: PollDialogs;
  viewOnceViewer: { groupId: string; messageId: string } | null;
  openDialog: ShellDialog | null;
  /** The contact id field of the new-chat dialog (a contact link fills it). */
  newChatInput: string;
  newChatBusy: boolean;
  /** Why the last start of a direct chat failed, shown in the dialog until the id changes. */
  newChatError: string | null;
  highlightedMessage: string | null;
  toast: string | null;
  copiedKey: string | null;
  settingsOpen: boolean;
  wipeConfirm: boolean;
  /** The security inspector beside the open chat; open initially. */
  inspectorOpen: boolean;
  /** The inspector's gallery tab; kept when another chat opens. */
  galleryTab: 'media' | 'docs';
  /** A group is being founded or a member invited. */
  groupBusy: boolean;
}

export function freshVaultFields(): VaultFields {
  return {
    messagesByGroup: {},
    pinnedByGroup: {},
    draftsByGroup: {},
    contacts: [],
    verifiedSafetyNumbers: {},
    linkedDevices: [],
    avatarsByInbox: {},
    myAvatarDataUrl: null,
    readWatermarks: {},
    activeInvites: [],
    guestSessions: [],
    autoLockMins: 0,
    soundEnabled: true,
    // The desktop host has no background-notification service.
    notificationsEnabled: false,
    autoCoverTraffic: false,
    mutedGroupIds: [],
    pinnedGroupIds: [],
    readReceiptsEnabled: true,
    typingIndicatorsEnabled: true,
    duressEnabled: false,
    lastWelcomeSeq: 0,
    lastMailboxSeq: {},
    seenSeqs: [],
    handledWelcomes: [],
    rejectedJoinRequests: [],
    outbox: [],
    handledReactions: [],
  };
}

export function emptyComposer(viewOnce = false): ComposerState {
  return { text: '', replyTo: null, editTarget: null, textBeforeEdit: '', viewOnce, sending: false, emojiOpen: false };
}

/**
 * What a closed session leaves behind: no client, no chats, and nothing else of the vault that was
 * open (drafts, contacts, invites, pictures, bookkeeping) — a lock or a wipe resets every field of
 * the session, so nothing of it lingers in memory or carries over to the next vault.
 */
export function closedSessionFields(): VaultFields & Omit<AppState, RunWideField | keyof VaultFields> {
  return {
    ...freshVaultFields(),
    client: null,
    vaultPassphrase: '',
    vaultRef: null,
    profile: null,
    liveChannel: null,
    connected: false,
    keyPackageCount: 0,
    inboxRefused: false,
    copyElsewhere: false,
    pinActive: false,
    call: null,
    groups: [],
    activeGroupId: null,
    unreadByGroup: {},
    joinRequests: [],
    typing: {},
    guestMessages: {},
    guestChatId: null,
    guestUnsent: [],
    wireView: {},
    outboxUploads: {},
    processedEnvelopes: new Set(),
    mailboxMap: {},
    inviteMailboxMap: {},
    lastHistoryRequestTime: 0,
    composer: emptyComposer(),
    forwardSource: null,
    pollDialogs: emptyPollDialogs(),
    viewOnceViewer: null,
    openDialog: null,
    newChatInput: '',
    newChatBusy: false,
    newChatError: null,
    highlightedMessage: null,
    settingsOpen: false,
    wipeConfirm: false,
    groupBusy: false,
  };
}

/** Fields that belong to the run of the application (start screen, scheme, relay setting), not to a session. */
export const RUN_WIDE_FIELDS = [
  'cryptoReady',
  'cryptoError',
  'storeLasting',
  'unsavedVault',
  'unsavedSetting',
  'vaultList',
  'startMode',
  'selectedVaultId',
  'nameInput',
  'passwordInput',
  'pinInput',
  'useMasterPassword',
  'recoveryKeyHint',
  'formError',
  'busy',
  'pendingStartLink',
  'guestLink',
  'guestLinkBroken',
  'pairing',
  'relayAddressInput',
  'relayStatus',
  'theme',
  'clock',
  'emojiCategory',
  'inspectorOpen',
  'galleryTab',
  'updateInfo',
  'updateDismissed',
  'toast',
  'copiedKey',
] as const;
export type RunWideField = (typeof RUN_WIDE_FIELDS)[number];

/** What the page address carried at start: a start link, a guest link, or a guest link that could not be read. */
export interface PageLinks {
  pendingStartLink: StartLink | null;
  guestLink: GuestLink | null;
  guestLinkBroken: boolean;
}

export function initialAppState(theme: Theme, links: PageLinks, relayAddressInput: string): AppState {
  return {
    ...closedSessionFields(),
    cryptoReady: false,
    cryptoError: null,
    storeLasting: true,
    unsavedVault: null,
    unsavedSetting: null,
    vaultList: [],
    startMode: 'create',
    selectedVaultId: '',
    nameInput: '',
    passwordInput: '',
    pinInput: '',
    useMasterPassword: false,
    recoveryKeyHint: '',
    formError: null,
    busy: false,
    ...links,
    pairing: { start: IDLE_PAIRING, host: IDLE_PAIRING },
    relayAddressInput,
    updateInfo: null,
    updateDismissed: false,
    relayStatus: '',
    theme,
    clock: 0,
    emojiCategory: 'smileys',
    inspectorOpen: true,
    galleryTab: 'media',
    toast: null,
    copiedKey: null,
  };
}
