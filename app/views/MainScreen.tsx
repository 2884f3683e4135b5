import { KeyRound, Lock, Moon, Sun } from 'lucide-preact';
import { useSession } from './context';
import { SettingsDialog } from './SettingsDialog';
import { useAppState } from './use-app-state';

/** The frame of an open session: identity chip, status and the session's buttons. */
export function MainScreen() {
  const session = useSession();
  const s = useAppState(session.state);
  const openSettings = () => session.state.update({ settingsOpen: true });
  const dark = s.theme === 'dark';
  return (
    <div class="main-screen">
      <aside class="sidebar">
        <header class="sidebar-header">
          <button class="identity-chip" type="button" title="Meine Identität & Privatsphäre" onClick={openSettings}>
            <span class="avatar">{initials(s.profile?.display_name ?? '')}</span>
            <span class="identity-text">
              <strong data-testid="display-name">{s.profile?.display_name}</strong>
              <span class="status-line">
                <span class={s.connected ? 'status-dot lit' : 'status-dot'} />
                {s.connected ? 'RAM-Only Blind-Relay' : 'Verbinde…'}
              </span>
            </span>
          </button>
          <div class="header-buttons">
            <button
              class="icon-btn"
              type="button"
              title={dark ? 'Hellmodus aktivieren' : 'Dunkelmodus aktivieren'}
              onClick={() => session.setTheme(dark ? 'light' : 'dark')}
            >
              {dark ? <Sun size={18} /> : <Moon size={18} />}
            </button>
            <button class="icon-btn" type="button" title="Meine Kontakt-ID, Profilbild, Privatsphäre & Backup" onClick={openSettings}>
              <KeyRound size={18} />
            </button>
            <button class="icon-btn" type="button" title="Tresor sofort sperren" onClick={() => session.lockSession()}>
              <Lock size={18} />
            </button>
          </div>
        </header>
      </aside>
      <section class="stage" />
      {s.settingsOpen && <SettingsDialog />}
    </div>
  );
}

/** Up to two initials of a display name. */
export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => [...word][0]!.toUpperCase())
    .join('');
}
