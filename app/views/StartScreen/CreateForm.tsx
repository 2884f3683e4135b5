import { PASSWORD_HINT } from '../../settings/storage-protection';
import { editStartForm } from '../../state/screen-actions';
import { useSession } from '../common/context';
import { LabeledInput } from '../common/LabeledInput';
import { useAppState } from '../common/use-app-state';

export function CreateForm() {
  const session = useSession();
  const s = useAppState((s) => ({
    nameInput: s.nameInput,
    passwordInput: s.passwordInput,
    recoveryKeyHint: s.recoveryKeyHint,
    busy: s.busy,
  }));
  return (
    <form
      class="form"
      onSubmit={(e) => {
        e.preventDefault();
        void session.createIdentity(s.nameInput, s.passwordInput);
      }}
    >
      <LabeledInput
        id="create-name"
        label="Anzeigename (bleibt für den Server unsichtbar)"
        value={s.nameInput}
        placeholder="z. B. Alice oder Max"
        onValue={(nameInput) => editStartForm(session.state, { nameInput })}
      />
      <LabeledInput
        id="create-password"
        type="password"
        label="Tresor-Passwort (verschlüsselt deine privaten Schlüssel lokal)"
        value={s.passwordInput}
        placeholder="Mind. 10 Zeichen – wird niemals übertragen"
        autoComplete="new-password"
        onValue={(passwordInput) => editStartForm(session.state, { passwordInput })}
      />
      <p class="hint">{PASSWORD_HINT}</p>
      <div class="field">
        <span class="label">Optionaler 256-Bit Recovery-Key (zur eigenen Aufbewahrung):</span>
        <code class="recovery-key">{s.recoveryKeyHint}</code>
      </div>
      <button class="btn btn-primary" type="submit" disabled={s.busy}>
        {s.busy ? 'Ed25519 + Argon2id wird erzeugt…' : 'Zire-Knowledge-Identität erstellen'}
      </button>
    </form>
  );
}
