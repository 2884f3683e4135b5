import { RELAY_UNREACHABLE_TEXT } from '../../crypto-core/js';
import { releaseTrust, startUpdateChecks } from '../settings/update-check';
import type { KeyValueStore } from '../../storage/kv-store';
import { THEME_KEY } from '../../storage/keys';
import { PinLock } from '../../storage/pin-lock';
import { VaultStore } from '../../storage/vault-store';
import { errorText } from '../../storage/vault-cipher';
import { RelayEndpoint, type PageLocation } from '../../relay/endpoint';
import { RelayClient } from '../../relay/rest-client';
import type { Timers } from '../../relay/timers';
import type { CryptoCoreLoader } from '../crypto/crypto-core';
import { cryptoClientFactory } from '../crypto/client';
import { Store } from '../state/store';
import { initialAppState, type AppState, type Theme } from '../state/app-state';
import type { Platform } from '../platform/platform';
import { Session } from './session';
import { parseStartLink } from '../state/start-links';
import { readGuestLink } from '../guest/links';

export interface StartupDeps {
  kv: KeyValueStore;
  /** False when the store keeps its records only for this run; the screen then says so. */
  storeLasting?: boolean;
  page: PageLocation;
  fragment: string;
  timers: Timers;
  platform: Platform;
  loader: CryptoCoreLoader;
}

export function readStoredTheme(kv: KeyValueStore): Theme {
  try {
    return kv.get(THEME_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

/** The application before and after its crypto core is loaded. */
export interface Application {
  state: Store<AppState>;
  endpoint: RelayEndpoint;
  /** Resolves to the session once the crypto core is ready, or null when it failed to load. */
  ready: Promise<Session | null>;
}

/** Start of the application: theme, start links, crypto core, vault list. */
export function startApplication(deps: StartupDeps): Application {
  const theme = readStoredTheme(deps.kv);
  deps.platform.applyTheme(theme);
  const endpoint = new RelayEndpoint(deps.kv, deps.page);
  const guest = readGuestLink(deps.fragment);
  const links = {
    pendingStartLink: parseStartLink(deps.fragment),
    guestLink: guest.kind === 'link' ? guest.link : null,
    guestLinkBroken: guest.kind === 'broken',
  };
  const state = new Store({ ...initialAppState(theme, links, endpoint.effectiveAddress()), storeLasting: deps.storeLasting ?? true });
  startUpdateChecks(
    state,
    endpoint,
    deps.timers,
    () => deps.loader.get().then(releaseTrust),
    (line) => console.warn(line),
  );
  const ready = deps.loader.get().then(
    (core) => {
      const pins = new PinLock(deps.kv, core);
      const session = new Session({
        state,
        kv: deps.kv,
        cipher: core,
        clients: cryptoClientFactory(core),
        invites: core,
        pins,
        vaults: new VaultStore(deps.kv, core, pins, { now: () => deps.timers.now() }),
        endpoint,
        relay: new RelayClient(() => endpoint.relayBaseUrl()),
        files: core,
        timers: deps.timers,
        platform: deps.platform,
      });
      const vaultList = session.deps.vaults.listVisibleVaults();
      state.update({
        cryptoReady: true,
        vaultList,
        selectedVaultId: vaultList[0]?.id ?? '',
        startMode: vaultList.length > 0 ? 'unlock' : 'create',
        recoveryKeyHint: core.generateRecoveryKey(),
      });
      return session;
    },
    (error: unknown) => {
      state.update({ cryptoError: loadFailureText(error) });
      return null;
    },
  );
  return { state, endpoint, ready };
}

export const CORE_FILE_UNREACHABLE = 'Die Programmdatei des Crypto-Cores ist nicht abrufbar (keine Verbindung zum Server)';

/** The load failure as the error screen says it: a file that never arrived is no relay matter. */
function loadFailureText(error: unknown): string {
  const text = errorText(error);
  return text === RELAY_UNREACHABLE_TEXT ? CORE_FILE_UNREACHABLE : text;
}
