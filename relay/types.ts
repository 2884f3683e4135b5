/** One stored item as the relay returns it. */
export interface RelayEnvelope {
  seq: number;
  timestamp_ms: number;
  /** Base64 exactly as it was posted. */
  ciphertext: string;
}

/** Credentials for a blob upload: the own inbox, or a mailbox (or a ticket's mailbox). */
export type MailboxCredentials =
  { kind: 'inbox'; inboxId: string; inboxAuth: string } | { kind: 'mailbox'; mailboxId: string; mailboxAuth: string };

export interface RtcConfig {
  self_hosted: boolean;
  ttl_secs: number;
  ice_servers: RTCIceServer[];
}

export interface RelayHealth {
  storage?: string;
  protocol?: string;
  [key: string]: unknown;
}

export interface MailboxPostResult {
  seq: number;
  timestamp_ms: number;
}
