/** The persistent string key-value store every record of the application lives in. */
export interface KeyValueStore {
  get(key: string): string | null;
  /** Throws when the store refuses the write; the previous value then stays. */
  set(key: string, value: string): void;
  remove(key: string): void;
}

/** Raised when the store refuses a write (capacity exhausted, storage disabled). */
export class StoreWriteError extends Error {
  constructor(key: string, cause: unknown) {
    super(`Lokaler Speicher verweigert das Schreiben von ${key}: ${String(cause)}`);
    this.name = 'StoreWriteError';
  }
}

/** The page's localStorage. */
export class BrowserStore implements KeyValueStore {
  constructor(private readonly storage: Storage) {}

  get(key: string): string | null {
    return this.storage.getItem(key);
  }

  set(key: string, value: string): void {
    try {
      this.storage.setItem(key, value);
    } catch (e) {
      throw new StoreWriteError(key, e);
    }
  }

  remove(key: string): void {
    this.storage.removeItem(key);
  }
}

/**
 * A store held in memory, with an optional capacity counted in UTF-16 code units of keys and
 * values like the browsers count theirs. Serves where the page has no usable localStorage.
 */
export class MemoryStore implements KeyValueStore {
  private readonly entries = new Map<string, string>();
  private used = 0;

  constructor(private readonly capacity = Number.POSITIVE_INFINITY) {}

  get(key: string): string | null {
    return this.entries.get(key) ?? null;
  }

  set(key: string, value: string): void {
    const previous = this.entries.get(key);
    const next = this.used - (previous === undefined ? 0 : key.length + previous.length) + key.length + value.length;
    if (next > this.capacity) throw new StoreWriteError(key, 'QuotaExceededError');
    this.entries.set(key, value);
    this.used = next;
  }

  remove(key: string): void {
    const previous = this.entries.get(key);
    if (previous === undefined) return;
    this.entries.delete(key);
    this.used -= key.length + previous.length;
  }
}

/** The page's localStorage when it can be reached, else a store that lasts for this run. */
export function openPageStore(): KeyValueStore {
  try {
    const storage = globalThis.localStorage;
    if (storage) return new BrowserStore(storage);
  } catch {
    // Storage disabled by the browser: fall through to the run-only store.
  }
  return new MemoryStore();
}
