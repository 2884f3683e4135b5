import type { KeyCustody } from './storage-key';

/** The persistent string key-value store every record of the application lives in. */
export interface KeyValueStore {
  /** Where the key sealing the records on disk is kept; null for a store that seals nothing. */
  readonly custody: KeyCustody | null;
  /**
   * Seals what is left under a new storage key and destroys the old one, once the writes issued
   * so far are done: leftovers of removed records in the storage engine's files become unreadable.
   */
  destroyStorageKey(): Promise<void>;
  get(key: string): string | null;
  /** Throws when the store refuses the write; the previous value then stays. */
  set(key: string, value: string): void;
  remove(key: string): void;
  /**
   * Resolves once every write issued so far is durable; rejects with the first of them that the
   * storage refused after `set` had returned (stores that write in the background).
   */
  flush(): Promise<void>;
  /** Tells of writes refused after `set` had returned; returns the unsubscribe. */
  watchRefusals(listener: (error: StoreWriteError) => void): () => void;
}

/** Raised when the store refuses a write (capacity exhausted, storage disabled); carries the value refused. */
export class StoreWriteError extends Error {
  constructor(
    readonly key: string,
    cause: unknown,
    readonly value: string | null = null,
  ) {
    super(`Lokaler Speicher verweigert das Schreiben von ${key}: ${String(cause)}`);
    this.name = 'StoreWriteError';
  }
}

/** Base of the stores whose writes are complete when `set` returns: refusals are thrown there. */
abstract class ImmediateStore implements KeyValueStore {
  readonly custody: KeyCustody | null = null;
  abstract get(key: string): string | null;
  abstract set(key: string, value: string): void;
  abstract remove(key: string): void;

  flush(): Promise<void> {
    return Promise.resolve();
  }

  watchRefusals(): () => void {
    return () => undefined;
  }

  destroyStorageKey(): Promise<void> {
    return Promise.resolve();
  }
}

/** The page's localStorage. */
export class BrowserStore extends ImmediateStore {
  constructor(private readonly storage: Storage) {
    super();
  }

  get(key: string): string | null {
    return this.storage.getItem(key);
  }

  set(key: string, value: string): void {
    try {
      this.storage.setItem(key, value);
    } catch (e) {
      throw new StoreWriteError(key, e, value);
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
export class MemoryStore extends ImmediateStore {
  private readonly entries = new Map<string, string>();
  private used = 0;

  constructor(private readonly capacity = Number.POSITIVE_INFINITY) {
    super();
  }

  get(key: string): string | null {
    return this.entries.get(key) ?? null;
  }

  set(key: string, value: string): void {
    const previous = this.entries.get(key);
    const next = this.used - (previous === undefined ? 0 : key.length + previous.length) + key.length + value.length;
    if (next > this.capacity) throw new StoreWriteError(key, 'QuotaExceededError', value);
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
