import type { VaultKeyHandle } from '../../crypto-core/js';
import type { KeyValueStore } from '../../storage/kv-store';
import { StoreWriteError } from '../../storage/kv-store';
import { VAULT_INDEX_KEY, legacyDuressKey, pinFailsKey, pinLockKey, pinSlotTwoKey, vaultRecordKey } from '../../storage/keys';
import type { VaultStore } from '../../storage/vault-store';
import type { Timers } from '../../relay/timers';
import type { Store } from '../state/store';
import type { AppState } from '../state/app-state';
import type { Platform } from '../platform/platform';
import { buildVaultContent } from '../state/vault-content';

/** Longest time a running fetch batch holds a requested save back. */
export const SAVE_HOLD_LIMIT_MS = 5_000;

const VAULT_RECORD_PREFIX = vaultRecordKey('');
const PIN_RECORD_PREFIXES = [pinLockKey(''), pinSlotTwoKey(''), pinFailsKey(''), legacyDuressKey('')];

export const PIN_NOT_SAVED =
  'Die Einstellung von Kurz-PIN oder Tarn-PIN konnte nicht gespeichert werden und gilt nach dem nächsten Start nicht. Bitte lege sie erneut fest.';
export const INDEX_NOT_SAVED =
  'Die Tresorliste konnte nicht gespeichert werden: Ein Tresor fehlt nach dem nächsten Start womöglich in der Auswahl. Lade eine Sicherung herunter.';

/** The warning for a refused record that is not a vault, by its key; null for records that need none. */
function unsavedSettingText(key: string): string | null {
  if (key === VAULT_INDEX_KEY) return INDEX_NOT_SAVED;
  return PIN_RECORD_PREFIXES.some((prefix) => key.startsWith(prefix)) ? PIN_NOT_SAVED : null;
}

/** When the open session's vault is written: coalesced requests, held batches, or at once. */
export class VaultSaver {
  private pending = false;
  /** Batches in progress that hold their saves back; the last one to end saves once. */
  private holds = 0;
  private held = false;
  private holdLimitRunning = false;
  /** The key saves are sealed with, for one vault and password; wiped when either changes or the session ends. */
  private kept: { vaultId: string; passphrase: string; key: VaultKeyHandle } | null = null;

  constructor(
    private readonly state: Store<AppState>,
    private readonly deps: { kv: KeyValueStore; vaults: VaultStore; timers: Timers; platform: Platform },
  ) {}

  /**
   * Requests a save. Requests until it runs are written once, with the state as it is then; it
   * runs after the next frame is drawn, so the screen shows a change before sealing and writing
   * the vault block the thread.
   */
  saveVault(): void {
    if (this.holds > 0) {
      this.held = true;
      this.startHoldLimit();
      return;
    }
    if (this.pending) return;
    this.pending = true;
    this.deps.timers.setTimeout(
      () =>
        this.deps.platform.afterNextPaint(() => {
          if (this.pending) this.saveNow();
        }),
      0,
    );
  }

  /**
   * Runs a batch (the items of one fetch) whose save requests are written once, when the batch
   * ends or when a request has waited for the hold limit: a batch that stalls must not keep
   * everything since its start unsaved.
   */
  async holdingSaves<T>(batch: () => Promise<T>): Promise<T> {
    this.holds++;
    try {
      return await batch();
    } finally {
      if (--this.holds === 0 && this.held) {
        this.held = false;
        this.saveVault();
      }
    }
  }

  private startHoldLimit(): void {
    if (this.holdLimitRunning) return;
    this.holdLimitRunning = true;
    this.deps.timers.setTimeout(() => {
      this.holdLimitRunning = false;
      if (this.held) this.saveNow();
    }, SAVE_HOLD_LIMIT_MS);
  }

  /** Writes the vault at once (a pending coalesced request is fulfilled by it); a refusal shows the warning. */
  saveNow(): void {
    try {
      this.write();
    } catch (error) {
      this.deps.platform.log('Vault save error:', error);
    }
  }

  /**
   * Writes the vault and waits until it is on disk; fails, with the warning shown, when it is not
   * (the refusal reaches the warning through the store's listener).
   */
  async saveDurably(): Promise<void> {
    this.write();
    await this.deps.kv.flush();
  }

  /** Shows a warning for every vault, PIN or vault-list record the store refuses later; returns the unsubscribe. */
  watchRefusals(): () => void {
    return this.deps.kv.watchRefusals((error) => {
      this.deps.platform.log('Vault save error:', error);
      this.refused(error);
      const setting = unsavedSettingText(error.key);
      if (setting !== null) this.state.update({ unsavedSetting: setting });
    });
  }

  /** The warning for a refused vault record, with that record to download. */
  private refused(error: StoreWriteError): void {
    if (!error.key.startsWith(VAULT_RECORD_PREFIX) || error.value === null) return;
    const vaultId = error.key.slice(VAULT_RECORD_PREFIX.length);
    this.state.update(({ vaultRef, vaultList }) => ({
      unsavedVault: {
        vaultId,
        label: vaultRef?.id === vaultId ? vaultRef.label : (vaultList.find((v) => v.id === vaultId)?.label ?? vaultId),
        record: error.value!,
      },
    }));
  }

  private write(): void {
    this.pending = false;
    this.held = false;
    const s = this.state.get();
    if (!s.client || !s.vaultRef || s.vaultPassphrase === '') return;
    const { id } = s.vaultRef;
    const content = buildVaultContent(s.client.exportState(), s, this.deps.timers.now());
    try {
      this.deps.vaults.writeVaultWithKey(id, s.vaultRef.label, this.keyFor(id, s.vaultPassphrase), content);
    } catch (error) {
      if (error instanceof StoreWriteError) this.refused(error);
      throw error;
    }
    // The warning ends once a later save of the same vault is on disk.
    void this.deps.kv.flush().then(
      () => this.state.update(({ unsavedVault }) => (unsavedVault?.vaultId === id ? { unsavedVault: null } : {})),
      () => undefined,
    );
  }

  /** Takes over the key an unlock derived from the vault's record. */
  adoptKey(vaultId: string, passphrase: string, key: VaultKeyHandle): void {
    this.forgetKey();
    this.kept = { vaultId, passphrase, key };
  }

  /** Wipes the kept key (the session ends). */
  forgetKey(): void {
    this.kept?.key.free();
    this.kept = null;
  }

  /** The kept key; a new vault or a changed password gets a new one, under a fresh salt. */
  private keyFor(vaultId: string, passphrase: string): VaultKeyHandle {
    if (this.kept?.vaultId === vaultId && this.kept.passphrase === passphrase) return this.kept.key;
    this.forgetKey();
    const key = this.deps.vaults.newVaultKey(passphrase);
    this.kept = { vaultId, passphrase, key };
    return key;
  }

  /** Writes a requested or held save now (the page is being hidden or left). */
  savePending(): void {
    if (this.pending || this.held) this.saveNow();
  }

  /** Drops a requested save (the vault is about to be deleted). */
  cancel(): void {
    this.pending = false;
  }
}
