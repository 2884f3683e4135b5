import { useState } from 'preact/hooks';
import type { DuressMode } from '../../../storage/pin-lock';
import { activateDuressPin, activatePin, deactivateDuressPin, deactivatePin } from '../../settings/lock-settings';
import { useSession } from '../common/context';
import { pinProtectionText } from '../../settings/storage-protection';
import { PinField } from '../common/PinField';
import { useAppState } from '../common/use-app-state';

export function PinSection() {
  const session = useSession();
  const pinActive = useAppState((s) => s.pinActive);
  const [pin, setPin] = useState('');
  return (
    <section class="settings-section">
      <h3>
        Schnellentsperrung per Kurz-PIN (4–6 Ziffern){' '}
        {pinActive ? <span style={{ color: 'var(--success)' }}>● Aktiv (max. 5 Versuche)</span> : <span class="muted">Aus</span>}
      </h3>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          void activatePin(session, pin).then((done) => {
            if (done) setPin('');
          });
        }}
      >
        <PinField
          id="settings-pin"
          value={pin}
          placeholder={pinActive ? 'Neue PIN (6 Ziffern)' : 'PIN festlegen (6 Ziffern, z. B. 482913)'}
          onChange={setPin}
        />
        <button class="btn btn-primary" type="submit" disabled={pin.length < 4}>
          {pinActive ? 'Ändern' : 'Aktivieren'}
        </button>
        {pinActive && (
          <button class="btn btn-danger" type="button" onClick={() => deactivatePin(session)}>
            Aus
          </button>
        )}
      </form>
      <p class="hint">
        Verschlüsselt dein Master-Passwort lokal per Argon2id + XChaCha20. Nach 5 Fehlversuchen wird die PIN automatisch gelöscht.
      </p>
      {pinProtectionText(session.deps.kv) && <p class="hint">{pinProtectionText(session.deps.kv)}</p>}
    </section>
  );
}

const MODES: [DuressMode, string][] = [
  ['decoy', 'Köder-Tresor öffnen (echter bleibt verborgen)'],
  ['wipe', 'Köder öffnen + echten Tresor vernichten'],
];

export function DuressSection() {
  const session = useSession();
  const duressEnabled = useAppState((s) => s.duressEnabled);
  const [pin, setPin] = useState('');
  const [mode, setMode] = useState<DuressMode>('decoy');
  return (
    <section class="settings-section">
      <h3>
        🎭 Tarn-PIN / Köder-Tresor (Plausible Deniability){' '}
        {duressEnabled ? <span style={{ color: 'var(--warning)' }}>● Aktiv</span> : <span class="muted">Aus</span>}
      </h3>
      <div class="row">
        {MODES.map(([value, text]) => (
          <button
            key={value}
            type="button"
            class={mode === value ? 'btn mode active' : 'btn mode'}
            aria-pressed={mode === value}
            onClick={() => setMode(value)}
          >
            {text}
          </button>
        ))}
      </div>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          void activateDuressPin(session, pin, mode).then((done) => {
            if (done) setPin('');
          });
        }}
      >
        <PinField id="settings-duress" value={pin} placeholder="Andere 4–6 Ziffern (z. B. 9999)" onChange={setPin} />
        <button class="btn btn-primary" type="submit" disabled={pin.length < 4}>
          {duressEnabled ? 'Ändern' : 'Setzen'}
        </button>
        {duressEnabled && (
          <button class="btn btn-danger" type="button" onClick={() => deactivateDuressPin(session)}>
            Aus
          </button>
        )}
      </form>
      <p class="hint">Wird am Sperrbildschirm die Tarn-PIN eingegeben, öffnet sich ein völlig unauffälliger leerer Köder-Tresor.</p>
    </section>
  );
}

const PASSWORD_FIELDS = [
  ['current', 'settings-current-password', 'current-password', 'Aktuelles Master-Passwort'],
  ['next', 'settings-new-password', 'new-password', 'Neues Master-Passwort (mind. 10 Zeichen)'],
  ['repeated', 'settings-repeat-password', 'new-password', 'Neues Master-Passwort wiederholen'],
] as const;

type PasswordForm = Record<(typeof PASSWORD_FIELDS)[number][0], string>;
const EMPTY_PASSWORD_FORM: PasswordForm = { current: '', next: '', repeated: '' };

export function PasswordSection() {
  const session = useSession();
  const [form, setForm] = useState(EMPTY_PASSWORD_FORM);
  return (
    <section class="settings-section">
      <h3>Master-Passwort ändern</h3>
      <form
        class="form"
        onSubmit={(e) => {
          e.preventDefault();
          void session.changePassword(form.current, form.next, form.repeated).then((changed) => changed && setForm(EMPTY_PASSWORD_FORM));
        }}
      >
        {PASSWORD_FIELDS.map(([key, id, autoComplete, label]) => (
          <input
            key={key}
            id={id}
            type="password"
            autoComplete={autoComplete}
            aria-label={label}
            placeholder={label}
            value={form[key]}
            onInput={(e) => {
              const value = e.currentTarget.value;
              setForm((f) => ({ ...f, [key]: value }));
            }}
          />
        ))}
        <button class="btn btn-primary" type="submit" disabled={form.current === '' || form.next === '' || form.repeated === ''}>
          Neu verschlüsseln
        </button>
      </form>
    </section>
  );
}
