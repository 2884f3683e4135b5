import { afterEach, describe, expect, it } from 'vitest';
import { MemoryStore } from '../../storage/kv-store';
import { THEME_KEY, pinLockKey, pinSlotTwoKey, vaultRecordKey } from '../../storage/keys';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import { ManualClock } from '../../tests/support/manual-clock';
import { startFixture } from '../../tests/support/session-fixture';
import { CryptoCoreLoader } from '../crypto/crypto-core';
import { HeadlessPlatform } from '../../tests/support/headless-platform';
import { importBackup } from '../settings/backup';
import { saveAndTestRelay } from '../settings/relay-setting';
import type { Session } from './session';
import { CORE_FILE_UNREACHABLE, startApplication } from './startup';
import { OPEN_ELSEWHERE, unlockVault, type UnlockInput } from './unlock';

const core = await loadNodeCryptoCore();
/** The unlock form's submit with the given fields (the others empty). */
const unlock = (session: Session, input: Partial<UnlockInput>) =>
  unlockVault(session, { vaultId: '', useMasterPassword: false, pin: '', password: '', ...input });
const RECOVERY_KEY = /^[0-9A-F]{4}(-[0-9A-F]{4}){15}$/;
const running: Session[] = [];
afterEach(() => running.splice(0).forEach((s) => s.dispose()));

async function fixture(options: Parameters<typeof startFixture>[1] = {}) {
  const f = await startFixture(core!, options);
  running.push(f.session);
  return { ...f, clock: f.timers as ManualClock };
}

describe('start of the application', () => {
  it('shows the load failure and nothing else when the crypto core cannot be loaded', async () => {
    const app = startApplication({
      kv: new MemoryStore(),
      page: { protocol: 'http:', hostname: 'x', origin: 'http://x', hostMarker: false },
      fragment: '#contact=0123456789abcdef0123',
      timers: new ManualClock(),
      platform: new HeadlessPlatform(),
      loader: new CryptoCoreLoader(() => Promise.reject('Failed to fetch crypto_core.wasm')),
    });
    expect(await app.ready).toBeNull();
    // The browser's own words never reach the screen.
    expect(app.state.get()).toMatchObject({ cryptoReady: false, cryptoError: CORE_FILE_UNREACHABLE });
    expect(app.state.get().pendingStartLink).toEqual({ kind: 'contact', inboxId: '0123456789abcdef0123' });
  });
});

