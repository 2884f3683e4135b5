import type { RelayEndpoint } from '../../relay/endpoint';
import type { Timers } from '../../relay/timers';
import type { AppState, UpdateInfo } from '../state/app-state';
import type { Store } from '../state/store';
import { APP_VERSION_CODE, UPDATE_PUBLIC_KEY } from '../version';

export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;

/**
 * What makes a manifest count: the relay serves version.json and can change every byte of it, so
 * only the fields inside `signed` are read, and only when `signature` (standard base64 of a
 * detached Ed25519 signature over the exact UTF-8 bytes of `signed`) verifies under the release key.
 */
export interface UpdateTrust {
  publicKey: string;
  /** The crypto core's check (libsodium, as in the desktop host). */
  verifySignature(publicKeyB64: string, message: string, signatureB64: string): boolean;
}

export function releaseTrust(core: Pick<UpdateTrust, 'verifySignature'>): UpdateTrust {
  return { publicKey: UPDATE_PUBLIC_KEY, verifySignature: (key, message, signature) => core.verifySignature(key, message, signature) };
}

/** The desktop host's address for opening the download; the host checks the manifest again itself. */
export const HOST_UPDATE_DOWNLOAD = 'kelvrane://app/update-download';

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const URL_FIELDS = ['apk_url', 'exe_url', 'download_page'] as const;

type ManifestFields = Omit<UpdateInfo, 'signed' | 'signature'>;

/** The manifest's fields, or null for anything without a string `version` and an integral `version_code`. */
export function parseUpdateInfo(doc: unknown): ManifestFields | null {
  if (doc === null || typeof doc !== 'object' || Array.isArray(doc)) return null;
  const d = doc as Record<string, unknown>;
  if (typeof d.version !== 'string' || typeof d.version_code !== 'number' || !Number.isInteger(d.version_code)) return null;
  return {
    version: d.version,
    version_code: d.version_code,
    release_notes: text(d.release_notes) ?? '',
    apk_url: text(d.apk_url),
    exe_url: text(d.exe_url),
    download_page: text(d.download_page),
  };
}

/** The fields of a manifest signed by the trusted key; throws the reason for anything else. */
export function verifiedUpdateInfo(doc: unknown, trust: UpdateTrust): UpdateInfo {
  const d = doc !== null && typeof doc === 'object' ? (doc as Record<string, unknown>) : {};
  const { signed, signature } = d;
  if (typeof signed !== 'string' || typeof signature !== 'string') throw new Error('not signed');
  if (!trust.verifySignature(trust.publicKey, signed, signature)) throw new Error('signature does not verify under the release key');
  let inner: unknown;
  try {
    inner = JSON.parse(signed);
  } catch {
    throw new Error('signed text is not JSON');
  }
  const info = parseUpdateInfo(inner);
  if (!info) throw new Error('no string version and integral version_code');
  for (const field of URL_FIELDS) {
    const path = info[field];
    if (path !== undefined && !isDownloadPath(path)) throw new Error(`${field} is not a path on the relay`);
  }
  return { ...info, signed, signature };
}

/** Reads the relay's `version.json`; a newer version than this program is returned, anything else is null. */
export async function fetchNewerVersion(
  baseUrl: string,
  now: number,
  trust: () => Promise<UpdateTrust>,
  log: (line: string) => void,
): Promise<UpdateInfo | null> {
  try {
    const response = await fetch(`${baseUrl}/version.json?t=${now}`, { cache: 'no-store', credentials: 'omit' });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const info = verifiedUpdateInfo(await response.json(), await trust());
    return info.version_code > APP_VERSION_CODE ? info : null;
  } catch (error) {
    log(`Update check: version.json unusable (${error instanceof Error ? error.message : String(error)})`);
    return null;
  }
}

/**
 * "/" and more, never "//" (another host), a backslash (which URL parsers read as "/"), nor white
 * space or control characters (which they drop, so "/\t/host" would become "//host").
 */
export function isDownloadPath(path: string): boolean {
  return path.length > 1 && path.startsWith('/') && path[1] !== '/' && !/[\\\u0000-\u0020\u007f]/.test(path);
}

/** base + path when that stays on base's http(s) origin (no user information); null otherwise. */
export function addressOnBase(base: string, path: string): string | null {
  if (!isDownloadPath(path)) return null;
  let origin: URL;
  let target: URL;
  try {
    origin = new URL(base);
    target = new URL(`${base.replace(/\/$/, '')}${path}`);
  } catch {
    return null;
  }
  if (origin.protocol !== 'https:' && origin.protocol !== 'http:') return null;
  if (origin.username || origin.password || target.username || target.password) return null;
  return target.origin === origin.origin ? target.href : null;
}

/** Where the desktop program of a newer version is downloaded (base = the link origin), or null when that leaves the relay. */
export function downloadAddress(base: string, info: UpdateInfo): string | null {
  return addressOnBase(base, info.exe_url ?? '/Kelvrane-Zire.exe');
}

/**
 * The banner's download link: in the desktop host the host's own address carrying the signed
 * manifest, which the host verifies before it opens the download in the browser.
 */
export function downloadLink(base: string, info: UpdateInfo, inDesktopHost: boolean): string | null {
  const address = downloadAddress(base, info);
  if (address === null || !inDesktopHost) return address;
  const query = [
    ['base', base],
    ['signed', info.signed],
    ['signature', info.signature],
  ].map(([name, value]) => `${name}=${encodeURIComponent(value!)}`);
  return `${HOST_UPDATE_DOWNLOAD}?${query.join('&')}`;
}

/** Checks at start, every 6 hours and whenever the relay address field changes. */
export function startUpdateChecks(
  state: Store<AppState>,
  endpoint: RelayEndpoint,
  timers: Timers,
  trust: () => Promise<UpdateTrust>,
  log: (line: string) => void,
): void {
  const check = async () => {
    const info = await fetchNewerVersion(endpoint.relayBaseUrl(), timers.now(), trust, log);
    state.update({ updateInfo: info });
  };
  void check();
  timers.setInterval(() => void check(), UPDATE_CHECK_INTERVAL_MS);
  let field = state.get().relayAddressInput;
  state.subscribe(() => {
    const next = state.get().relayAddressInput;
    if (next === field) return;
    field = next;
    void check();
  });
}

export function dismissUpdate(state: Store<AppState>): void {
  state.update({ updateDismissed: true });
}
