import type { RelayClient } from '../../relay/rest-client';
import type { RelayEnvelope } from '../../relay/types';
import type { Timers } from '../../relay/timers';
import type { CryptoClient, CryptoClientFactory } from '../crypto/client';
import type { Store } from '../state/store';
import type { AppState } from '../state/app-state';
import type { Platform } from '../platform/platform';
import type { ActiveInvite, GroupSummary, GuestSession } from '../state/records';
import type { ApplicationEvent, PayloadOf } from '../crypto/records';

/** The encrypted files of outbox items whose blob is not on the relay yet, kept outside the vault (their key is inside). */
export interface OutboxFiles {
  put(itemId: string, ciphertext: Uint8Array): void;
  get(itemId: string): Uint8Array | null;
  drop(itemId: string): void;
}

/** What messaging needs of the open session; the session provides it. */
export interface MessagingHost {
  readonly state: Store<AppState>;
  readonly relay: RelayClient;
  readonly clients: CryptoClientFactory;
  readonly timers: Timers;
  readonly platform: Platform;
  /** Encrypted files of the outbox whose upload waits for the relay. */
  readonly outboxFiles: OutboxFiles;
  /** Requests a save of the whole vault (coalesced). */
  saveVault(): void;
  /** Runs a batch whose save requests are written once, when it ends. */
  holdingSaves<T>(batch: () => Promise<T>): Promise<T>;
  showToast(text: string): void;
  /** Takes the group list from the client and subscribes every current mailbox. */
  refreshGroups(): GroupSummary[];
  /** Takes one group's summary as a message to it reported it; the list changes only when the group did. */
  takeGroup(summary: GroupSummary): void;
  /** Tops up the own key packages on the relay. */
  ensureKeyPackages(client: CryptoClient): Promise<void>;
  /** Handles a join request that arrived in the mailbox of one of the user's invite links. */
  handleInviteRequest(mailboxId: string, invite: ActiveInvite, envelope: RelayEnvelope): Promise<void>;
  /** Hands an item of one of a guest session's mailboxes (already marked as handled) to the guest chat. */
  handleGuestEnvelope(session: GuestSession, mailboxId: string, envelope: RelayEnvelope): Promise<void>;
  /** Makes the user's other devices members of the group too. */
  addLinkedDevicesToGroup(groupId: string): Promise<void>;
  /** Answers a catch-up request or merges a catch-up batch; returns whether the vault is to be saved. */
  handleHistorySync(groupId: string, event: ApplicationEvent, payload: PayloadOf<'history_sync_request' | 'history_sync_batch'>): boolean;
  /** Hands a call signal that another inbox sent to the calls. */
  handleCallSignal(
    groupId: string,
    senderInboxId: string,
    senderName: string,
    safetyNumber: string,
    payload: PayloadOf<'call_signal'>,
  ): Promise<void>;
}
