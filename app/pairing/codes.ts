import type { InviteTicket } from '../../crypto-core/js';

export const DEVICE_LINK_SCHEME = 'kelvrane-zero://';
export const HOST_PAIRING_SCHEME = 'kelvrane-zero-host://';
/** The scheme of codes from older builds, still accepted when pasted. */
const LEGACY_DEVICE_LINK_SCHEME = 'vez-link://';
export const DEFAULT_DEVICE_LABEL = 'Zweitgerät';
export const DEFAULT_HOST_LABEL = 'Hauptgerät';

/** What the new device hands the primary: where to post the bundle, and who it is. */
export interface DeviceLinkRequest extends InviteTicket {
  target_inbox_id: string;
  device_label: string;
}

/** What the primary shows the new device: where to post its request. */
export interface HostPairingCode extends InviteTicket {
  host_label: string;
}

/** Where the encrypted bundle lies and how to open it. */
export interface BlobReference {
  blob_id: string;
  key_b64: string;
  nonce_b64: string;
  sha256_hex: string;
}

export function deviceLinkCode(r: DeviceLinkRequest): string {
  return `${DEVICE_LINK_SCHEME}${r.mailbox_id}.${r.mailbox_auth}.${r.sym_key_hex}.${r.target_inbox_id}.${encodeURIComponent(r.device_label)}`;
}

export function hostPairingCode(c: HostPairingCode): string {
  return `${HOST_PAIRING_SCHEME}${c.mailbox_id}.${c.mailbox_auth}.${c.sym_key_hex}.${encodeURIComponent(c.host_label || DEFAULT_HOST_LABEL)}`;
}

function decodeLabel(raw: string | undefined, fallback: string): string {
  if (!raw) return fallback;
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

/** The three ticket parts, or null when one is too short (or the key not 64 characters). */
function ticketOf(parts: string[]): InviteTicket | null {
  const [mailbox_id = '', mailbox_auth = '', sym_key_hex = ''] = parts;
  if (mailbox_id.length < 16 || mailbox_auth.length < 16 || sym_key_hex.length !== 64) return null;
  return { mailbox_id, mailbox_auth, sym_key_hex };
}

export function parseDeviceLinkCode(text: string): DeviceLinkRequest | null {
  let rest = text.trim();
  if (rest.startsWith(HOST_PAIRING_SCHEME)) return null;
  for (const scheme of [DEVICE_LINK_SCHEME, LEGACY_DEVICE_LINK_SCHEME]) {
    if (rest.startsWith(scheme)) rest = rest.slice(scheme.length);
  }
  const parts = rest.split('.');
  if (parts.length < 4) return null;
  const ticket = ticketOf(parts);
  const target = parts[3]!;
  if (!ticket || target.length < 16) return null;
  return { ...ticket, target_inbox_id: target, device_label: decodeLabel(parts[4], DEFAULT_DEVICE_LABEL) };
}

export function parseHostPairingCode(text: string): HostPairingCode | null {
  const trimmed = text.trim();
  if (!trimmed.startsWith(HOST_PAIRING_SCHEME)) return null;
  const parts = trimmed.slice(HOST_PAIRING_SCHEME.length).split('.');
  if (parts.length < 3) return null;
  const ticket = ticketOf(parts);
  return ticket && { ...ticket, host_label: decodeLabel(parts[3], DEFAULT_HOST_LABEL) };
}
