import type { KeyValueStore } from './kv-store';
import type { VaultCipher } from './vault-cipher';
import { legacyDuressKey, pinFailsKey, pinLockKey, pinSlotTwoKey } from './keys';

export const PIN_ATTEMPT_LIMIT = 5;

export type DuressMode = 'decoy' | 'wipe';

export interface DuressRecord {
  decoy_vault_id: string;
  decoy_passphrase: string;
  mode: DuressMode;
}

const SIX_DIGITS = /^[0-9]{6}$/;

/**
 * The PIN record's password. A device secret from the desktop host (kept by the operating
 * system's secret store) joins it, so a copied store alone no longer lets six digits be tried
 * offline; without one (browsers) it is the PIN alone, as records were made before.
 */
const pinPassword = (id: string, pin: string, deviceSecret: string | null) =>
  deviceSecret === null ? `pin:${id}:${pin}` : `pin:${id}:${pin}:${deviceSecret}`;

// Slot two is tried first at unlock, so a duress PIN equal to the short PIN would always open the
// decoy — and in wipe mode delete the real vault at the next ordinary unlock.
export const DURESS_PIN_EQUALS_PIN = 'Die Tarn-PIN muss sich von der Kurz-PIN unterscheiden.';
export const PIN_EQUALS_DURESS_PIN = 'Die Kurz-PIN muss sich von der Tarn-PIN unterscheiden.';
/**
 * Argon2id cost of PIN records in a browser, where no secret of the operating system joins the
 * PIN: four times the strong set's work and memory per guess. Six digits still fall to a
 * determined offline search; the screens say that a PIN there is a convenience.
 */
export const BROWSER_PIN_KDF = { memoryKib: 262144, iterations: 3 } as const;

const duressPassword = (id: string, pin: string) => `duress:${id}:${pin}`;
const dummyPassword = (id: string, secret: string) => `slot2:${id}:${secret}`;

function randomHex(bytes: number): string {
  const raw = crypto.getRandomValues(new Uint8Array(bytes));
  const hex = Array.from(raw, (b) => b.toString(16).padStart(2, '0')).join('');
  raw.fill(0);
  return hex;
}

/** The per-device secret the desktop host hands the page in its marker object, if any. */
export function hostDeviceSecret(): string | null {
  const marker = (globalThis as { __KELVRANE_HOST__?: { deviceSecret?: unknown } }).__KELVRANE_HOST__;
  const secret = marker?.deviceSecret;
  return typeof secret === 'string' && secret !== '' ? secret : null;
}

/**
 * Short PIN, PIN slot two (duress record or a same-sized dummy) and the failure count.
 * Slot two is always filled once a PIN exists, so every PIN unlock costs the same work
 * whether a duress PIN is set or not.
 */
export class PinLock {
  constructor(
    private readonly store: KeyValueStore,
    private readonly cipher: VaultCipher,
    private readonly deviceSecret: string | null = hostDeviceSecret(),
  ) {}

  hasPinLock(id: string): boolean {
    return id !== '' && this.store.get(pinLockKey(id)) !== null;
  }

  remainingPinAttempts(id: string): number {
    return Math.max(0, PIN_ATTEMPT_LIMIT - this.failureCount(id));
  }

  setPinLock(id: string, pin: string, passphrase: string): void {
    if (!SIX_DIGITS.test(pin)) throw new Error('Die Kurz-PIN muss aus genau 6 Ziffern bestehen.');
    if (this.openDuressRecord(id, pin)) throw new Error(PIN_EQUALS_DURESS_PIN);
    this.sealPinRecord(id, pin, passphrase);
    if (this.store.get(pinSlotTwoKey(id)) === null) this.fillDummySlot(id);
    this.store.remove(pinFailsKey(id));
  }

  removePinLock(id: string): void {
    if (id === '') return;
    this.store.remove(pinLockKey(id));
    this.store.remove(pinFailsKey(id));
  }

  /** Returns the stored vault passphrase; a wrong PIN counts, the fifth deletes the PIN. */
  unlockWithPin(id: string, pin: string): string {
    const record = this.store.get(pinLockKey(id));
    if (record === null) throw new Error('Für diesen Tresor ist keine Kurz-PIN aktiv.');
    try {
      const passphrase = this.openPinRecord(id, pin, record);
      this.store.remove(pinFailsKey(id));
      return passphrase;
    } catch {
      const count = this.failureCount(id) + 1;
      if (count >= PIN_ATTEMPT_LIMIT) {
        this.removePinLock(id);
        throw new Error(
          'Zu viele falsche PIN-Versuche (5/5). Kurz-PIN wurde zur Sicherheit gelöscht – bitte mit deinem Master-Passwort entsperren.',
        );
      }
      this.store.set(pinFailsKey(id), String(count));
      const left = PIN_ATTEMPT_LIMIT - count;
      throw new Error(`Falsche PIN. Noch ${left} ${left === 1 ? 'Versuch' : 'Versuche'} übrig.`);
    }
  }

