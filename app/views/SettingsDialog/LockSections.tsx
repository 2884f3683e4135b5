import { useState } from 'preact/hooks';
import type { DuressMode } from '../../../storage/pin-lock';
import { activateDuressPin, activatePin, deactivateDuressPin, deactivatePin } from '../../settings/lock-settings';
import { useSession } from '../common/context';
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
          if (activatePin(session, pin)) setPin('');
        }}
      >
        <PinField
          id="settings-pin"
          value={pin}
          placeholder={pinActive ? 'Neue PIN (4–6 Ziffern)' : 'PIN festlegen (z. B. 1234)'}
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
          if (activateDuressPin(session, pin, mode)) setPin('');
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

export function PasswordSection() {
  const session = useSession();
  const [password, setPassword] = useState('');
  return (
    <section class="settings-section">
      <h3>Master-Passwort ändern</h3>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          void session.changePassword(password).then((changed) => changed && setPassword(''));
        }}
      >
        <input
          id="settings-new-password"
          type="password"
          autoComplete="new-password"
          placeholder="Neues Master-Passwort (mind. 6 Zeichen)"
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        <button class="btn btn-primary" type="submit" disabled={password === ''}>
          Neu verschlüsseln
        </button>
      </form>
    </section>
  );
}
