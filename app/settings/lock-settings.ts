import { errorText } from '../../storage/vault-cipher';
import type { DuressMode } from '../../storage/pin-lock';
import type { Session } from '../session/session';

export const PIN_NOT_STORED = 'Kurz-PIN nicht aktiviert: Sie konnte nicht gespeichert werden.';
export const DURESS_PIN_NOT_STORED = 'Tarn-PIN nicht aktiviert: Sie konnte nicht gespeichert werden.';

/**
 * Sets (or replaces) the short PIN of the open vault; returns whether it worked. Active only once
 * its records are on disk: a store that writes in the background may still refuse them.
 */
export async function activatePin(session: Session, input: string): Promise<boolean> {
  const { vaultRef, vaultPassphrase } = session.state.get();
  if (!vaultRef || vaultPassphrase === '') return false;
  try {
    session.deps.pins.setPinLock(vaultRef.id, input.trim(), vaultPassphrase);
  } catch (error) {
    session.shell.showToast(errorText(error));
    return false;
  }
  const stored = await reachedDisk(session);
  if (session.state.get().vaultRef !== vaultRef) return false;
  if (!stored) {
    session.shell.showToast(PIN_NOT_STORED);
    return false;
  }
  ensureCompanion(session);
  session.state.update({ pinActive: true });
  session.shell.showToast('Kurz-PIN aktiviert (Argon2id + XChaCha20, max. 5 Fehlversuche)');
  return true;
}

/** The content of a decoy vault: a fresh identity under the profile's name, nothing else. */
function decoyContent(session: Session, decoy: { exportState(): string }) {
  return {
    client_state_json: decoy.exportState(),
    messages_by_group: {},
    last_welcome_seq: 0,
    last_mailbox_seq: {},
    seen_seqs: [],
    theme: session.state.get().theme,
  };
}

/**
 * Gives the open vault its companion when it has none: a decoy-shaped vault under a passphrase
 * that is forgotten at once, which a duress PIN later replaces by the real decoy. Failures only
 * go to the log: the PIN works without it.
 */
export function ensureCompanion(session: Session): void {
  const { vaultRef, profile } = session.state.get();
  const { clients, cipher, vaults } = session.deps;
  if (!vaultRef || !profile || vaults.hasCompanion(vaultRef.id)) return;
  try {
    const dummy = clients.create(profile.display_name);
    try {
      vaults.writeCompanion(vaultRef.id, cipher.generateRecoveryKey(), decoyContent(session, dummy));
    } finally {
      dummy.release();
    }
  } catch (error) {
    console.warn('Vault save error:', errorText(error));
  }
}

export function deactivatePin(session: Session): void {
  const { vaultRef } = session.state.get();
  if (vaultRef) session.deps.pins.removePinLock(vaultRef.id);
  session.state.update({ pinActive: false });
  session.shell.showToast('Kurz-PIN entfernt – künftig wieder Master-Passwort nötig');
}

/** Whether every write so far is on disk; a refusal has shown its warning through the store's listener. */
async function reachedDisk(session: Session): Promise<boolean> {
  try {
    await session.deps.kv.flush();
    return true;
  } catch {
    return false;
  }
}

/** Creates a fresh decoy identity and vault and stores the duress PIN that opens it, active once on disk. */
export async function activateDuressPin(session: Session, input: string, mode: DuressMode): Promise<boolean> {
  const { vaultRef, profile, pinActive } = session.state.get();
  if (!vaultRef || !profile) return false;
  const pin = input.trim();
  if (!/^[0-9]{6}$/.test(pin)) {
    session.shell.showToast('Die Tarn-PIN muss aus genau 6 Ziffern bestehen.');
    return false;
  }
  if (!pinActive) {
    session.shell.showToast('Bitte aktiviere zuerst oben eine normale 6-stellige Kurz-PIN.');
    return false;
  }
  const { clients, cipher, vaults, pins } = session.deps;
  try {
    const decoy = clients.create(profile.display_name);
    try {
      const decoyPassphrase = cipher.generateRecoveryKey();
      // The decoy takes the companion's place: the index does not change when a duress PIN is set.
      // A refused duress PIN leaves it as a dummy nothing opens, like the one it replaced.
      const decoyId = vaults.writeCompanion(vaultRef.id, decoyPassphrase, decoyContent(session, decoy));
      pins.setDuressPin(vaultRef.id, pin, mode, decoyId, decoyPassphrase);
    } finally {
      decoy.release();
    }
  } catch (error) {
    session.shell.showToast(errorText(error));
    return false;
  }
  const stored = await reachedDisk(session);
  if (session.state.get().vaultRef !== vaultRef) return false;
  if (!stored) {
    // A duress PIN without its decoy would be a leftover; the decoy alone is just the companion.
    pins.removeDuressPin(vaultRef.id);
    session.state.update({ duressEnabled: false });
    session.saver.saveNow();
    session.shell.showToast(DURESS_PIN_NOT_STORED);
    return false;
  }
  session.state.update({ duressEnabled: true });
  session.saver.saveNow();
  session.shell.showToast(
    mode === 'wipe'
      ? 'Tarn-PIN aktiv (öffnet Köder-Tresor & vernichtet echten Tresor lautlos!)'
      : 'Tarn-PIN aktiv (öffnet unauffälligen Köder-Tresor, echter Tresor bleibt verborgen)',
  );
  return true;
}

export function deactivateDuressPin(session: Session): void {
  const { vaultRef } = session.state.get();
  if (vaultRef) session.deps.pins.removeDuressPin(vaultRef.id);
  session.state.update({ duressEnabled: false });
  session.saver.saveNow();
  session.shell.showToast('Tarn-PIN deaktiviert');
}
