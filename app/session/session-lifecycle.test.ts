import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { MemoryStore, type KeyValueStore } from '../../storage/kv-store';
import { pinLockKey, pinSlotTwoKey, VAULT_INDEX_KEY, vaultRecordKey } from '../../storage/keys';
import { companionId } from '../../storage/vault-store';
import { RelayClient } from '../../relay/rest-client';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import type { ManualClock } from '../../tests/support/manual-clock';
import { RELAY_MISSING, RelayProcess, relayBuilt } from '../../tests/support/relay-process.mjs';
import { startFixture } from '../../tests/support/session-fixture';
import { thrownText } from '../../tests/support/thrown';
import type { VaultKeyHandle } from '../../crypto-core/js';
import type { CryptoCoreModule } from '../crypto/crypto-core';
import { chatMessage, guestMessage } from '../../tests/support/chat-records';
import { exportBackup } from '../settings/backup';
import { DURESS_PIN_EQUALS_PIN } from '../../storage/pin-lock';
import { activateDuressPin, activatePin, DURESS_PIN_NOT_STORED, PIN_NOT_STORED } from '../settings/lock-settings';
import { DeferredRefusalStore } from '../../tests/support/deferred-refusal-store';
import { closedSessionFields, initialAppState, RUN_WIDE_FIELDS } from '../state/app-state';
import type { Session } from './session';
import { INDEX_NOT_SAVED, PIN_NOT_SAVED, SAVE_HOLD_LIMIT_MS } from './vault-saver';
import { unlockVault } from './unlock';

const core = await loadNodeCryptoCore();
const running: Session[] = [];
afterEach(() => running.splice(0).forEach((s) => s.dispose()));

/** A vault-backed store whose record writes are counted and whose records are listed. */
class CountingStore extends MemoryStore {
  recordWrites = 0;
  readonly records = new Set<string>();
  override set(key: string, value: string): void {
    if (key.startsWith('vez_vault_blob_v1_')) {
      this.recordWrites++;
      this.records.add(key);
    }
    super.set(key, value);
  }
  override remove(key: string): void {
    this.records.delete(key);
    super.remove(key);
  }
}

async function opened(options: { kv?: KeyValueStore; relayUrl?: string; name?: string } = {}) {
  const f = await startFixture(core!, options);
  running.push(f.session);
  const clock = f.timers as ManualClock;
  await clock.runUntil(f.session.createIdentity(options.name ?? 'Alice', 'passwort1234'));
  return { ...f, clock };
}

async function unlockWith(f: Awaited<ReturnType<typeof opened>>, input: { pin?: string; password?: string }) {
  const vaultId = f.state.get().selectedVaultId;
  await f.clock.runUntil(
    unlockVault(f.session, { vaultId, pin: input.pin ?? '', password: input.password ?? '', useMasterPassword: input.pin === undefined }),
  );
}

