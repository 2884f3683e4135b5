/**
 * The per-install storage key every record of the page's database is sealed under. Destroying it
 * is what makes a wipe stick: database engines keep deleted values in their log and table files
 * until they compact, and those leftovers are sealed under a key that no longer exists.
 */

/** Where the key is kept, as the screens explain it. */
export type KeyCustody = 'os' | 'browser';

/** One generation of the storage key: AES-GCM for the records, HMAC for the names they are stored under. */
export interface StorageKey {
  id: string;
  seal: CryptoKey;
  name: CryptoKey;
}

/** Keeps storage keys; a new one is made for each wipe and the previous one destroyed. */
export interface KeyKeeper {
  readonly custody: KeyCustody;
  /** The key of that id, or null when it is gone. */
  load(id: string): Promise<StorageKey | null>;
  /** A fresh key, kept beside the others until `destroyAllBut`. */
  create(): Promise<StorageKey>;
  /** Destroys every key except the one of this id. */
  destroyAllBut(id: string): Promise<void>;
}

const subtle = (): SubtleCrypto => globalThis.crypto.subtle;

const randomId = (): string => Array.from(globalThis.crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, '0')).join('');

async function generateKey(id: string): Promise<StorageKey> {
  const seal = await subtle().generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  const name = await subtle().generateKey({ name: 'HMAC', hash: 'SHA-256', length: 256 }, false, ['sign']);
  return { id, seal, name };
}

/** Both keys from 32 bytes of key material (the desktop host's), none of them extractable. */
export async function keyFromMaterial(id: string, material: Uint8Array<ArrayBuffer>): Promise<StorageKey> {
  const base = await subtle().importKey('raw', material, 'HKDF', false, ['deriveKey']);
  const info = (label: string) => ({ name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(32), info: new TextEncoder().encode(label) });
  const seal = await subtle().deriveKey(info('kz storage seal'), base, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  const name = await subtle().deriveKey(info('kz storage name'), base, { name: 'HMAC', hash: 'SHA-256', length: 256 }, false, [
    'sign',
  ]);
  return { id, seal, name };
}

const settle = <T>(request: IDBRequest<T>): Promise<T> =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });

/**
 * Keys kept as non-extractable Web Crypto keys, each generation in a database of its own. A copy
 * of the browser profile carries them: they do not protect a copied profile, they make deletion
 * final. Deleting a whole database is the one removal the engine compacts away at once.
 */
export class BrowserKeyKeeper implements KeyKeeper {
  readonly custody = 'browser';

  constructor(
    private readonly factory: IDBFactory,
    private readonly prefix: string,
  ) {}

  private open(id: string, create: boolean): Promise<IDBDatabase | null> {
    return new Promise((resolve, reject) => {
      const request = this.factory.open(this.prefix + id, 1);
      request.onupgradeneeded = () => {
        if (create) request.result.createObjectStore('key');
        else request.transaction!.abort();
      };
      request.onsuccess = () => resolve(request.result);
      // An aborted upgrade: no such key.
      request.onerror = () => (create ? reject(request.error) : resolve(null));
    });
  }

  async load(id: string): Promise<StorageKey | null> {
    const db = await this.open(id, false);
    if (!db) {
      // The aborted open may have left an empty database behind.
      await settle(this.factory.deleteDatabase(this.prefix + id)).catch(() => undefined);
      return null;
    }
    try {
      const found: unknown = await settle(db.transaction('key').objectStore('key').get('key'));
      const key = found as Partial<StorageKey> | undefined;
      return key?.seal instanceof CryptoKey && key.name instanceof CryptoKey ? { id, seal: key.seal, name: key.name } : null;
    } finally {
      db.close();
    }
  }

  async create(): Promise<StorageKey> {
    const key = await generateKey(randomId());
    const db = await this.open(key.id, true);
    try {
      const tx = db!.transaction('key', 'readwrite', { durability: 'strict' });
      tx.objectStore('key').put({ seal: key.seal, name: key.name }, 'key');
      await new Promise<void>((resolve, reject) => {
        tx.oncomplete = () => resolve();
        tx.onerror = tx.onabort = () => reject(tx.error ?? new Error('AbortError'));
      });
    } finally {
      db!.close();
    }
    return key;
  }

  async destroyAllBut(id: string): Promise<void> {
    const names = (await this.factory.databases()).map((d) => d.name ?? '').filter((n) => n.startsWith(this.prefix));
    await Promise.all(names.filter((n) => n !== this.prefix + id).map((n) => settle(this.factory.deleteDatabase(n))));
  }
}

