import type { KeyValueStore } from '../storage/kv-store';
import { RELAY_URL_KEY } from '../storage/keys';

export const DEFAULT_RELAY_URL: string = __KZ_DEFAULT_RELAY__;

/** Where the user interface was loaded from, as far as the relay setting cares. */
export interface PageLocation {
  protocol: string;
  hostname: string;
  origin: string;
  /** The host's marker object (`window.__KELVRANE_HOST__`) is present. */
  hostMarker: boolean;
}

export function currentPageLocation(): PageLocation {
  const { protocol, hostname, origin } = globalThis.location;
  return { protocol, hostname, origin, hostMarker: '__KELVRANE_HOST__' in globalThis };
}

/** Trimmed, without trailing "/", with "https://" in front when no http(s) scheme is given. */
export function normalizeRelayUrl(text: string): string {
  const trimmed = text.trim().replace(/\/+$/, '');
  if (trimmed === '') return '';
  return /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
}

export function isNativeShell(page: PageLocation): boolean {
  return page.protocol === 'kelvrane:' || page.protocol === 'file:' || page.hostname === 'kelvrane.localhost' || page.hostMarker;
}

/** The relay endpoint setting (stored outside every vault) and the addresses derived from it. */
export class RelayEndpoint {
  constructor(
    private readonly store: KeyValueStore,
    private readonly page: PageLocation,
    private readonly defaultRelay = DEFAULT_RELAY_URL,
  ) {}

  get isNativeShell(): boolean {
    return isNativeShell(this.page);
  }

  /** The desktop host's marker is present: links the host handles itself may be used. */
  get inDesktopHost(): boolean {
    return this.page.hostMarker;
  }

  /** The stored setting, else the default in a native shell, else empty (the page's own origin). */
  effectiveAddress(): string {
    const stored = normalizeRelayUrl(this.store.get(RELAY_URL_KEY) ?? '');
    if (stored !== '') return stored;
    return this.isNativeShell ? normalizeRelayUrl(this.defaultRelay) : '';
  }

  relayBaseUrl(): string {
    return this.effectiveAddress();
  }

  /** Prefix of contact, invite and guest links and of the help, download and legal pages. */
  linkOrigin(): string {
    return this.effectiveAddress() || this.page.origin;
  }

  /** Stores the normalised text (or removes the key when empty) and returns the new effective address. */
  setAddress(text: string): string {
    const normalized = normalizeRelayUrl(text);
    if (normalized === '') this.store.remove(RELAY_URL_KEY);
    else this.store.set(RELAY_URL_KEY, normalized);
    return this.effectiveAddress();
  }

  /** wss/ws at the relay's host root, or at the page's own host when no relay address is set. */
  liveChannelUrl(): string {
    const base = new URL(this.effectiveAddress() || this.page.origin);
    return `${base.protocol === 'https:' ? 'wss:' : 'ws:'}//${base.host}/ws`;
  }
}
