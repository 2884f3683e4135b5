import type { RelayEnvelope } from '../../relay/types';

/** The incoming-message work that the relay connection drives (built with the messaging features). */
export interface SyncHandlers {
  syncAll(allowHistoryRequest: boolean): Promise<void>;
  handleWelcome(envelope: RelayEnvelope): Promise<void>;
  handleMailboxEnvelope(mailboxId: string, envelope: RelayEnvelope): Promise<void>;
}
