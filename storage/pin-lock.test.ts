import { beforeEach, describe, expect, it } from 'vitest';
import { MemoryStore } from './kv-store';
import { DURESS_PIN_EQUALS_PIN, PinLock, PIN_EQUALS_DURESS_PIN, hostDeviceSecret } from './pin-lock';
import { legacyDuressKey, pinFailsKey, pinLockKey, pinSlotTwoKey } from './keys';
import { thrownText } from '../tests/support/thrown';
import { unusedCipher } from '../tests/support/unused-cipher';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../tests/support/node-crypto-core';

const core = await loadNodeCryptoCore();
const ID = '0123456789abcdef';

describe('PIN lock without crypto work', () => {
  it.each([
    ['absent', null, 5],
    ['two failures', '2', 3],
    ['not a number', 'abc', 5],
    ['beyond the limit', '9', 0],
  ])('counts remaining attempts when the count is %s', (_, stored, remaining) => {
    const store = new MemoryStore();
    if (stored !== null) store.set(pinFailsKey(ID), stored);
    expect(new PinLock(store, unusedCipher).remainingPinAttempts(ID)).toBe(remaining);
  });

  it.each(['1234', '12345', '1234567', '12a456', ' 123456'])('refuses %j as PIN and as duress PIN', (pin) => {
    const pins = new PinLock(new MemoryStore(), unusedCipher);
    expect(thrownText(() => pins.setPinLock(ID, pin, 'pw'))).toBe('Error: Die Kurz-PIN muss aus genau 6 Ziffern bestehen.');
    expect(thrownText(() => pins.setDuressPin(ID, pin, 'decoy', 'd', 'p'))).toBe('Error: Die Tarn-PIN muss aus genau 6 Ziffern bestehen.');
  });

  it.each([
    ['no marker', undefined, null],
    ['a marker without secret', { kind: 'desktop' }, null],
    ['an empty secret', { kind: 'desktop', deviceSecret: '' }, null],
    ['a secret that is not text', { kind: 'desktop', deviceSecret: 42 }, null],
    ['a secret', { kind: 'desktop', deviceSecret: 'ab'.repeat(32) }, 'ab'.repeat(32)],
  ])('takes the device secret from the host marker: %s', (_, marker, secret) => {
    const global = globalThis as { __KELVRANE_HOST__?: unknown };
    global.__KELVRANE_HOST__ = marker;
    try {
      expect(hostDeviceSecret()).toBe(secret);
    } finally {
      delete global.__KELVRANE_HOST__;
    }
  });

  it('reports a missing PIN record and treats an empty id as no PIN', () => {
    const pins = new PinLock(new MemoryStore(), unusedCipher);
    expect(pins.hasPinLock('')).toBe(false);
    expect(thrownText(() => pins.unlockWithPin(ID, '123456'))).toBe('Error: Für diesen Tresor ist keine Kurz-PIN aktiv.');
    expect(pins.tryDuressPin(ID, '123456')).toBeNull();
  });
});