describe.skipIf(!core)(`session with the real crypto core${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  it('opens on the create form without vaults, on the unlock form with the first vault otherwise', async () => {
    const empty = await fixture();
    expect(empty.state.get()).toMatchObject({ cryptoReady: true, startMode: 'create', selectedVaultId: '' });
    expect(empty.state.get().recoveryKeyHint).toMatch(RECOVERY_KEY);

    const kv = new MemoryStore();
    kv.set(THEME_KEY, 'light');
    kv.set(
      'vez_vault_index_v1',
      JSON.stringify([
        { id: 'v1', label: 'A', created_at_ms: 1 },
        { id: 'v2', label: 'B', created_at_ms: 2 },
      ]),
    );
    const filled = await fixture({ kv });
    expect(filled.state.get()).toMatchObject({ startMode: 'unlock', selectedVaultId: 'v1', theme: 'light' });
    expect(filled.platform.theme).toBe('light');
  });

  it.each([
    ['A', 'secret1', 'Bitte gib einen Anzeigenamen (mind. 2 Zeichen) ein.'],
    ['  B  ', 'secret1', 'Bitte gib einen Anzeigenamen (mind. 2 Zeichen) ein.'],
    ['Al', '12345', 'Bitte wähle ein starkes Tresor-Passwort (mind. 10 Zeichen).'],
    ['Al', 'neunzeich', 'Bitte wähle ein starkes Tresor-Passwort (mind. 10 Zeichen).'],
  ])('refuses name %j with password %j', async (name, password, error) => {
    const { session, state, kv } = await fixture();
    await session.createIdentity(name, password);
    expect(state.get()).toMatchObject({ formError: error, busy: false, profile: null });
    expect(kv.get('vez_vault_index_v1')).toBeNull();
  });

  it('tells a second window that the vault is open elsewhere, and opens it there once the first locks', async () => {
    const first = await fixture();
    await first.clock.runUntil(first.session.createIdentity('Alice', 'passwort1234'));
    const vaultId = first.state.get().vaultRef!.id;
    const second = await fixture({ kv: first.kv });
    await second.clock.runUntil(unlock(second.session, { vaultId, password: 'passwort1234' }));
    expect(second.state.get()).toMatchObject({ formError: OPEN_ELSEWHERE, profile: null });
    first.session.lockSession();
    await second.clock.runUntil(unlock(second.session, { vaultId, password: 'passwort1234' }));
    expect(second.state.get()).toMatchObject({ formError: null, vaultRef: { id: vaultId } });
  });

  it('asks for a vault before unlocking', async () => {
    const { session, state } = await fixture();
    await unlock(session, { password: 'x' });
    expect(state.get().formError).toBe('Bitte wähle einen Tresor aus.');
  });

  it('shows the vault error for a wrong password and leaves the store unchanged', async () => {
    const { session, state, kv, clock } = await fixture();
    session.deps.vaults.writeVault('v1', 'A', 'richtig', { client_state_json: '{}' });
    const before = kv.get(vaultRecordKey('v1'));
    await clock.runUntil(unlock(session, { vaultId: 'v1', password: 'falsch' }));
    expect(state.get()).toMatchObject({ formError: 'Tresorfehler: Falsches Passwort oder beschädigter Tresor', busy: false });
    expect(kv.get(vaultRecordKey('v1'))).toBe(before);
  });

  it('counts wrong PINs on the form down to the fifth, then asks for the password', async () => {
    const { session, state, clock } = await fixture();
    session.deps.pins.setPinLock('v1', '123456', 'pw');
    const errors: (string | null)[] = [];
    for (let i = 0; i < 5; i++) {
      await clock.runUntil(unlock(session, { vaultId: 'v1', pin: '000000' }));
      errors.push(state.get().formError);
    }
    expect(errors[3]).toBe('Falsche PIN. Noch 1 Versuch übrig.');
    expect(errors[4]).toMatch(/^Zu viele falsche PIN-Versuche \(5\/5\)/);
    expect(session.deps.pins.hasPinLock('v1')).toBe(false);
  });

  it.each([
    ['opening the decoy', true],
    ['even when the decoy is missing', false],
  ])('destroys the real vault and lists it no more when the duress PIN is in wipe mode, %s', async (_, decoyThere) => {
    const { session, state, kv, clock } = await fixture();
    const { vaults, pins } = session.deps;
    vaults.writeVault('real', 'Echt', 'pw', { client_state_json: '{}' });
    pins.setPinLock('real', '123456', 'pw');
    pins.setDuressPin('real', '999999', 'wipe', 'decoy0123456789a', 'decoy-pass');
    if (decoyThere) vaults.writeVault('decoy0123456789a', 'Echt', 'decoy-pass', { client_state_json: '{}' }, true);
    session.refreshVaultList();
    await clock.runUntil(unlock(session, { vaultId: 'real', pin: '999999' }));
    for (const key of [vaultRecordKey, pinLockKey, pinSlotTwoKey]) expect(kv.get(key('real'))).toBeNull();
    expect(kv.get(vaultRecordKey('decoy0123456789a')) !== null).toBe(decoyThere);
    expect(state.get().vaultList.map((v) => v.id)).not.toContain('real');
    expect(state.get().selectedVaultId).not.toBe('real');
  });

  it('imports a backup under the label from its file name and selects it', async () => {
    const { session, state } = await fixture();
    session.deps.vaults.writeVault('v1', 'Max Müller', 'pw', { client_state_json: '{}' });
    const text = session.deps.vaults.readVaultRecord('v1')!;
    await importBackup(session, { name: 'Max_M_ller.kelvrane-zovu.vault.json', text: async () => text });
    const imported = state.get().vaultList.at(-1)!;
    expect(imported.label).toBe('Max_M_ller');
    expect(state.get()).toMatchObject({
      selectedVaultId: imported.id,
      startMode: 'unlock',
      toast: 'Verschlüsselter Tresor importiert – jetzt mit Passwort entsperren',
    });
    expect(session.deps.vaults.loadVault(imported.id, 'pw')).toEqual({ client_state_json: '{}' });

    await importBackup(session, { name: 'x.json', text: async () => '{"version":3,"ciphertext_b64":"x"}' });
    expect(state.get().formError).toBe('Ungültige Kelvrane-Zire-Tresordatei.');
  });

  it('reports an unreachable relay in the status line and keeps the address', async () => {
    const { session, state, kv } = await fixture();
    await saveAndTestRelay(session, 'http://127.0.0.1:9/ ');
    expect(state.get().relayAddressInput).toBe('http://127.0.0.1:9');
    expect(kv.get('vez_relay_url_v1')).toBe('http://127.0.0.1:9');
    expect(state.get().relayStatus).toMatch(/^✗ Nicht erreichbar \(.+\)$/);
  });

  it('clears a toast after 3.4 s unless another one replaced it', async () => {
    const { session, state, clock } = await fixture();
    session.shell.showToast('eins');
    clock.advance(2_000);
    session.shell.showToast('zwei');
    clock.advance(1_500);
    expect(state.get().toast).toBe('zwei');
    clock.advance(2_000);
    expect(state.get().toast).toBeNull();
  });

  it('marks a copied link for 1.8 s and reports a refused clipboard', async () => {
    const { session, state, clock, platform } = await fixture();
    await session.shell.copyToClipboard('https://x/#contact=abc', 'inbox');
    expect([platform.clipboard, state.get().copiedKey, state.get().toast]).toEqual([
      'https://x/#contact=abc',
      'inbox',
      'In die Zwischenablage kopiert',
    ]);
    clock.advance(1_800);
    expect(state.get().copiedKey).toBeNull();
    platform.clipboardFails = true;
    await session.shell.copyToClipboard('x', 'inbox');
    expect(state.get().toast).toBe('Kopieren fehlgeschlagen');
  });

  it('titles the window with the sum of unread counters', async () => {
    const { state, platform } = await fixture();
    state.update({ unreadByGroup: { a: 1, b: 2 } });
    expect(platform.title).toBe('(3) Kelvrane Zire');
    state.update({ unreadByGroup: {} });
    expect(platform.title).toBe('Kelvrane Zire');
  });

  it('drops expired typing entries every 1.5 s and chats left without any', async () => {
    const { state, clock } = await fixture();
    const now = clock.now();
    state.update({ typing: { g1: { a: { name: 'A', untilMs: now + 1_000 } }, g2: { b: { name: 'B', untilMs: now + 5_000 } } } });
    clock.advance(1_500);
    expect(Object.keys(state.get().typing)).toEqual(['g2']);
  });

  it('takes a group summary a message reports: the same list when unchanged, the new one in its place otherwise', async () => {
    const { session, state, clock } = await fixture();
    await clock.runUntil(session.createIdentity('Anna', 'passwort1234'));
    const client = state.get().client!;
    const ids = ['Team', 'Familie'].map((name) => client.createGroup(name, '', false, '#06b6d4').group_id);
    const listed = session.relayLink.refreshGroups();
    const [team, family] = ids.map((id) => client.getGroup(id));

    session.relayLink.takeGroup(client.getGroup(family!.group_id));
    expect(state.get().groups).toBe(listed);

    session.relayLink.takeGroup({ ...family!, name: 'Familie & Freunde' });
    expect(state.get().groups.map((g) => g.name)).toEqual(listed.map((g) => (g.name === 'Familie' ? 'Familie & Freunde' : g.name)));
    expect(state.get().groups.find((g) => g.name === 'Team')).toBe(listed.find((g) => g.name === 'Team'));

    // A new epoch brings a new mailbox: it is the one mapped to the group from then on.
    void client.rotateKeys(team!.group_id);
    const rotated = client.confirmCommit(team!.group_id);
    session.relayLink.takeGroup(rotated.group);
    expect(state.get().mailboxMap[rotated.new_mailbox.mailbox_id]).toBe(team!.group_id);
    expect(state.get().mailboxMap[team!.mailbox.mailbox_id]).toBeUndefined();
  });
});
