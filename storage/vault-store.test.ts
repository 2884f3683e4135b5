import { beforeEach, describe, expect, it } from 'vitest';
import { MemoryStore } from './kv-store';
import { PinLock } from './pin-lock';
import { VaultStore } from './vault-store';
import type { VaultCipher } from './vault-cipher';
import { VAULT_INDEX_KEY, legacyDuressKey, pinFailsKey, pinLockKey, pinSlotTwoKey, vaultRecordKey } from './keys';
import { thrownText } from '../tests/support/thrown';
import { unusedCipher } from '../tests/support/unused-cipher';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../tests/support/node-crypto-core';

const core = await loadNodeCryptoCore();

function openStore(cipher: VaultCipher, store = new MemoryStore(), uuids: (string | null)[] = []) {
  let clock = 1_000;
  const pins = new PinLock(store, cipher);
  const vaults = new VaultStore(store, cipher, pins, {
    now: () => ++clock,
    randomUuid: () => (uuids.length ? uuids.shift()! : `uuid-${clock}`),
  });
  return { store, vaults, pins };
}

const V1_RECORD = JSON.stringify({ version: 1, salt_b64: 's', nonce_b64: 'n', ciphertext_b64: 'c' });

describe('vault index', () => {
  it.each([
    ['absent', null],
    ['not JSON', '{oops'],
    ['not an array', '{"id":"a"}'],
  ])('reads as empty when %s', (_, value) => {
    const { store, vaults } = openStore(unusedCipher);
    if (value !== null) store.set(VAULT_INDEX_KEY, value);
    expect(vaults.listVisibleVaults()).toEqual([]);
  });

  it('lists entries in stored order and leaves out hidden ones', () => {
    const { store, vaults } = openStore(unusedCipher);
    store.set(
      VAULT_INDEX_KEY,
      JSON.stringify([
        { id: 'b', label: 'B', created_at_ms: 2 },
        { id: 'h', label: 'H', created_at_ms: 3, hidden: true },
        { id: 'a', label: 'A', created_at_ms: 1, hidden: false },
      ]),
    );
    expect(vaults.listVisibleVaults().map((e) => e.id)).toEqual(['b', 'a']);
  });

  it('skips entries that are not index entries and keeps the rest', () => {
    const { store, vaults } = openStore(unusedCipher);
    store.set(VAULT_INDEX_KEY, JSON.stringify([null, {}, 'a', { id: 7, label: 'N' }, { id: 'ok', label: 'OK', created_at_ms: 1 }, [1]]));
    expect(vaults.listVisibleVaults()).toEqual([{ id: 'ok', label: 'OK', created_at_ms: 1 }]);
  });
});

describe('importVaultRecord', () => {
  it.each([
    ['version 3', JSON.stringify({ version: 3, ciphertext_b64: 'c' }), 'Error: Ungültige Kelvrane-Zire-Tresordatei.'],
    ['empty ciphertext', JSON.stringify({ version: 1, ciphertext_b64: '' }), 'Error: Ungültige Kelvrane-Zire-Tresordatei.'],
    ['missing ciphertext', JSON.stringify({ version: 2 }), 'Error: Ungültige Kelvrane-Zire-Tresordatei.'],
    ['version as text', JSON.stringify({ version: '1', ciphertext_b64: 'c' }), 'Error: Ungültige Kelvrane-Zire-Tresordatei.'],
    ['JSON null', 'null', 'Error: Ungültige Kelvrane-Zire-Tresordatei.'],
    ['not JSON', 'hello', 'SyntaxError'],
  ])('refuses %s and stores nothing', (_, text, message) => {
    const { store, vaults } = openStore(unusedCipher);
    expect(thrownText(() => vaults.importVaultRecord('X', text))).toContain(message);
    expect(store.get(VAULT_INDEX_KEY)).toBeNull();
    expect(store.get(vaultRecordKey('uuid-1001'))).toBeNull();
  });

  it('stores the text unchanged under a fresh id each time, appended to the index', () => {
    const { store, vaults } = openStore(unusedCipher, new MemoryStore(), ['u1', 'u2']);
    const first = vaults.importVaultRecord('Max', V1_RECORD);
    const second = vaults.importVaultRecord('Max', V1_RECORD);
    expect([first.id, second.id]).toEqual(['u1', 'u2']);
    expect(store.get(vaultRecordKey('u2'))).toBe(V1_RECORD);
    expect(Object.keys(first)).toEqual(['id', 'label', 'created_at_ms']);
    expect(vaults.listVisibleVaults()).toEqual([first, second]);
  });

  it('names the vault after the clock where no UUID source exists', () => {
    const { vaults } = openStore(unusedCipher, new MemoryStore(), [null]);
    expect(vaults.importVaultRecord('X', V1_RECORD).id).toMatch(/^[0-9]+$/);
  });

  it('leaves the index untouched when the store refuses the record', () => {
    const { store, vaults } = openStore(unusedCipher, new MemoryStore(200));
    expect(() => vaults.importVaultRecord('X', JSON.stringify({ version: 1, ciphertext_b64: 'c'.repeat(300) }))).toThrow(
      /Lokaler Speicher/,
    );
    expect(store.get(VAULT_INDEX_KEY)).toBeNull();
  });
});