  fillDummySlot(id: string): void {
    const secret = randomHex(24);
    const dummy: DuressRecord = { decoy_vault_id: secret.slice(0, 16), decoy_passphrase: secret, mode: 'decoy' };
    this.store.set(pinSlotTwoKey(id), this.sealStrong(dummyPassword(id, secret), JSON.stringify(dummy)));
  }

  setDuressPin(id: string, pin: string, mode: DuressMode, decoyVaultId: string, decoyPassphrase: string): void {
    if (!SIX_DIGITS.test(pin)) throw new Error('Die Tarn-PIN muss aus genau 6 Ziffern bestehen.');
    if (this.opensPinLock(id, pin)) throw new Error(DURESS_PIN_EQUALS_PIN);
    const record: DuressRecord = { decoy_vault_id: decoyVaultId, decoy_passphrase: decoyPassphrase, mode };
    this.store.set(pinSlotTwoKey(id), this.sealStrong(duressPassword(id, pin), JSON.stringify(record)));
    this.store.remove(legacyDuressKey(id));
  }

  removeDuressPin(id: string): void {
    if (id === '') return;
    this.store.remove(legacyDuressKey(id));
    if (this.hasPinLock(id)) this.fillDummySlot(id);
    else this.store.remove(pinSlotTwoKey(id));
  }

  /** The duress record when the PIN opens slot two (or the legacy record); never counts a failure. */
  tryDuressPin(id: string, pin: string): DuressRecord | null {
    const record = this.openDuressRecord(id, pin);
    if (record) this.store.remove(pinFailsKey(id));
    return record;
  }

  private openDuressRecord(id: string, pin: string): DuressRecord | null {
    const record = this.store.get(pinSlotTwoKey(id)) ?? this.store.get(legacyDuressKey(id));
    if (record === null) return null;
    let parsed: Partial<DuressRecord>;
    try {
      parsed = JSON.parse(this.cipher.decryptVaultJson(duressPassword(id, pin), record)) as Partial<DuressRecord>;
    } catch {
      return null;
    }
    if (!parsed.decoy_vault_id || !parsed.decoy_passphrase) return null;
    return {
      decoy_vault_id: parsed.decoy_vault_id,
      decoy_passphrase: parsed.decoy_passphrase,
      mode: parsed.mode === 'wipe' ? 'wipe' : 'decoy',
    };
  }

  /** Whether the PIN opens the short-PIN record; a miss is not counted. */
  private opensPinLock(id: string, pin: string): boolean {
    const record = this.store.get(pinLockKey(id));
    if (record === null) return false;
    try {
      this.openPinRecord(id, pin, record);
      return true;
    } catch {
      return false;
    }
  }

  hasLegacyDuressRecord(id: string): boolean {
    return id !== '' && this.store.get(legacyDuressKey(id)) !== null;
  }

  /** Every PIN record of a vault, as its deletion needs. */
  forgetVault(id: string): void {
    this.removePinLock(id);
    this.removeDuressPin(id);
  }

  private sealPinRecord(id: string, pin: string, passphrase: string): void {
    this.store.set(pinLockKey(id), this.sealStrong(pinPassword(id, pin, this.deviceSecret), passphrase));
  }

  /**
   * PIN record and slot two cost the same, so an unlock takes as long with a duress PIN as without.
   * With the host's device secret the PIN alone opens nothing and the strong set suffices.
   */
  private sealStrong(password: string, plaintext: string): string {
    if (this.deviceSecret !== null) return this.cipher.encryptVaultStrongJson(password, plaintext);
    return this.cipher.encryptVaultWithParamsJson(password, plaintext, BROWSER_PIN_KDF.memoryKib, BROWSER_PIN_KDF.iterations);
  }

  /** With a device secret, a record made before the host had one still opens once and is sealed anew with it. */
  private openPinRecord(id: string, pin: string, record: string): string {
    try {
      return this.cipher.decryptVaultJson(pinPassword(id, pin, this.deviceSecret), record);
    } catch (withSecret) {
      if (this.deviceSecret === null) throw withSecret;
      const passphrase = this.cipher.decryptVaultJson(pinPassword(id, pin, null), record);
      this.sealPinRecord(id, pin, passphrase);
      return passphrase;
    }
  }

  private failureCount(id: string): number {
    const count = Number(this.store.get(pinFailsKey(id)) ?? '0');
    return Number.isFinite(count) ? count : 0;
  }
}
