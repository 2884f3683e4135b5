import { IndexedDbStore } from './indexed-db-store';
import { BrowserStore, MemoryStore, type KeyValueStore } from './kv-store';
import { BrowserKeyKeeper, HostKeyKeeper, hostKeyStore, type KeyKeeper } from './storage-key';

export const DATABASE_NAME = 'kelvrane-zire';
/** Each generation of a browser-kept storage key lives in a database of this prefix and its id. */
export const KEY_DATABASE_PREFIX = 'kelvrane-zire-key-';
/** An IndexedDB that does not open within this time (blocked by another window) counts as unreachable. */
const OPEN_LIMIT_MS = 10_000;

export interface PageStore {
  kv: KeyValueStore;
  /** False when nothing reachable lasts beyond this run: the records live in memory only. */
  lasting: boolean;
}

function pageLocalStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    // Storage disabled by the browser.
    return null;
  }
}

/** The operating system's key store through the desktop host where it has one, else the browser's. */
function keyKeeper(factory: IDBFactory): KeyKeeper {
  const host = hostKeyStore();
  return host ? new HostKeyKeeper(host) : new BrowserKeyKeeper(factory, KEY_DATABASE_PREFIX);
}

/**
 * The page's store: IndexedDB (with the records of older runs moved over from localStorage), else
 * localStorage, else memory for this run. Asks the browser to keep the storage under pressure.
 */
export async function openPageStore(): Promise<PageStore> {
  const legacy = pageLocalStorage();
  try {
    if (globalThis.indexedDB) {
      const kv = await Promise.race([
        IndexedDbStore.open(globalThis.indexedDB, DATABASE_NAME, legacy, keyKeeper(globalThis.indexedDB)),
        new Promise<never>((_, reject) => setTimeout(() => reject(new Error('IndexedDB open timed out')), OPEN_LIMIT_MS)),
      ]);
      void navigator.storage?.persist?.().catch(() => false);
      return { kv, lasting: true };
    }
  } catch {
    // Fall back to what the page still offers.
  }
  if (legacy) return { kv: new BrowserStore(legacy), lasting: true };
  return { kv: new MemoryStore(), lasting: false };
}