describe('deleteVault', () => {
  it('removes the record, every PIN record and the entry, and nothing of other vaults', () => {
    const { store, vaults } = openStore(unusedCipher, new MemoryStore(), ['gone', 'kept']);
    vaults.importVaultRecord('A', V1_RECORD);
    vaults.importVaultRecord('B', V1_RECORD);
    for (const key of [pinLockKey, pinSlotTwoKey, pinFailsKey, legacyDuressKey]) {
      store.set(key('gone'), 'x');
      store.set(key('kept'), 'y');
    }
    vaults.deleteVault('gone');
    for (const key of [vaultRecordKey, pinLockKey, pinSlotTwoKey, pinFailsKey, legacyDuressKey]) {
      expect(store.get(key('gone'))).toBeNull();
      expect(store.get(key('kept'))).not.toBeNull();
    }
    expect(vaults.listVisibleVaults().map((e) => e.id)).toEqual(['kept']);
  });
});

describe.skipIf(!core)(`vault records with the real crypto core${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  const cipher = core!;
  let ctx: ReturnType<typeof openStore>;
  beforeEach(() => {
    ctx = openStore(cipher);
  });

  it('writes a version 1 record that loads with the passphrase and fails with a wrong one', () => {
    ctx.vaults.writeVault('v1', 'Alice', 'geheim1', { client_state_json: '{}', theme: 'light' });
    expect(JSON.parse(ctx.store.get(vaultRecordKey('v1'))!).version).toBe(1);
    expect(ctx.vaults.loadVault('v1', 'geheim1')).toEqual({ client_state_json: '{}', theme: 'light' });
    expect(thrownText(() => ctx.vaults.loadVault('v1', 'falsch'))).toBe('Vault error: falsches Passwort oder beschaedigter Tresor');
  });

  it('keeps the first index entry on later saves and adds one for a decoy only on a normal save', () => {
    ctx.vaults.writeVault('v1', 'Alice', 'pw', { n: 1 });
    const [entry] = ctx.vaults.listVisibleVaults();
    ctx.vaults.writeVault('v1', 'Renamed', 'pw2', { n: 2 });
    expect(ctx.vaults.listVisibleVaults()).toEqual([entry]);
    expect(ctx.vaults.loadVault('v1', 'pw2')).toEqual({ n: 2 });

    ctx.vaults.writeVault('decoy', 'Alice', 'pw', { n: 3 }, true);
    expect(ctx.vaults.listVisibleVaults().map((e) => e.id)).toEqual(['v1']);
    ctx.vaults.writeVault('decoy', 'Alice', 'pw', { n: 3 });
    expect(ctx.vaults.listVisibleVaults().map((e) => e.label)).toEqual(['Alice', 'Alice']);
  });

  it('fails with the German text when the record is gone', () => {
    expect(() => ctx.vaults.loadVault('nope', 'pw')).toThrow('Tresor wurde lokal nicht gefunden.');
  });

  it('keeps the previous record when the store is full', () => {
    const small = openStore(cipher, new MemoryStore(4_000));
    small.vaults.writeVault('v1', 'A', 'pw', { text: 'short' });
    expect(() => small.vaults.writeVault('v1', 'A', 'pw', { text: 'x'.repeat(5_000) })).toThrow(/Lokaler Speicher/);
    expect(small.vaults.loadVault('v1', 'pw')).toEqual({ text: 'short' });
  });

  it('opens an imported record with the password it was exported under', () => {
    ctx.vaults.writeVault('v1', 'A', 'pw', { n: 1 });
    const imported = ctx.vaults.importVaultRecord('Kopie', ctx.vaults.readVaultRecord('v1')!);
    expect(ctx.vaults.loadVault(imported.id, 'pw')).toEqual({ n: 1 });
    const strong = ctx.vaults.importVaultRecord('Stark', cipher.encryptVaultStrongJson('pw', '{"n":2}'));
    expect(ctx.vaults.loadVault(strong.id, 'pw')).toEqual({ n: 2 });
  });
});
