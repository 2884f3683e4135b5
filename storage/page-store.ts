import { IndexedDbStore } from './indexed-db-store';
import { BrowserStore, MemoryStore, type KeyValueStore } from './kv-store';

export const DATABASE_NAME = 'kelvrane-zire';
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

/**
 * The page's store: IndexedDB (with the records of older runs moved over from localStorage), else
 * localStorage, else memory for this run. Asks the browser to keep the storage under pressure.
 */
export async function openPageStore(): Promise<PageStore> {
  const legacy = pageLocalStorage();
  try {
    if (globalThis.indexedDB) {
      const kv = await Promise.race([
        IndexedDbStore.open(globalThis.indexedDB, DATABASE_NAME, legacy),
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
