import { unlockVault } from '../../session/unlock';
import { useSession } from '../context';
import { PinField } from '../PinField';
import { useAppState } from '../use-app-state';
import { VaultSelector } from './VaultSelector';

export function UnlockForm() {
  const session = useSession();
  const s = useAppState(session.state);
  const { pins } = session.deps;
  const hasPin = pins.hasPinLock(s.selectedVaultId);
  const pinMode = hasPin && !s.useMasterPassword;
  const canSubmit = !s.busy && (pinMode ? s.pinInput.length >= 4 : s.passwordInput !== '');
  return (
    <form
      class="form"
      onSubmit={(e) => {
        e.preventDefault();
        if (canSubmit) void unlockVault(session);
      }}
    >
      <VaultSelector />
      {pinMode ? (
        <div class="field">
          <label for="unlock-pin">
            Kurz-PIN (4–6 Ziffern) <span class="muted">Noch {pins.remainingPinAttempts(s.selectedVaultId)} Versuche</span>
          </label>
          <PinField id="unlock-pin" class="pin-input" placeholder="••••" value={s.pinInput} autoFocus onChange={(digits) => session.state.update({ pinInput: digits })} />
          <button class="btn-link" type="button" onClick={() => session.state.update({ useMasterPassword: true, formError: null })}>
            Stattdessen mit Master-Passwort entsperren →
          </button>
        </div>
      ) : (
        <div class="field">
          <label for="unlock-password">Tresor-Passwort (Argon2id)</label>
          <input
            id="unlock-password"
            type="password"
            placeholder="Dein geheimes Passwort"
            autoComplete="current-password"
            value={s.passwordInput}
            autoFocus
            onInput={(e) => session.state.update({ passwordInput: e.currentTarget.value })}
          />
          {hasPin && (
            <button class="btn-link" type="button" onClick={() => session.state.update({ useMasterPassword: false, formError: null })}>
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
