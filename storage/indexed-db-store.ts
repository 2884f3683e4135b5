import { StoreWriteError, type KeyValueStore } from './kv-store';

const RECORDS = 'records';
const META = 'meta';
const MOVED_MARKER = 'moved_from_local_storage';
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

async function readAll(db: IDBDatabase): Promise<{ entries: Map<string, string>; moved: boolean }> {
  const tx = db.transaction([RECORDS, META], 'readonly');
  const records = tx.objectStore(RECORDS);
  const keys = records.getAllKeys();
  const values = records.getAll();
  const marker = tx.objectStore(META).get(MOVED_MARKER);
  await settled(tx, 'complete');
  const entries = new Map<string, string>();
  (keys.result as IDBValidKey[]).forEach((key, i) => {
    const value: unknown = values.result[i];
    if (typeof key === 'string' && typeof value === 'string') entries.set(key, value);
  });
  return { entries, moved: marker.result === true };
}

/**
 * Moves the application's records out of localStorage in one transaction; they are removed there
 * only once that transaction is on disk, so an interruption leaves them where they were.
 */
async function moveOver(db: IDBDatabase, legacy: Storage, entries: Map<string, string>): Promise<void> {
  const moved = new Map<string, string>();
  for (let i = 0; i < legacy.length; i++) {
    const key = legacy.key(i);
    const value = key === null ? null : legacy.getItem(key);
    if (key !== null && value !== null && OWN_KEY.test(key) && !entries.has(key)) moved.set(key, value);
  }
  const tx = db.transaction([RECORDS, META], 'readwrite', { durability: 'strict' });
  moved.forEach((value, key) => tx.objectStore(RECORDS).put(value, key));
  tx.objectStore(META).put(true, MOVED_MARKER);
  await settled(tx, 'complete');
  moved.forEach((value, key) => {
    entries.set(key, value);
    legacy.removeItem(key);
  });
}

/**
 * The key-value store kept in IndexedDB, which has no fixed ceiling like localStorage's few
 * megabytes. Every record is loaded into memory when the store opens, so reads stay synchronous;
 * writes change memory at once and go to disk in the order they were made.
 */
export class IndexedDbStore implements KeyValueStore {
  /** What the disk holds as far as known: a refused write falls back to it. */
  private readonly durable: Map<string, string>;
  private readonly inFlight = new Set<Promise<StoreWriteError | null>>();
  private readonly listeners = new Set<(error: StoreWriteError) => void>();

  private constructor(
    private readonly db: IDBDatabase,
    private readonly entries: Map<string, string>,
  ) {
    this.durable = new Map(entries);
  }

  /** Opens (or creates) the database; records still in `legacy` are moved over the first time. */
  static async open(factory: IDBFactory, name: string, legacy: Storage | null): Promise<IndexedDbStore> {
    const db = await openDatabase(factory, name);
    const { entries, moved } = await readAll(db);
    if (!moved && legacy) await moveOver(db, legacy, entries);
    return new IndexedDbStore(db, entries);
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
    const refused = (await Promise.all([...this.inFlight])).find((result) => result !== null);
    if (refused) throw refused;
  }

  watchRefusals(listener: (error: StoreWriteError) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Read-write transactions on one object store run in the order they were created. */
  private write(key: string, value: string | null): void {
    let tx: IDBTransaction;
    try {
      tx = this.db.transaction(RECORDS, 'readwrite', { durability: 'strict' });
      if (value === null) tx.objectStore(RECORDS).delete(key);
      else tx.objectStore(RECORDS).put(value, key);
      // Committing at once lets the write finish even when the page goes away next.
      tx.commit();
    } catch (error) {
      throw new StoreWriteError(key, error, value);
    }
    if (value === null) this.entries.delete(key);
    else this.entries.set(key, value);
    const done = settled(tx, 'complete').then(
      () => {
        if (value === null) this.durable.delete(key);
        else this.durable.set(key, value);
        return null;
      },
      (error: unknown) => this.refused(new StoreWriteError(key, errorName(error), value)),
    );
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

const errorName = (error: unknown): string => (error instanceof DOMException ? error.name : String(error));
