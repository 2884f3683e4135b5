import { errorText } from '../../storage/vault-cipher';
import type { Session } from './session';
import { ensureCompanion } from '../settings/lock-settings';

export const OPEN_ELSEWHERE = 'Dieser Tresor ist bereits in einem anderen Fenster geöffnet.';

/** What the unlock form submits. */
export interface UnlockInput {
  vaultId: string;
  /** The master password even though the vault has a PIN. */
  useMasterPassword: boolean;
  pin: string;
  password: string;
}

/** The unlock form's submit: PIN (real or duress) or master password, then the session opens. */
export async function unlockVault(session: Session, input: UnlockInput): Promise<void> {
  const { state } = session;
  const { vaults, pins } = session.deps;
  state.update({ formError: null });
  const { vaultId: selected, useMasterPassword } = input;
  if (!selected) {
    state.update({ formError: 'Bitte wähle einen Tresor aus.' });
    return;
  }
  const pinMode = pins.hasPinLock(selected) && !useMasterPassword;
  state.update({ busy: true });
  try {
    await session.yieldToScreen();
    if (!(await session.claimVault(selected))) throw new Error(OPEN_ELSEWHERE);
    const pin = input.pin.trim();
    const duress = pinMode ? pins.tryDuressPin(selected, pin) : null;
    // The decoy keeps (or, for one made before companions, gets) an entry like its vault's: hidden
    // beside it, shown in its place once it is wiped; never a second vault of the same name.
    if (duress) vaults.adoptDecoy(selected, duress.decoy_vault_id, duress.mode === 'wipe');
    // Gone from the list at once: the decoy may still fail to open.
    if (duress?.mode === 'wipe') wipeVault(session, selected);
    const vaultId = duress ? duress.decoy_vault_id : selected;
    const passphrase = duress ? duress.decoy_passphrase : pinMode ? pins.unlockWithPin(selected, pin) : input.password;
    const { content, key } = vaults.openVault(vaultId, passphrase);
    // A decoy session shows neither PIN nor duress PIN as active.
    const real = duress === null;
    const duressFlag = (content as { duress_enabled?: unknown } | null)?.duress_enabled === true;
    await session.restoreSession({
      vaultId,
      passphrase,
      content,
      key,
      openedBy: pinMode ? 'pin' : 'password',
      pinActive: real && pins.hasPinLock(vaultId),
      duressActive: real && (duressFlag || pins.hasLegacyDuressRecord(vaultId)),
      realVaultWiped: duress?.mode === 'wipe',
    });
    // Vaults that had a PIN before companions existed get theirs now.
    if (real && pins.hasPinLock(vaultId)) ensureCompanion(session);
  } catch (error) {
    if (!state.get().profile) {
      session.saver.forgetKey();
      session.releaseClaim();
    }
    state.update({ formError: errorText(error) });
  } finally {
    state.update({ busy: false });
  }
}

/** Deletes a vault and then destroys the storage key, so the engine's leftovers of it cannot be opened. */
export function wipeVault(session: Session, vaultId: string): void {
  deleteVault(session, vaultId);
  void session.deps.kv.destroyStorageKey().catch((error: unknown) => console.warn('Storage key rotation error:', errorText(error)));
}

/** Deletes a vault from the unlock form; the first vault left is selected, else the create form shows. */
export function deleteVault(session: Session, vaultId: string): void {
  session.deps.vaults.deleteVault(vaultId);
  session.refreshVaultList();
  const first = session.state.get().vaultList[0];
  session.state.update({
    selectedVaultId: first?.id ?? '',
    pinInput: '',
    useMasterPassword: false,
    ...(first ? {} : { startMode: 'create' as const }),
  });
}