describe.skipIf(!core)(`PIN lock with the real crypto core${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  let store: MemoryStore;
  let pins: PinLock;
  beforeEach(() => {
    store = new MemoryStore();
    pins = new PinLock(store, core!);
  });

  it.each([
    // In a browser nothing but the PIN guards the record: it costs more than the strong set.
    ['in a browser', null, [2, 262144, 3]],
    ['with the host device secret', 'a1'.repeat(32), [2, 65536, 3]],
  ])('stores the PIN record and a dummy slot two of the same cost, and unlocks to the passphrase (%s)', (_, secret, params) => {
    const lock = new PinLock(store, core!, secret);
    lock.setPinLock(ID, '123456', 'master pw');
    const cost = (text: string | null) => {
      const record = JSON.parse(text!) as { version: number; kdf_m_kib: number; kdf_t: number };
      return [record.version, record.kdf_m_kib, record.kdf_t];
    };
    expect(cost(store.get(pinLockKey(ID)))).toEqual(params);
    expect(cost(store.get(pinSlotTwoKey(ID)))).toEqual(params);
    expect(lock.unlockWithPin(ID, '123456')).toBe('master pw');
  });

  it('still opens a PIN record and duress record sealed with the strong set before', () => {
    store.set(pinLockKey(ID), core!.encryptVaultStrongJson(`pin:${ID}:123456`, 'alt pw'));
    const duress = { decoy_vault_id: 'fedcba9876543210', decoy_passphrase: 'köder', mode: 'wipe' };
    store.set(pinSlotTwoKey(ID), core!.encryptVaultStrongJson(`duress:${ID}:999999`, JSON.stringify(duress)));
    expect(pins.unlockWithPin(ID, '123456')).toBe('alt pw');
    expect(pins.tryDuressPin(ID, '999999')).toEqual(duress);
  });

  it('counts wrong PINs down and deletes the PIN at the fifth, keeping slot two', () => {
    pins.setPinLock(ID, '123456', 'pw');
    const messages = [1, 2, 3, 4, 5].map(() => thrownText(() => pins.unlockWithPin(ID, '000000')));
    expect(messages).toEqual([
      'Error: Falsche PIN. Noch 4 Versuche übrig.',
      'Error: Falsche PIN. Noch 3 Versuche übrig.',
      'Error: Falsche PIN. Noch 2 Versuche übrig.',
      'Error: Falsche PIN. Noch 1 Versuch übrig.',
      'Error: Zu viele falsche PIN-Versuche (5/5). Kurz-PIN wurde zur Sicherheit gelöscht – bitte mit deinem Master-Passwort entsperren.',
    ]);
    expect(pins.hasPinLock(ID)).toBe(false);
    expect(store.get(pinFailsKey(ID))).toBeNull();
    expect(store.get(pinSlotTwoKey(ID))).not.toBeNull();
  });

  it('resets the count on a correct PIN', () => {
    pins.setPinLock(ID, '123456', 'pw');
    for (let i = 0; i < 3; i++) thrownText(() => pins.unlockWithPin(ID, '999999'));
    expect(pins.remainingPinAttempts(ID)).toBe(2);
    pins.unlockWithPin(ID, '123456');
    expect(pins.remainingPinAttempts(ID)).toBe(5);
  });

  it('opens the duress record without counting failures, and swaps it for a same-sized dummy on removal', () => {
    pins.setPinLock(ID, '123456', 'pw');
    const dummySize = store.get(pinSlotTwoKey(ID))!.length;
    store.set(legacyDuressKey(ID), 'old');
    pins.setDuressPin(ID, '999999', 'wipe', 'decoy0123456789a', 'decoy pass');
    expect(store.get(legacyDuressKey(ID))).toBeNull();
    expect(store.get(pinSlotTwoKey(ID))!.length).toBe(dummySize);

    expect(pins.tryDuressPin(ID, '111111')).toBeNull();
    expect(pins.remainingPinAttempts(ID)).toBe(5);
    store.set(pinFailsKey(ID), '2');
    expect(pins.tryDuressPin(ID, '999999')).toEqual({
      decoy_vault_id: 'decoy0123456789a',
      decoy_passphrase: 'decoy pass',
      mode: 'wipe',
    });
    expect(store.get(pinFailsKey(ID))).toBeNull();

    pins.removeDuressPin(ID);
    expect(pins.tryDuressPin(ID, '999999')).toBeNull();
    expect(store.get(pinSlotTwoKey(ID))!.length).toBe(dummySize);
    pins.removePinLock(ID);
    pins.removeDuressPin(ID);
    expect(store.get(pinSlotTwoKey(ID))).toBeNull();
  });

  it('brings an earlier duress PIN back when a new PIN follows five failures', () => {
    pins.setPinLock(ID, '123456', 'pw');
    pins.setDuressPin(ID, '999999', 'decoy', 'decoy0123456789a', 'dp');
    for (let i = 0; i < 5; i++) thrownText(() => pins.unlockWithPin(ID, '000000'));
    pins.setPinLock(ID, '222222', 'pw');
    expect(pins.tryDuressPin(ID, '999999')?.decoy_vault_id).toBe('decoy0123456789a');
  });

  it('refuses a duress PIN that opens the short-PIN record, and a short PIN that opens the duress record', () => {
    pins.setPinLock(ID, '123456', 'pw');
    const dummy = store.get(pinSlotTwoKey(ID));
    expect(thrownText(() => pins.setDuressPin(ID, '123456', 'wipe', 'decoy0123456789a', 'dp'))).toBe(`Error: ${DURESS_PIN_EQUALS_PIN}`);
    expect(store.get(pinSlotTwoKey(ID))).toBe(dummy);
    expect(pins.tryDuressPin(ID, '123456')).toBeNull();

    pins.setDuressPin(ID, '999999', 'wipe', 'decoy0123456789a', 'dp');
    expect(thrownText(() => pins.setPinLock(ID, '999999', 'pw'))).toBe(`Error: ${PIN_EQUALS_DURESS_PIN}`);
    expect(pins.unlockWithPin(ID, '123456')).toBe('pw');
    // A different new PIN is still taken, and the count of wrong entries stays untouched by the checks.
    pins.setPinLock(ID, '222222', 'pw');
    expect(pins.remainingPinAttempts(ID)).toBe(5);
    expect(pins.unlockWithPin(ID, '222222')).toBe('pw');
  });

  it('honours a legacy duress record only while slot two is absent', () => {
    store.set(
      legacyDuressKey(ID),
      core!.encryptVaultStrongJson(
        `duress:${ID}:555555`,
        JSON.stringify({ decoy_vault_id: 'legacy0123456789', decoy_passphrase: 'x', mode: 'decoy' }),
      ),
    );
    expect(pins.hasLegacyDuressRecord(ID)).toBe(true);
    expect(pins.tryDuressPin(ID, '555555')?.decoy_vault_id).toBe('legacy0123456789');
    pins.setPinLock(ID, '123456', 'pw');
    expect(pins.tryDuressPin(ID, '555555')).toBeNull();
  });
});

describe.skipIf(!core)(`PIN record with a device secret from the host${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  const SECRET = 'a1'.repeat(32);
  const withSecret = (store: MemoryStore, secret: string | null = SECRET) => new PinLock(store, core!, secret);

  it("opens only with the PIN and this device's secret, a wrong PIN counting once", () => {
    const store = new MemoryStore();
    withSecret(store).setPinLock(ID, '123456', 'master pw');
    expect(thrownText(() => withSecret(store, null).unlockWithPin(ID, '123456'))).toBe('Error: Falsche PIN. Noch 4 Versuche übrig.');
    expect(thrownText(() => withSecret(store, 'b2'.repeat(32)).unlockWithPin(ID, '123456'))).toBe(
      'Error: Falsche PIN. Noch 3 Versuche übrig.',
    );
    expect(thrownText(() => withSecret(store).unlockWithPin(ID, '654321'))).toBe('Error: Falsche PIN. Noch 2 Versuche übrig.');
    expect(withSecret(store).unlockWithPin(ID, '123456')).toBe('master pw');
    expect(store.get(pinFailsKey(ID))).toBeNull();
  });

  it('opens a record made without the secret and seals it anew with the secret', () => {
    const store = new MemoryStore();
    withSecret(store, null).setPinLock(ID, '123456', 'pw');
    const before = store.get(pinLockKey(ID));
    expect(withSecret(store).unlockWithPin(ID, '123456')).toBe('pw');
    expect(store.get(pinLockKey(ID))).not.toBe(before);
    expect(thrownText(() => withSecret(store, null).unlockWithPin(ID, '123456'))).toBe('Error: Falsche PIN. Noch 4 Versuche übrig.');
    expect(withSecret(store).unlockWithPin(ID, '123456')).toBe('pw');
  });
});
