import { BookOpen, Upload } from 'lucide-preact';
import type { StartMode } from '../../session/app-state';
import { importBackup } from '../../session/backup';
import { START_LINK_BANNER } from '../../session/start-links';
import { APP_NAME, APP_VERSION } from '../../version';
import { useSession } from '../context';
import { RelaySetting } from '../RelaySetting';
import { useAppState } from '../use-app-state';
import { CreateForm } from './CreateForm';
import { UnlockForm } from './UnlockForm';

const PAGES = [
  ['Downloads', '/download.html'],
  ['Datenschutz', '/datenschutz.html'],
  ['Impressum', '/impressum.html'],
] as const;

export function StartScreen() {
  const session = useSession();
  const s = useAppState(session.state);
  const origin = session.deps.endpoint.linkOrigin();
  const tabs: [StartMode, string, boolean][] = [
    ['unlock', `Entsperren (${s.vaultList.length})`, s.vaultList.length === 0],
    ['create', 'Neu', false],
    ['link', 'QR koppeln', false],
  ];
  return (
    <div class="screen-center">
      <main class="card start-card">
        <header class="start-header">
          <h1>{APP_NAME}</h1>
          <p class="muted">Zire-Knowledge-Messenger · Unsichtbare Gruppen · v{APP_VERSION}</p>
        </header>
        {s.pendingStartLink && <p class="banner">{START_LINK_BANNER[s.pendingStartLink.kind]}</p>}
        <nav class="tabs" role="tablist">
          {tabs.map(([mode, text, disabled]) => (
            <button
              key={mode}
              role="tab"
              type="button"
              class={s.startMode === mode ? 'tab active' : 'tab'}
              aria-selected={s.startMode === mode}
              disabled={disabled || s.busy}
              onClick={() => session.state.update({ startMode: mode, formError: null })}
            >
              {text}
            </button>
          ))}
        </nav>
        {s.formError && (
          <p class="form-error" role="alert">
            {s.formError}
          </p>
        )}
        {s.startMode === 'create' && <CreateForm />}
        {s.startMode === 'unlock' && <UnlockForm />}
        {s.startMode === 'link' && <p class="muted">Kopplung als neues Gerät per QR-Code.</p>}
        <RelaySetting buttonText="Testen" />
        <footer class="start-links">
          <a href={`${origin}/anleitung.html`} target="_blank" rel="noopener noreferrer">
            <BookOpen size={14} /> Anleitung & Hilfe
          </a>
          <label class="btn-link file-pick">
            <Upload size={14} /> Backup importieren
            <input
              type="file"
              accept=".json"
              hidden
              onChange={(e) => {
                const input = e.currentTarget;
                const file = input.files?.[0];
                input.value = '';
                if (file) void importBackup(session, file);
              }}
            />
          </label>
          {PAGES.map(([text, path]) => (
            <a key={path} href={`${origin}${path}`} target="_blank" rel="noopener noreferrer">
              {text}
            </a>
          ))}
        </footer>
      </main>
    </div>
  );
}
