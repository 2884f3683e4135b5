import { errorText } from '../../storage/vault-cipher';
import type { Session } from './session';

/** The unlock form's submit: PIN (real or duress) or master password, then the session opens. */
export async function unlockVault(session: Session): Promise<void> {
  const { state } = session;
  const { vaults, pins } = session.deps;
  state.update({ formError: null });
  const { selectedVaultId: selected, useMasterPassword } = state.get();
  if (!selected) {
    state.update({ formError: 'Bitte wähle einen Tresor aus.' });
    return;
  }
  const pinMode = pins.hasPinLock(selected) && !useMasterPassword;
  state.update({ busy: true });
  try {
    await session.yieldToScreen();
    const { pinInput, passwordInput } = state.get();
    const pin = pinInput.trim();
    const duress = pinMode ? pins.tryDuressPin(selected, pin) : null;
    if (duress?.mode === 'wipe') vaults.deleteVault(selected);
    const vaultId = duress ? duress.decoy_vault_id : selected;
    const passphrase = duress ? duress.decoy_passphrase : pinMode ? pins.unlockWithPin(selected, pin) : passwordInput;
    const content = vaults.loadVault(vaultId, passphrase);
    // A decoy session shows neither PIN nor duress PIN as active.
    const real = duress === null;
    const duressFlag = (content as { duress_enabled?: unknown } | null)?.duress_enabled === true;
    await session.restoreSession({
      vaultId,
      passphrase,
      content,
      openedBy: pinMode ? 'pin' : 'password',
      pinActive: real && pins.hasPinLock(vaultId),
      duressActive: real && (duressFlag || pins.hasLegacyDuressRecord(vaultId)),
      realVaultWiped: duress?.mode === 'wipe',
    });
  } catch (error) {
    state.update({ formError: errorText(error) });
  } finally {
    state.update({ busy: false });
  }
}