/** What the desktop host offers the page for keys kept by the operating system's key store. */
export interface HostKeyStore {
  /** Key material by id, as the host handed it to the page at start. */
  keys: Record<string, string>;
  /** Asks the host for a new key; resolves to its id and hex material. */
  request(command: 'storage-key-create' | 'storage-key-destroy-others', argument: string): Promise<unknown>;
}

const fromHex = (hex: string): Uint8Array<ArrayBuffer> => Uint8Array.from(hex.match(/../g) ?? [], (pair) => parseInt(pair, 16));

/** Keys kept by the operating system (Secret Service, DPAPI) through the desktop host. */
export class HostKeyKeeper implements KeyKeeper {
  readonly custody = 'os';

  constructor(private readonly host: HostKeyStore) {}

  async load(id: string): Promise<StorageKey | null> {
    const material = this.host.keys[id];
    if (typeof material !== 'string' || !/^[0-9a-f]{64}$/.test(material)) return null;
    const bytes = fromHex(material);
    try {
      return await keyFromMaterial(id, bytes);
    } finally {
      bytes.fill(0);
    }
  }

  async create(): Promise<StorageKey> {
    const answer = (await this.host.request('storage-key-create', '')) as { id?: unknown; key?: unknown } | null;
    if (typeof answer?.id !== 'string' || typeof answer.key !== 'string') throw new Error('host kept no storage key');
    this.host.keys[answer.id] = answer.key;
    const key = await this.load(answer.id);
    if (!key) throw new Error('host kept no storage key');
    return key;
  }

  async destroyAllBut(id: string): Promise<void> {
    await this.host.request('storage-key-destroy-others', id);
    for (const other of Object.keys(this.host.keys)) if (other !== id) delete this.host.keys[other];
  }
}

/** The host's key store when the page runs inside the desktop host and the host has one. */
export function hostKeyStore(): HostKeyStore | null {
  const marker = (globalThis as { __KELVRANE_HOST__?: { storageKeys?: unknown } }).__KELVRANE_HOST__;
  const keys = marker?.storageKeys;
  const post = (globalThis as { webkit?: { messageHandlers?: { kzKeyStore?: { postMessage(m: unknown): Promise<unknown> } } } }).webkit
    ?.messageHandlers?.kzKeyStore;
  if (typeof keys !== 'object' || keys === null || !post) return null;
  return {
    keys: { ...(keys as Record<string, string>) },
    request: (command, argument) => post.postMessage(JSON.stringify({ command, argument })).then((reply) => JSON.parse(String(reply)) as unknown),
  };
}

/** Record names are stored as their HMAC, so a file carries no key names such as a vault's id. */
export async function sealedName(key: StorageKey, name: string): Promise<string> {
  const mac = new Uint8Array(await subtle().sign('HMAC', key.name, new TextEncoder().encode(name)));
  return 's' + Array.from(mac.subarray(0, 16), (b) => b.toString(16).padStart(2, '0')).join('');
}

const PAD = 256;

/** Seals name and value together; bound to the stored name, padded so sizes say little. */
export async function sealRecord(key: StorageKey, storedName: string, name: string, value: string): Promise<Uint8Array> {
  const text = new TextEncoder().encode(JSON.stringify([name, value]));
  const padded = new Uint8Array(Math.ceil((text.length + 1) / PAD) * PAD);
  padded.set(text);
  // JSON never contains a zero byte: the first one ends the text.
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
  const body = new Uint8Array(
    await subtle().encrypt({ name: 'AES-GCM', iv, additionalData: new TextEncoder().encode(storedName) }, key.seal, padded),
  );
  const out = new Uint8Array(12 + body.length);
  out.set(iv);
  out.set(body, 12);
  return out;
}

/** The name and value of a sealed record, or null when it does not open under this key. */
export async function openRecord(key: StorageKey, storedName: string, sealed: unknown): Promise<[string, string] | null> {
  if (!(sealed instanceof Uint8Array) || sealed.length < 28) return null;
  const bytes = new Uint8Array(sealed);
  try {
    const padded = new Uint8Array(
      await subtle().decrypt(
        { name: 'AES-GCM', iv: bytes.subarray(0, 12), additionalData: new TextEncoder().encode(storedName) },
        key.seal,
        bytes.subarray(12),
      ),
    );
    const end = padded.indexOf(0);
    const parsed: unknown = JSON.parse(new TextDecoder().decode(end < 0 ? padded : padded.subarray(0, end)));
    if (Array.isArray(parsed) && typeof parsed[0] === 'string' && typeof parsed[1] === 'string') return [parsed[0], parsed[1]];
    return null;
  } catch {
    return null;
  }
}
