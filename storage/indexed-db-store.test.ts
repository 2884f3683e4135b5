import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { IndexedDbStore } from './indexed-db-store';
import { BrowserKeyKeeper, HostKeyKeeper, openRecord, type HostKeyStore, type KeyKeeper, type StorageKey } from './storage-key';
import { PinLock } from './pin-lock';
import { VaultStore } from './vault-store';
import { pinLockKey, pinSlotTwoKey, VAULT_INDEX_KEY, vaultRecordKey } from './keys';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../tests/support/node-crypto-core';

const core = await loadNodeCryptoCore();
const DB = 'kelvrane-zire';
const PREFIX = 'kelvrane-zire-key-';
const ID = '0123456789abcdef';

const done = (request: IDBRequest | IDBTransaction) =>
  new Promise<void>((resolve, reject) => {
    if (request instanceof IDBTransaction) request.oncomplete = () => resolve();
    else request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
  });

/** The rows of the records store as the disk holds them: stored name → stored value. */
async function diskRows(factory: IDBFactory): Promise<Map<string, unknown>> {
  const open = factory.open(DB, 1);
  await done(open);
  const tx = open.result.transaction('records');
  const keys = tx.objectStore('records').getAllKeys();
  const values = tx.objectStore('records').getAll();
  await done(tx);
  open.result.close();
  return new Map(keys.result.map((key, i) => [String(key), values.result[i] as unknown]));
}

/** A database as an older run left it: every record a plain string under its own name. */
async function oldFormatDatabase(factory: IDBFactory, records: Record<string, string>): Promise<void> {
  const open = factory.open(DB, 1);
  open.onupgradeneeded = () => {
    open.result.createObjectStore('records');
    open.result.createObjectStore('meta');
  };
  await done(open);
  const tx = open.result.transaction(['records', 'meta'], 'readwrite');
  Object.entries(records).forEach(([key, value]) => tx.objectStore('records').put(value, key));
  tx.objectStore('meta').put(true, 'moved_from_local_storage');
  await done(tx);
  open.result.close();
}

/** A host key store as the desktop host offers it, keeping its keys in a map like the OS would. */
function fakeHost(): HostKeyStore & { kept: Map<string, string> } {
  const kept = new Map<string, string>();
  let next = 0;
  const host = {
    kept,
    keys: {} as Record<string, string>,
    request: (command: string, argument: string) => {
      if (command === 'storage-key-create') {
        const id = `k${next++}`;
        const key = Array.from(crypto.getRandomValues(new Uint8Array(32)), (b) => b.toString(16).padStart(2, '0')).join('');
        kept.set(id, key);
        return Promise.resolve({ id, key });
      }
      [...kept.keys()].filter((id) => id !== argument).forEach((id) => kept.delete(id));
      return Promise.resolve({});
    },
  };
  return host;
}

const keepers: [string, (factory: IDBFactory) => KeyKeeper][] = [
  ['kept by the browser', (factory) => new BrowserKeyKeeper(factory, PREFIX)],
  ['kept by the host', () => new HostKeyKeeper(fakeHost())],
];

/** Every key the keeper could still hand out, by trying the ids of the given rows' keys. */
async function anyKeyOpens(keeper: KeyKeeper, ids: string[], rows: Map<string, unknown>): Promise<number> {
  let opened = 0;
  for (const id of ids) {
    const key: StorageKey | null = await keeper.load(id);
    if (!key) continue;
    for (const [name, value] of rows) if (await openRecord(key, name, value)) opened++;
  }
  return opened;
}

