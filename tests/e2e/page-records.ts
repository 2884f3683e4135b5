import type { Page } from 'playwright-core';
import { DATABASE_NAME, KEY_DATABASE_PREFIX } from '../../storage/page-store';

/**
 * Runs in the page: opens the page's database and the storage key its records are sealed under,
 * as anyone holding a copy of the profile can (the key is not extractable, but usable there).
 */
const withStore = `
async function openStore(name, prefix) {
  const settle = (r) => new Promise((res, rej) => { r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
  const openDb = (n) => new Promise((res) => {
    const open = indexedDB.open(n);
    open.onupgradeneeded = () => open.transaction.abort();
    open.onerror = () => res(null);
    open.onsuccess = () => res(open.result);
  });
  const db = await openDb(name);
  if (!db) return null;
  const keyId = await settle(db.transaction('meta').objectStore('meta').get('storage_key'));
  let key = null;
  if (typeof keyId === 'string') {
    const keyDb = await openDb(prefix + keyId);
    if (keyDb) {
      key = await settle(keyDb.transaction('key').objectStore('key').get('key'));
      keyDb.close();
    }
  }
  const enc = new TextEncoder();
  const storedName = async (n) => 's' + Array.from(new Uint8Array(await crypto.subtle.sign('HMAC', key.name, enc.encode(n))).subarray(0, 16), (b) => b.toString(16).padStart(2, '0')).join('');
  const open = async (stored, value) => {
    if (typeof value === 'string') return [stored, value];
    if (!key) return null;
    try {
      const plain = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: value.subarray(0, 12), additionalData: enc.encode(stored) }, key.seal, value.subarray(12)));
      const end = plain.indexOf(0);
      return JSON.parse(new TextDecoder().decode(end < 0 ? plain : plain.subarray(0, end)));
    } catch { return null; }
  };
  const seal = async (n, v) => {
    const stored = await storedName(n);
    const text = enc.encode(JSON.stringify([n, v]));
    const padded = new Uint8Array(Math.ceil((text.length + 1) / 256) * 256);
    padded.set(text);
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const body = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: enc.encode(stored) }, key.seal, padded));
    const out = new Uint8Array(12 + body.length);
    out.set(iv);
    out.set(body, 12);
    return [stored, out];
  };
  return { db, key, open, seal };
}`;

/**
 * The application's records as the page stores them: in IndexedDB, or in localStorage for a
 * build that keeps them there. For tests and benchmarks that look behind the user interface.
 */
export const pageRecords = {
  /** Every record of the page's store that opens under its current storage key. */
  read(page: Page): Promise<Record<string, string>> {
    // A string runs outside the page's script policy, which forbids building functions from text.
    return page.evaluate(`(async () => {
      ${withStore}
      const legacy = Object.fromEntries(Object.entries(localStorage).filter(([key]) => /^(vez_|kelvrane_)/.test(key)));
      const store = await openStore(${JSON.stringify(DATABASE_NAME)}, ${JSON.stringify(KEY_DATABASE_PREFIX)});
      if (!store) return legacy;
      const all = (what) => new Promise((res) => { store.db.transaction('records').objectStore('records')[what]().onsuccess = (e) => res(e.target.result); });
      const keys = await all('getAllKeys');
      const values = await all('getAll');
      const out = { ...legacy };
      for (let i = 0; i < keys.length; i++) {
        const opened = await store.open(String(keys[i]), values[i]);
        if (opened) out[opened[0]] = opened[1];
      }
      store.db.close();
      return out;
    })()`) as Promise<Record<string, string>>;
  },

  /** Writes a record where the page keeps its records, sealed like the page seals it; a refused write rejects. */
  write(page: Page, key: string, value: string): Promise<void> {
    return page.evaluate(`(async () => {
      ${withStore}
      const [key, value] = ${JSON.stringify([key, value])};
      const store = await openStore(${JSON.stringify(DATABASE_NAME)}, ${JSON.stringify(KEY_DATABASE_PREFIX)});
      if (!store) { localStorage.setItem(key, value); return; }
      const [stored, sealed] = store.key ? await store.seal(key, value) : [key, value];
      await new Promise((resolve, reject) => {
        const tx = store.db.transaction('records', 'readwrite');
        tx.objectStore('records').put(sealed, stored);
        tx.oncomplete = () => { store.db.close(); resolve(); };
        tx.onabort = () => reject(tx.error);
      });
    })()`) as Promise<void>;
  },

  /** Every row of the records store as stored (hex of sealed bytes), and how many open under any key the profile holds. */
  carve(page: Page): Promise<{ rows: number; opened: string[] }> {
    return page.evaluate(`(async () => {
      ${withStore}
      const store = await openStore(${JSON.stringify(DATABASE_NAME)}, ${JSON.stringify(KEY_DATABASE_PREFIX)});
      if (!store) return { rows: 0, opened: [] };
      const all = (what) => new Promise((res) => { store.db.transaction('records').objectStore('records')[what]().onsuccess = (e) => res(e.target.result); });
      const keys = await all('getAllKeys');
      const values = await all('getAll');
      const opened = [];
      for (let i = 0; i < keys.length; i++) {
        const o = await store.open(String(keys[i]), values[i]);
        if (o) opened.push(o[0]);
      }
      store.db.close();
      return { rows: keys.length, opened };
    })()`) as Promise<{ rows: number; opened: string[] }>;
  },
};

/** The storage key databases the page's origin holds. */
export function keyDatabases(page: Page): Promise<string[]> {
  return page.evaluate(
    async (prefix) => (await indexedDB.databases()).map((d) => d.name ?? '').filter((n) => n.startsWith(prefix)),
    KEY_DATABASE_PREFIX,
  );
}
