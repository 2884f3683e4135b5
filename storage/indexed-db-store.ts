import { StoreWriteError, type KeyValueStore } from './kv-store';
import { openRecord, sealRecord, sealedName, type KeyCustody, type KeyKeeper, type StorageKey } from './storage-key';

const RECORDS = 'records';
const META = 'meta';
const MOVED_MARKER = 'moved_from_local_storage';
/** Id of the storage key the records are sealed under. */
const KEY_MARKER = 'storage_key';
/** Keys of the application in the page's localStorage, moved over once. */
const OWN_KEY = /^(vez_|kelvrane_)/;

const settled = (request: IDBRequest | IDBTransaction, what: 'success' | 'complete'): Promise<void> =>
  new Promise((resolve, reject) => {
    request.addEventListener(what, () => resolve());
    request.addEventListener('error', () => reject(request.error));
    if (request instanceof IDBTransaction) request.addEventListener('abort', () => reject(request.error ?? new Error('AbortError')));
  });

function openDatabase(factory: IDBFactory, name: string): Promise<IDBDatabase> {
  const request = factory.open(name, 1);
  request.onupgradeneeded = () => {
    request.result.createObjectStore(RECORDS);
    request.result.createObjectStore(META);
  };
  return settled(request, 'success').then(() => request.result);
}

interface Stored {
  /** Stored name → stored value, as the disk holds them. */
  rows: Map<string, unknown>;
  moved: boolean;
  keyId: string | null;
}

async function readAll(db: IDBDatabase): Promise<Stored> {
  const tx = db.transaction([RECORDS, META], 'readonly');
  const records = tx.objectStore(RECORDS);
  const keys = records.getAllKeys();
  const values = records.getAll();
  const moved = tx.objectStore(META).get(MOVED_MARKER);
  const keyId = tx.objectStore(META).get(KEY_MARKER);
  await settled(tx, 'complete');
  const rows = new Map<string, unknown>();
  (keys.result as IDBValidKey[]).forEach((key, i) => {
    if (typeof key === 'string') rows.set(key, values.result[i]);
  });
  return { rows, moved: moved.result === true, keyId: typeof keyId.result === 'string' ? keyId.result : null };
}

/** The records in localStorage that an older run left there and IndexedDB does not hold yet. */
function legacyRecords(legacy: Storage | null, entries: Map<string, string>): Map<string, string> {
  const moved = new Map<string, string>();
  if (!legacy) return moved;
  for (let i = 0; i < legacy.length; i++) {
    const key = legacy.key(i);
    const value = key === null ? null : legacy.getItem(key);
    if (key !== null && value !== null && OWN_KEY.test(key) && !entries.has(key)) moved.set(key, value);
  }
  return moved;
}

/**
 * The key-value store kept in IndexedDB, which has no fixed ceiling like localStorage's few
 * megabytes. Every record is loaded into memory when the store opens, so reads stay synchronous;
 * writes change memory at once and go to disk in the order they were made.
 *
 * On disk every record is sealed (AES-GCM) under the storage key and stored under the HMAC of its
 * name; records of older runs, stored in plain text, are sealed when the store opens.
 */
export class IndexedDbStore implements KeyValueStore {
  /** What the disk holds as far as known: a refused write falls back to it. */
  private readonly durable: Map<string, string>;
  private readonly inFlight = new Set<Promise<StoreWriteError | null>>();
  private readonly listeners = new Set<(error: StoreWriteError) => void>();
  /** Disk work in the order it was asked for: sealing is asynchronous, the order must hold. */
  private queue: Promise<unknown> = Promise.resolve();

  private constructor(
    private readonly db: IDBDatabase,
    private readonly entries: Map<string, string>,
    private key: StorageKey,
    private readonly keeper: KeyKeeper,
  ) {
    this.durable = new Map(entries);
  }

  get custody(): KeyCustody {
    return this.keeper.custody;
  }