describe.skipIf(!core)(`the sealed IndexedDB store${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  it('seals the records of an older run when it opens; their vault and PIN record still open', async () => {
    const factory = new IDBFactory();
    const record = core!.encryptVaultJson('passwort1234', JSON.stringify({ client_state_json: '{}', theme: 'light' }));
    const pinRecord = core!.encryptVaultStrongJson(`pin:${ID}:123456`, 'passwort1234');
    const old = {
      [VAULT_INDEX_KEY]: JSON.stringify([{ id: ID, label: 'Max', created_at_ms: 1 }]),
      [vaultRecordKey(ID)]: record,
      [pinLockKey(ID)]: pinRecord,
    };
    await oldFormatDatabase(factory, old);

    const store = await IndexedDbStore.open(factory, DB, null, new BrowserKeyKeeper(factory, PREFIX));
    const rows = await diskRows(factory);
    expect(rows.size).toBe(3);
    for (const [name, value] of rows) {
      // Neither the names nor the values of the old records are on disk any more.
      expect(name).toMatch(/^s[0-9a-f]{32}$/);
      expect(value).toBeInstanceOf(Uint8Array);
      expect(Buffer.from(value as Uint8Array).toString('latin1')).not.toMatch(/ciphertext_b64|vez_|Max/);
    }
    const pins = new PinLock(store, core!, null);
    const vaults = new VaultStore(store, core!, pins);
    expect(vaults.listVisibleVaults()).toEqual([{ id: ID, label: 'Max', created_at_ms: 1 }]);
    expect(pins.unlockWithPin(ID, '123456')).toBe('passwort1234');
    expect(vaults.loadVault(ID, 'passwort1234')).toEqual({ client_state_json: '{}', theme: 'light' });

    // A new run reads the sealed records back.
    const again = await IndexedDbStore.open(factory, DB, null, new BrowserKeyKeeper(factory, PREFIX));
    expect(again.get(vaultRecordKey(ID))).toBe(record);
    expect(again.get(pinLockKey(ID))).toBe(pinRecord);
  });

  it.each(keepers)('after a key is destroyed, nothing sealed before opens, and what was kept reads back (%s)', async (_, keeperFor) => {
    const factory = new IDBFactory();
    const keeper = keeperFor(factory);
    const store = await IndexedDbStore.open(factory, DB, null, keeper);
    store.set(vaultRecordKey('wiped'), 'record of the wiped vault');
    store.set(pinSlotTwoKey('wiped'), 'its slot two');
    store.set(vaultRecordKey('kept'), 'record of another vault');
    await store.flush();
    // What an attacker could carve from the engine's files later: every row written so far.
    const carved = await diskRows(factory);
    const oldIds = keeper instanceof BrowserKeyKeeper ? (await factory.databases()).map((d) => d.name!.slice(PREFIX.length)) : ['k0'];
    expect(await anyKeyOpens(keeper, oldIds, carved)).toBe(3);

    store.remove(vaultRecordKey('wiped'));
    store.remove(pinSlotTwoKey('wiped'));
    await store.destroyStorageKey();
    store.set('kelvrane_theme_v1', 'light');
    await store.flush();

    expect(await anyKeyOpens(keeper, oldIds, carved)).toBe(0);
    // A new run of the page: the host hands over the keys it still keeps, the browser finds its own.
    const reopened = await IndexedDbStore.open(factory, DB, null, keeper);
    expect(reopened.get(vaultRecordKey('kept'))).toBe('record of another vault');
    expect(reopened.get('kelvrane_theme_v1')).toBe('light');
    expect(reopened.get(vaultRecordKey('wiped'))).toBeNull();
    if (keeper instanceof BrowserKeyKeeper) expect(await factory.databases()).toHaveLength(2);
  });

  it('finishes a wipe cut short: a key made but not yet in use is destroyed at the next open', async () => {
    const factory = new IDBFactory();
    const keeper = new BrowserKeyKeeper(factory, PREFIX);
    const store = await IndexedDbStore.open(factory, DB, null, keeper);
    store.set(vaultRecordKey('kept'), 'record');
    await store.flush();
    // The wipe made its new key, then the page went away before the records were sealed under it.
    await keeper.create();
    expect((await factory.databases()).filter((d) => d.name!.startsWith(PREFIX))).toHaveLength(2);
    const reopened = await IndexedDbStore.open(factory, DB, null, new BrowserKeyKeeper(factory, PREFIX));
    expect(reopened.get(vaultRecordKey('kept'))).toBe('record');
    expect((await factory.databases()).filter((d) => d.name!.startsWith(PREFIX))).toHaveLength(1);
  });
});
