import type { VaultStore } from '../../storage/vault-store';
import type { Timers } from '../../relay/timers';
import type { Store } from '../state/store';
import type { AppState } from '../state/app-state';
import type { Platform } from '../platform/platform';
import { buildVaultContent } from '../state/vault-content';

/** When the open session's vault is written: coalesced requests, held batches, or at once. */
export class VaultSaver {
  private pending = false;
  /** Batches in progress that hold their saves back; the last one to end saves once. */
  private holds = 0;
  private held = false;

  constructor(
    private readonly state: Store<AppState>,
    private readonly deps: { vaults: VaultStore; timers: Timers; platform: Platform },
  ) {}

  /**
   * Requests a save. Requests until the next task are written once, with the state as it is then;
   * running as a task of its own lets the screen show a change before the key derivation of the
   * save blocks the thread.
   */
  saveVault(): void {
    if (this.holds > 0) {
      this.held = true;
      return;
    }
    if (this.pending) return;
    this.pending = true;
    this.deps.timers.setTimeout(() => {
      if (this.pending) this.saveNow();
    }, 0);
  }

  /**
   * Runs a batch (the items of one fetch) whose save requests are written once, when the batch
   * ends: every save derives the vault key anew, which would otherwise block the screen per item.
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

  /** Writes the vault at once (a pending coalesced request is fulfilled by it). */
  saveNow(): void {
    this.pending = false;
    this.held = false;
    const s = this.state.get();
    if (!s.client || !s.vaultRef || s.vaultPassphrase === '') return;
    try {
      const content = buildVaultContent(s.client.exportState(), s, this.deps.timers.now());
      this.deps.vaults.writeVault(s.vaultRef.id, s.vaultRef.label, s.vaultPassphrase, content);
    } catch (error) {
      this.deps.platform.log('Vault save error:', error);
    }
  }

  /** Drops a requested save (the vault is about to be deleted). */
  cancel(): void {
    this.pending = false;
  }
}
