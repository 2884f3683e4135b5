import type { RelayEndpoint } from '../../relay/endpoint';
import type { Timers } from '../../relay/timers';
import type { AppState, UpdateInfo } from '../state/app-state';
import type { Store } from '../state/store';
import { APP_VERSION_CODE } from '../version';

export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

/** The update manifest, or null for anything without a string `version` and a numeric `version_code`. */
export function parseUpdateInfo(doc: unknown): UpdateInfo | null {
  if (doc === null || typeof doc !== 'object') return null;
  const d = doc as Record<string, unknown>;
  if (typeof d.version !== 'string' || typeof d.version_code !== 'number' || !Number.isFinite(d.version_code)) return null;
  return {
    version: d.version,
    version_code: d.version_code,
    release_notes: text(d.release_notes) ?? '',
    apk_url: text(d.apk_url),
    exe_url: text(d.exe_url),
    download_page: text(d.download_page),
  };
}

/** Reads the relay's `version.json`; a newer version than this program is returned, anything else is null. */
export async function fetchNewerVersion(baseUrl: string, now: number, log: (line: string) => void): Promise<UpdateInfo | null> {
  try {
    const response = await fetch(`${baseUrl}/version.json?t=${now}`, { cache: 'no-store', credentials: 'omit' });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const info = parseUpdateInfo(await response.json());
    if (!info) throw new Error('no string version and numeric version_code');
    return info.version_code > APP_VERSION_CODE ? info : null;
  } catch (error) {
    log(`Update check: version.json unusable (${error instanceof Error ? error.message : String(error)})`);
    return null;
  }
}

/** Where the desktop program of a newer version is downloaded, relative to the relay. */
export function downloadAddress(baseUrl: string, info: UpdateInfo): string {
  return `${baseUrl}${info.exe_url ?? info.download_page ?? '/download.html'}`;
}

/** Checks at start, every 6 hours and whenever the relay address field changes. */
export function startUpdateChecks(state: Store<AppState>, endpoint: RelayEndpoint, timers: Timers, log: (line: string) => void): void {
  const check = async () => {
    const info = await fetchNewerVersion(endpoint.relayBaseUrl(), timers.now(), log);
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
