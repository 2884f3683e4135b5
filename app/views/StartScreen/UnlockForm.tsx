import { chooseMasterPassword, editStartForm } from '../../state/screen-actions';
import { unlockVault } from '../../session/unlock';
import { useSession } from '../common/context';
import { PinField } from '../common/PinField';
import { useAppState } from '../common/use-app-state';
import { useFocusOnMount } from '../common/use-focus-on-mount';
import { VaultSelector } from './VaultSelector';

export function UnlockForm() {
  const session = useSession();
  const s = useAppState((s) => ({
    selectedVaultId: s.selectedVaultId,
    useMasterPassword: s.useMasterPassword,
    pinInput: s.pinInput,
    passwordInput: s.passwordInput,
    busy: s.busy,
  }));
  const { pins } = session.deps;
  const hasPin = pins.hasPinLock(s.selectedVaultId);
  const pinMode = hasPin && !s.useMasterPassword;
  const canSubmit = !s.busy && (pinMode ? s.pinInput.length >= 4 : s.passwordInput !== '');
  const passwordField = useFocusOnMount<HTMLInputElement>(!pinMode);
  return (
    <form
      class="form"
      onSubmit={(e) => {
        e.preventDefault();
        if (canSubmit) {
          void unlockVault(session, {
            vaultId: s.selectedVaultId,
            useMasterPassword: s.useMasterPassword,
            pin: s.pinInput,
            password: s.passwordInput,
          });
        }
      }}
    >
      <VaultSelector />
      {pinMode ? (
        <div class="field">
          <label for="unlock-pin">
            Kurz-PIN (4–6 Ziffern) <span class="muted">Noch {pins.remainingPinAttempts(s.selectedVaultId)} Versuche</span>
          </label>
          <PinField
            id="unlock-pin"
            class="pin-input"
            placeholder="••••••"
            value={s.pinInput}
            autoFocus
            onChange={(pinInput) => editStartForm(session.state, { pinInput })}
          />
          <button class="btn-link" type="button" onClick={() => chooseMasterPassword(session.state, true)}>
            Stattdessen mit Master-Passwort entsperren →
          </button>
        </div>
      ) : (
        <div class="field">
          <label for="unlock-password">Tresor-Passwort (Argon2id)</label>
          <input
            ref={passwordField}
            id="unlock-password"
            type="password"
            placeholder="Dein geheimes Passwort"
            autoComplete="current-password"
            value={s.passwordInput}
            onInput={(e) => editStartForm(session.state, { passwordInput: e.currentTarget.value })}
          />
          {hasPin && (
            <button class="btn-link" type="button" onClick={() => chooseMasterPassword(session.state, false)}>
              ← Zurück zur Kurz-PIN
            </button>
          )}
        </div>
      )}
      <button class="btn btn-primary" type="submit" disabled={!canSubmit}>
        {s.busy ? 'Argon2id entschlüsselt…' : 'Tresor entsperren'}
      </button>
    </form>
  );
}
