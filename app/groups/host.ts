import type { InviteFunctions } from '../../crypto-core/js';
import type { RelayClient } from '../../relay/rest-client';
import type { Timers } from '../../relay/timers';
import type { CryptoClientFactory } from '../crypto/client';
import type { Messenger } from '../messaging/messenger';
import type { Platform } from '../platform/platform';
import type { GroupSummary } from '../state/records';

/** What the group operations need of the open session; the session provides it. */
export interface GroupsHost {
  readonly messenger: Messenger;
  readonly relay: RelayClient;
  readonly clients: CryptoClientFactory;
  readonly invites: InviteFunctions;
  readonly timers: Timers;
  readonly platform: Platform;
  /** Origin of the links handed out (contact, invite). */
  linkOrigin(): string;
  saveVault(): void;
  showToast(text: string): void;
  refreshGroups(): GroupSummary[];
  subscribeAllMailboxes(): void;
  /** Returns whether the text was copied (a failure has been shown). */
  copyToClipboard(text: string, markerKey: string): Promise<boolean>;
}
