import { flipSwitch, toggleNotifications } from '../../settings/preferences';
import { useSession } from '../common/context';
import { useAppState } from '../common/use-app-state';

function SwitchRow({
  label,
  on,
  onText = 'An',
  offText = 'Aus',
  onClick,
  warning = false,
}: {
  label: string;
  on: boolean;
  onText?: string;
  offText?: string;
  onClick: () => void;
  warning?: boolean;
}) {
  return (
    <div class="setting-row">
      <span>{label}</span>
      <button
        class="btn"
        type="button"
        aria-pressed={on}
        style={on ? { color: warning ? 'var(--warning)' : 'var(--success)' } : undefined}
        onClick={onClick}
      >
        {on ? onText : offText}
      </button>
    </div>
  );
}

/** "Privatsphäre & Benachrichtigungen": tone, notifications, receipts, typing, theme, cover traffic. */
export function PrivacySection() {
  const session = useSession();
  const s = useAppState((s) => ({
    soundEnabled: s.soundEnabled,
    notificationsEnabled: s.notificationsEnabled,
    readReceiptsEnabled: s.readReceiptsEnabled,
    typingIndicatorsEnabled: s.typingIndicatorsEnabled,
    theme: s.theme,
    autoCoverTraffic: s.autoCoverTraffic,
  }));
  return (
    <section class="settings-section">
      <h3>Privatsphäre & Benachrichtigungen (lokal im Tresor)</h3>
      <SwitchRow label=" Diskreter Nachrichten-Ton" on={s.soundEnabled} onClick={() => flipSwitch(session, 'soundEnabled')} />
      <SwitchRow
        label=" Zire-Knowledge Push (ohne Klartext)"
        on={s.notificationsEnabled}
        onClick={() => void toggleNotifications(session)}
      />
      <SwitchRow
        label=" Lesebestätigungen (✓✓, E2EE)"
        on={s.readReceiptsEnabled}
        onClick={() => flipSwitch(session, 'readReceiptsEnabled')}
      />
      <SwitchRow
        label=" „schreibt…“-Anzeige (E2EE)"
        on={s.typingIndicatorsEnabled}
        onClick={() => flipSwitch(session, 'typingIndicatorsEnabled')}
      />
      <div class="setting-row">
        <span> Design-Modus (Hell / Dunkel)</span>
        <button class="btn" type="button" onClick={() => session.shell.setTheme(s.theme === 'dark' ? 'light' : 'dark')}>
          {s.theme === 'dark' ? 'Dunkel' : 'Hell'}
        </button>
      </div>
      <SwitchRow
        label=" Auto Cover-Traffic (25–45s Dummies)"
        on={s.autoCoverTraffic}
        onText="Aktiv"
        warning
        onClick={() => flipSwitch(session, 'autoCoverTraffic')}
      />
    </section>
  );
}