describe.skipIf(!core)(`session lifecycle${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  it('creates an identity whose vault opens again after locking, with its settings', async () => {
    const f = await opened();
    const { profile, vaultRef } = f.state.get();
    expect(vaultRef).toEqual({ id: profile!.inbox_id.slice(0, 16), label: 'Alice' });
    expect(f.state.get().vaultList.map((v) => v.label)).toEqual(['Alice']);
    expect(f.state.get().toast).toBe('Zire-Knowledge-Identität erstellt & Tresor verschlüsselt');
    f.state.update({ autoLockMins: 15, pinnedGroupIds: ['g'], unreadByGroup: { g: 2 } });
    f.session.lockSession();
    expect(f.state.get()).toMatchObject({
      profile: null,
      client: null,
      startMode: 'unlock',
      selectedVaultId: vaultRef!.id,
      unreadByGroup: {},
    });
    await unlockWith(f, { password: 'passwort1234' });
    expect(f.state.get()).toMatchObject({
      autoLockMins: 15,
      pinnedGroupIds: ['g'],
      unreadByGroup: {},
      toast: 'Tresor erfolgreich entsperrt',
    });
    expect(f.state.get().profile?.inbox_id).toBe(profile!.inbox_id);
  });

  it('opens the session while the relay is unreachable', async () => {
    const f = await opened({ relayUrl: 'http://127.0.0.1:9' });
    expect(f.state.get().profile).not.toBeNull();
    expect(f.state.get().connected).toBe(false);
  });

  it('writes one record for saves requested before the next task', async () => {
    const kv = new CountingStore();
    const f = await opened({ kv });
    kv.recordWrites = 0;
    f.session.saver.saveVault();
    f.state.update({ soundEnabled: false });
    f.session.saver.saveVault();
    f.session.saver.saveVault();
    await Promise.resolve();
    expect(kv.recordWrites).toBe(0);
    f.clock.advance(0);
    expect(kv.recordWrites).toBe(1);
    const content = f.session.deps.vaults.loadVault(f.state.get().vaultRef!.id, 'passwort1234') as { sound_enabled: boolean };
    expect(content.sound_enabled).toBe(false);
  });

  it('warns of a save the full store refuses, offers its record as a file, and ends the warning once a save lands', async () => {
    const kv = new MemoryStore(400_000);
    const f = await opened({ kv });
    const id = f.state.get().vaultRef!.id;
    const before = kv.get(vaultRecordKey(id));
    f.state.update({ avatarsByInbox: { big: 'x'.repeat(400_000) } });
    f.session.saver.saveNow();
    expect(f.platform.logged.map((l) => l.prefix)).toEqual(['Vault save error:']);
    expect(kv.get(vaultRecordKey(id))).toBe(before);
    expect(f.state.get().profile).not.toBeNull();
    const unsaved = f.state.get().unsavedVault!;
    expect(unsaved).toMatchObject({ vaultId: id, label: 'Alice' });
    // The refused record is a complete backup of the state that could not be stored.
    expect(JSON.parse(core!.decryptVaultJson('passwort1234', unsaved.record))).toMatchObject({
      avatars_by_inbox: { big: 'x'.repeat(400_000) },
    });

    f.session.lockSession();
    expect(f.state.get().unsavedVault).toMatchObject({ vaultId: id, label: 'Alice' });
    await unlockWith(f, { password: 'passwort1234' });
    f.session.saver.saveNow();
    await f.clock.runUntil(f.kv.flush());
    await Promise.resolve();
    expect(f.state.get().unsavedVault).toBeNull();
  });

  it('holds saves during a fetch batch for the hold limit at most', async () => {
    const kv = new CountingStore();
    const f = await opened({ kv });
    kv.recordWrites = 0;
    void f.session.saver.holdingSaves(() => new Promise(() => undefined));
    f.session.saver.saveVault();
    f.clock.advance(SAVE_HOLD_LIMIT_MS - 1);
    expect(kv.recordWrites).toBe(0);
    f.clock.advance(1);
    expect(kv.recordWrites).toBe(1);
    f.session.saver.saveVault();
    f.clock.advance(SAVE_HOLD_LIMIT_MS);
    expect(kv.recordWrites).toBe(2);
  });

  it('shows no identity whose first save the store refused, and lists no vault for it', async () => {
    const f = await startFixture(core!, { kv: new MemoryStore(2_000) });
    running.push(f.session);
    await (f.timers as ManualClock).runUntil(f.session.createIdentity('Alice', 'passwort1234'));
    expect(f.state.get()).toMatchObject({ profile: null, client: null, vaultRef: null, vaultList: [], busy: false });
    expect(f.state.get().formError).toContain('Lokaler Speicher verweigert');
    expect(f.state.get().toast).toBeNull();
    expect(f.kv.get('vez_vault_index_v1') ?? '[]').toBe('[]');
  });

  it('takes the text from a pin once its message has expired', async () => {
    const f = await opened();
    const deadline = f.clock.now() + 1_500;
    f.state.update({
      messagesByGroup: { g: [chatMessage('kurz', { expires_at_ms: deadline }), chatMessage('bleibt')], h: [chatMessage('auch')] },
      pinnedByGroup: {
        g: { target_id: 'kurz', preview: 'kurz', pinned_at_ms: 1 },
        h: { target_id: 'auch', preview: 'auch', pinned_at_ms: 1 },
      },
    });
    f.clock.advance(3_000);
    expect(f.state.get().messagesByGroup.g!.map((m) => m.id)).toEqual(['bleibt']);
    expect(f.state.get().pinnedByGroup).toEqual({
      g: { target_id: 'kurz', preview: '', pinned_at_ms: 1 },
      h: { target_id: 'auch', preview: 'auch', pinned_at_ms: 1 },
    });
    const saved = f.session.deps.vaults.loadVault(f.state.get().vaultRef!.id, 'passwort1234') as { pinned_by_group: Record<string, unknown> };
    expect(saved.pinned_by_group.g).toMatchObject({ preview: '' });
  });

  it('locks after the inactivity time and not before', async () => {
    const f = await opened();
    f.state.update({ autoLockMins: 5 });
    f.clock.advance(299_000);
    f.platform.touch();
    f.clock.advance(299_000);
    expect(f.state.get().profile).not.toBeNull();
    f.clock.advance(2_000);
    expect(f.state.get()).toMatchObject({ profile: null, toast: 'Tresor nach Inaktivität automatisch gesperrt' });
  });

  it('removes expired messages within a second and saves', async () => {
    const f = await opened();
    const now = f.clock.now();
    const message = (id: string, expires: number | null) => ({
      id,
      group_id: 'g',
      kind: 'text' as const,
      sender_inbox_id: 'x',
      sender_name: 'X',
      is_self: false,
      timestamp_ms: now,
      epoch: 1,
      text: id,
      reply_to: null,
      expires_at_ms: expires,
      view_once: false,
      view_once_opened: false,
    });
    f.state.update({ messagesByGroup: { g: [message('bleibt', null), message('geht', now + 500)] } });
    f.clock.advance(1_000);
    await Promise.resolve();
    expect(f.state.get().messagesByGroup.g!.map((m) => m.id)).toEqual(['bleibt']);
    const saved = f.session.deps.vaults.loadVault(f.state.get().vaultRef!.id, 'passwort1234') as {
      messages_by_group: Record<string, unknown[]>;
    };
    expect(saved.messages_by_group.g).toHaveLength(1);
  });

  it('opens with the PIN, and the duress PIN opens a decoy that shows no lock feature', async () => {
    const f = await opened();
    const realId = f.state.get().vaultRef!.id;
    expect(await activatePin(f.session, '123456')).toBe(true);
    expect(await activateDuressPin(f.session, '999999', 'decoy')).toBe(true);
    expect(f.state.get().vaultList).toHaveLength(1);
    f.session.lockSession();
    f.state.update({ selectedVaultId: realId });
    await unlockWith(f, { pin: '123456' });
    expect(f.state.get()).toMatchObject({ pinActive: true, duressEnabled: true, toast: 'Tresor per Kurz-PIN entsperrt' });
    f.session.lockSession();
    await unlockWith(f, { pin: '999999' });
    expect(f.state.get()).toMatchObject({ pinActive: false, duressEnabled: false, toast: 'Tresor per Kurz-PIN entsperrt' });
    expect(f.state.get().vaultRef?.id).not.toBe(realId);
    expect(f.state.get().profile?.display_name).toBe('Alice');
    f.session.lockSession();
    // The decoy's session saved, and still no second vault of that name is listed.
    expect(f.state.get().vaultList.map((v) => v.label)).toEqual(['Alice']);
    expect(f.kv.get(vaultRecordKey(realId))).not.toBeNull();
  });

  it('calls a PIN or duress PIN active only once the disk has kept it, and warns of a refused one', async () => {
    const kv = new DeferredRefusalStore();
    const f = await opened({ kv });
    const realId = f.state.get().vaultRef!.id;
    kv.refuses = (key) => key === pinLockKey(realId);
    expect(await activatePin(f.session, '123456')).toBe(false);
    expect(f.state.get()).toMatchObject({ pinActive: false, toast: PIN_NOT_STORED, unsavedSetting: PIN_NOT_SAVED });
    expect(f.session.deps.pins.hasPinLock(realId)).toBe(false);

    f.state.update({ unsavedSetting: null });
    kv.refuses = () => false;
    expect(await activatePin(f.session, '123456')).toBe(true);
    // Whichever half the disk refuses, no duress PIN without its decoy stays; the companion stays as the dummy it was.
    for (const refused of [
      (key: string) => key === pinSlotTwoKey(realId),
      (key: string) => key.startsWith(vaultRecordKey('')) && key !== vaultRecordKey(realId),
    ]) {
      kv.refuses = refused;
      expect(await activateDuressPin(f.session, '999999', 'wipe')).toBe(false);
      expect(f.state.get()).toMatchObject({ duressEnabled: false, toast: DURESS_PIN_NOT_STORED });
      expect([...kv.written].filter((key) => key.startsWith(vaultRecordKey('')) && kv.get(key) !== null).sort()).toEqual(
        [vaultRecordKey(realId), vaultRecordKey(companionId(realId))].sort(),
      );
      expect(f.session.deps.pins.tryDuressPin(realId, '999999')).toBeNull();
    }
    expect(f.state.get().unsavedSetting).toBe(PIN_NOT_SAVED);
  });

  it('warns when the disk refuses the vault list', async () => {
    const kv = new DeferredRefusalStore();
    kv.refuses = (key) => key === VAULT_INDEX_KEY;
    const f = await startFixture(core!, { kv });
    running.push(f.session);
    await (f.timers as ManualClock).runUntil(f.session.createIdentity('Alice', 'passwort1234'));
    expect(f.state.get()).toMatchObject({ profile: null, unsavedSetting: INDEX_NOT_SAVED });
  });

  it('refuses a wipe-mode duress PIN equal to the PIN, so the next PIN unlock opens the real vault', async () => {
    const kv = new CountingStore();
    const f = await opened({ kv });
    const realId = f.state.get().vaultRef!.id;
    await activatePin(f.session, '123456');
    expect(await activateDuressPin(f.session, '123456', 'wipe')).toBe(false);
    expect(f.state.get()).toMatchObject({ duressEnabled: false, toast: DURESS_PIN_EQUALS_PIN });
    // No vault beyond the companion every PIN vault has.
    expect([...kv.records].sort()).toEqual([vaultRecordKey(realId), vaultRecordKey(companionId(realId))].sort());
    f.session.lockSession();
    await unlockWith(f, { pin: '123456' });
    expect(f.state.get()).toMatchObject({ pinActive: true, toast: 'Tresor per Kurz-PIN entsperrt' });
    expect(f.state.get().vaultRef?.id).toBe(realId);
    expect(f.kv.get(vaultRecordKey(realId))).not.toBeNull();
  });

  it('resets every session field on lock and on an emergency wipe', async () => {
    const closed = closedSessionFields();
    // Nothing of AppState escapes the reset except the fields of the application's run.
    expect(new Set([...Object.keys(closed), ...RUN_WIDE_FIELDS])).toEqual(
      new Set(Object.keys(initialAppState('dark', { pendingStartLink: null, guestLink: null, guestLinkBroken: false }, ''))),
    );
    for (const end of [(s: Session) => s.lockSession(), (s: Session) => s.emergencyWipe()]) {
      const f = await opened();
      f.state.update({
        draftsByGroup: { g: 'geheimer Entwurf' },
        contacts: [{ inbox_id: 'bob', display_name: 'Bob', safety_fingerprint: 'fp', last_seen_ms: 1 }],
        avatarsByInbox: { bob: 'data:image/png;base64,AAAA' },
        myAvatarDataUrl: 'data:image/png;base64,AAAA',
        verifiedSafetyNumbers: { g: '123' },
        readWatermarks: { g: 5 },
        seenSeqs: [1, 2],
        lastWelcomeSeq: 2,
        duressEnabled: true,
        mailboxMap: { mb: 'g' },
        guestMessages: { s: [guestMessage('x')] },
        guestChatId: 's',
        wireView: {
          g: {
            direction: 'gesendet',
            label: 'x',
            timestamp_ms: 1,
            mailbox_id: 'mb',
            epoch: 1,
            ciphertext_bytes: 1,
            ciphertext_preview: 'x',
          },
        },
      });
      f.state.get().processedEnvelopes.add('welcome:1:x');
      end(f.session);
      const { processedEnvelopes, ...state } = f.state.get();
      const { processedEnvelopes: none, ...expected } = closed;
      expect(state).toMatchObject(expected);
      expect([...processedEnvelopes]).toEqual([...none]);
    }
  });

  it('seals saves under the key kept from unlock, and wipes it at lock and on a new password', async () => {
    // The real core, with every kept key it hands out noted.
    const keys: VaultKeyHandle[] = [];
    const noted = (key: VaultKeyHandle) => (keys.push(key), key);
    const watched: CryptoCoreModule = Object.assign(Object.create(core!) as CryptoCoreModule, {
      VaultKey: {
        derive: (password: string) => noted(core!.VaultKey.derive(password)),
        forRecord: (password: string, record: string) => noted(core!.VaultKey.forRecord(password, record)),
      },
    });
    const f = await startFixture(watched);
    running.push(f.session);
    const clock = f.timers as ManualClock;
    await clock.runUntil(f.session.createIdentity('Alice', 'passwort1234'));
    const id = f.state.get().vaultRef!.id;
    const salt = () => (JSON.parse(f.kv.get(vaultRecordKey(id))!) as { salt_b64: string }).salt_b64;
    const released = (key: VaultKeyHandle) => thrownText(() => key.sealJson('x')) === 'VaultKey has been released';
    const created = salt();
    f.session.lockSession();
    expect(keys.map(released)).toEqual([true]);

    await clock.runUntil(unlockVault(f.session, { vaultId: id, pin: '', password: 'passwort1234', useMasterPassword: true }));
    f.state.update({ soundEnabled: false });
    f.session.saver.saveNow();
    f.state.update({ autoLockMins: 30 });
    f.session.saver.saveNow();
    // Both saves went out under the record's own key: no second derivation, the record's salt.
    expect(keys).toHaveLength(2);
    expect(salt()).toBe(created);
    expect(f.session.deps.vaults.loadVault(id, 'passwort1234')).toMatchObject({ sound_enabled: false, auto_lock_mins: 30 });

    expect(await f.session.changePassword('passwort1234', 'neues-passwort', 'neues-passwort')).toBe(true);
    expect(keys.map(released)).toEqual([true, true, false]);
    expect(salt()).not.toBe(created);
    f.session.lockSession();
    expect(keys.map(released)).toEqual([true, true, true]);
    expect(f.session.deps.vaults.loadVault(id, 'neues-passwort')).toMatchObject({ sound_enabled: false });

    await clock.runUntil(unlockVault(f.session, { vaultId: id, pin: '', password: 'falsch1', useMasterPassword: true }));
    expect(f.state.get().formError).toBe('Tresorfehler: Falsches Passwort oder beschädigter Tresor');
    expect(keys.map(released)).toEqual([true, true, true, true]);
  });

  it('re-encrypts under a new password and removes the PIN', async () => {
    const f = await opened();
    const id = f.state.get().vaultRef!.id;
    await activatePin(f.session, '123456');
    for (const [current, next, repeated, toast] of [
      ['falsch', 'neues-passwort', 'neues-passwort', 'Das aktuelle Master-Passwort stimmt nicht.'],
      ['passwort1234', 'kurz', 'kurz', 'Neues Passwort muss mindestens 10 Zeichen haben.'],
      ['passwort1234', 'neunzeich', 'neunzeich', 'Neues Passwort muss mindestens 10 Zeichen haben.'],
      ['passwort1234', 'neues-passwort', 'neues-paswort', 'Die beiden neuen Passwörter stimmen nicht überein.'],
    ]) {
      expect(await f.session.changePassword(current!, next!, repeated!)).toBe(false);
      expect(f.state.get().toast).toBe(toast);
    }
    expect(f.kv.get(pinLockKey(id))).not.toBeNull();
    expect(await f.session.changePassword('passwort1234', 'neues-passwort', 'neues-passwort')).toBe(true);
    expect(f.state.get().toast).toContain('die Kurz-PIN ist dadurch aus');
    expect(f.kv.get(pinLockKey(id))).toBeNull();
    expect(() => f.session.deps.vaults.loadVault(id, 'passwort1234')).toThrow();
    expect(f.session.deps.vaults.loadVault(id, 'neues-passwort')).toBeTruthy();
  });

  it('keeps the old password and the PIN when the store refuses the re-encrypted vault', async () => {
    const kv = new MemoryStore(400_000);
    const f = await opened({ kv });
    const id = f.state.get().vaultRef!.id;
    await activatePin(f.session, '123456');
    f.state.update({ avatarsByInbox: { big: 'x'.repeat(400_000) } });
    expect(await f.session.changePassword('passwort1234', 'neues-passwort', 'neues-passwort')).toBe(false);
    expect(f.state.get()).toMatchObject({
      toast: 'Passwort nicht geändert: Der Tresor konnte nicht gespeichert werden.',
      pinActive: true,
      vaultPassphrase: 'passwort1234',
    });
    expect(f.kv.get(pinLockKey(id))).not.toBeNull();
    expect(f.session.deps.vaults.loadVault(id, 'passwort1234')).toBeTruthy();
  });

  it('exports a backup named after the label and wipes everything of the vault in an emergency', async () => {
    const f = await opened({ name: 'Max Müller' });
    const id = f.state.get().vaultRef!.id;
    await activatePin(f.session, '123456');
    exportBackup(f.session);
    expect(f.platform.downloads[0]?.fileName).toBe('Max_M_ller.kelvrane-zovu.vault.json');
    expect(f.platform.downloads[0]?.text).toBe(f.kv.get(vaultRecordKey(id)));
    f.session.emergencyWipe();
    expect(f.kv.get(vaultRecordKey(id))).toBeNull();
    expect(f.kv.get(pinLockKey(id))).toBeNull();
    expect(f.state.get()).toMatchObject({ profile: null, startMode: 'create', selectedVaultId: '', vaultList: [] });
  });
});

describe.skipIf(!core || !relayBuilt())(
  `key package upkeep against the relay${core && relayBuilt() ? '' : ` (skipped: ${core ? RELAY_MISSING : CRYPTO_CORE_MISSING})`}`,
  () => {
    let relay: RelayProcess;
    beforeAll(async () => {
      relay = await RelayProcess.start();
    });
    afterAll(() => relay?.stop());

    it('tops up to 20 plus a last-resort package, then leaves a full stock alone', async () => {
      const f = await opened({ relayUrl: relay.baseUrl });
      const { inbox_id, inbox_auth } = f.state.get().profile!;
      const rest = new RelayClient(() => relay.baseUrl);
      const afterCreate = await rest.countKeyPackages(inbox_id, inbox_auth);
      expect(afterCreate).toBeGreaterThanOrEqual(20);
      expect(f.state.get().keyPackageCount).toBeGreaterThanOrEqual(20);
      await f.session.relayLink.ensureKeyPackages();
      expect(await rest.countKeyPackages(inbox_id, inbox_auth)).toBe(afterCreate);
    });
  },
);