  /**
   * Opens (or creates) the database; records still in `legacy` are moved over the first time, and
   * every record not yet sealed under the current key is sealed before this resolves.
   */
  static async open(factory: IDBFactory, name: string, legacy: Storage | null, keeper: KeyKeeper): Promise<IndexedDbStore> {
    const db = await openDatabase(factory, name);
    const stored = await readAll(db);
    const loaded = stored.keyId === null ? null : await keeper.load(stored.keyId);
    const key = loaded ?? (await keeper.create());
    const entries = new Map<string, string>();
    let plain = false;
    for (const [storedName, value] of stored.rows) {
      // A plain value under a name not of this application is someone else's: it stays as it is.
      if (typeof value === 'string' && !OWN_KEY.test(storedName)) continue;
      if (typeof value === 'string') {
        // Written before records were sealed.
        plain = true;
        entries.set(storedName, value);
        continue;
      }
      const opened = await openRecord(key, storedName, value);
      // A record that does not open belonged to a destroyed key: nothing can read it any more.
      if (opened) entries.set(opened[0], opened[1]);
      else plain = true;
    }
    const moved = stored.moved ? new Map<string, string>() : legacyRecords(legacy, entries);
    moved.forEach((value, key) => entries.set(key, value));
    if (plain || !loaded || !stored.moved || moved.size > 0) await resealAll(db, key, entries);
    // Records are on disk under the current key: every other key can go (a wipe cut short).
    await keeper.destroyAllBut(key.id).catch(() => undefined);
    moved.forEach((_, key) => legacy?.removeItem(key));
    return new IndexedDbStore(db, entries, key, keeper);
  }

  get(key: string): string | null {
    return this.entries.get(key) ?? null;
  }

  set(key: string, value: string): void {
    this.write(key, value);
  }

  remove(key: string): void {
    this.write(key, null);
  }

  async flush(): Promise<void> {
    await this.queue.catch(() => undefined);
    const refused = (await Promise.all([...this.inFlight])).find((result) => result !== null);
    if (refused) throw refused;
  }

  watchRefusals(listener: (error: StoreWriteError) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * Seals every record under a new storage key and destroys every older key, after the writes
   * asked for before. What the engine still keeps of removed or replaced records in its files
   * was sealed under a key that no longer exists.
   */
  destroyStorageKey(): Promise<void> {
    const step = this.queue.then(async () => {
      const next = await this.keeper.create();
      await resealAll(this.db, next, this.entries);
      this.key = next;
      this.durable.clear();
      this.entries.forEach((value, key) => this.durable.set(key, value));
      await this.keeper.destroyAllBut(next.id);
    });
    this.queue = step.catch(() => undefined);
    return step;
  }

  private write(key: string, value: string | null): void {
    if (value === null) this.entries.delete(key);
    else this.entries.set(key, value);
    const done = new Promise<StoreWriteError | null>((resolve) => {
      this.queue = this.queue.then(async () => {
        try {
          const storedName = await sealedName(this.key, key);
          const sealed = value === null ? null : await sealRecord(this.key, storedName, key, value);
          const tx = this.db.transaction(RECORDS, 'readwrite', { durability: 'strict' });
          if (sealed === null) tx.objectStore(RECORDS).delete(storedName);
          else tx.objectStore(RECORDS).put(sealed, storedName);
          // Committing at once lets the write finish even when the page goes away next.
          tx.commit();
          await settled(tx, 'complete');
          if (value === null) this.durable.delete(key);
          else this.durable.set(key, value);
          resolve(null);
        } catch (error) {
          resolve(this.refused(new StoreWriteError(key, errorName(error), value)));
        }
      });
    });
    this.inFlight.add(done);
    void done.finally(() => this.inFlight.delete(done));
  }

  private refused(error: StoreWriteError): StoreWriteError {
    // Memory follows the disk again unless a later write of the key has replaced the refused value.
    if ((this.entries.get(error.key) ?? null) === error.value) {
      const kept = this.durable.get(error.key);
      if (kept === undefined) this.entries.delete(error.key);
      else this.entries.set(error.key, kept);
    }
    this.listeners.forEach((listener) => listener(error));
    return error;
  }
}

/**
 * Replaces every row of this application on disk (sealed, or plain under one of its names) with
 * the records sealed under `key`, in one transaction; rows of anyone else stay.
 */
async function resealAll(db: IDBDatabase, key: StorageKey, entries: Map<string, string>): Promise<void> {
  const rows: [string, Uint8Array][] = [];
  for (const [name, value] of entries) {
    const storedName = await sealedName(key, name);
    rows.push([storedName, await sealRecord(key, storedName, name, value)]);
  }
  const tx = db.transaction([RECORDS, META], 'readwrite', { durability: 'strict' });
  const records = tx.objectStore(RECORDS);
  const cursor = records.openCursor();
  cursor.onsuccess = () => {
    const row = cursor.result;
    if (row) {
      if (typeof row.value !== 'string' || OWN_KEY.test(String(row.key))) row.delete();
      row.continue();
      return;
    }
    rows.forEach(([storedName, sealed]) => records.put(sealed, storedName));
  };
  tx.objectStore(META).put(true, MOVED_MARKER);
  tx.objectStore(META).put(key.id, KEY_MARKER);
  await settled(tx, 'complete');
}

const errorName = (error: unknown): string => (error instanceof DOMException ? error.name : String(error));
