import type { FileCipher } from '../crypto/crypto-core';
import type { CryptoClient } from '../crypto/client';
import type { GroupsHost } from '../groups/host';
import type { VaultFields } from '../state/app-state';

/** What pairing needs of the session beyond the group operations; the session provides it. */
export interface PairingHost extends GroupsHost {
  readonly files: FileCipher;
  /** The live channel's address, for the short-lived channel of a pairing wait. */
  liveChannelUrl(): string;
  /** Opens a session on a new device's client with the fields taken over from the primary. */
  openPairedSession(client: CryptoClient, fields: VaultFields, vaultLabel: string, passphrase: string): Promise<void>;
}
