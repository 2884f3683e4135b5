import { MemoryStore, type KeyValueStore } from '../../storage/kv-store';
import { RELAY_URL_KEY } from '../../storage/keys';
import type { Timers } from '../../relay/timers';
import { CryptoCoreLoader, type CryptoCoreModule } from '../../app/crypto/crypto-core';
import { startApplication } from '../../app/session/startup';
import { HeadlessPlatform } from './headless-platform';
import { ManualClock } from './manual-clock';

export interface FixtureOptions {
  /** Relay address stored as the setting; default: a closed loopback port. */
  relayUrl?: string;
  kv?: KeyValueStore;
  timers?: Timers;
  fragment?: string;
}

/** The application started in Node on the real crypto core, as the page starts it. */
export async function startFixture(core: CryptoCoreModule, options: FixtureOptions = {}) {
  const kv = options.kv ?? new MemoryStore();
  kv.set(RELAY_URL_KEY, options.relayUrl ?? 'http://127.0.0.1:9');
  const platform = new HeadlessPlatform();
  const timers = options.timers ?? new ManualClock();
  const app = startApplication({
    kv,
    page: { protocol: 'http:', hostname: '127.0.0.1', origin: 'http://127.0.0.1:9', hostMarker: false },
    fragment: options.fragment ?? '',
    timers,
    platform,
    loader: new CryptoCoreLoader(async () => core),
  });
  const session = await app.ready;
  if (!session) throw new Error(`crypto core failed: ${app.state.get().cryptoError}`);
  return { session, state: app.state, kv, platform, timers };
}
