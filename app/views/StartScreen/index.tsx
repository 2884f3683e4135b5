import { BookOpen, Upload } from 'lucide-preact';
import type { StartMode } from '../../state/app-state';
import { importBackup } from '../../settings/backup';
import { chooseStartMode } from '../../state/screen-actions';
import { BROKEN_GUEST_LINK, START_LINK_BANNER } from '../../state/start-links';
import { APP_NAME, APP_VERSION } from '../../version';
import { useSession } from '../common/context';
import { FilePickButton } from '../common/FilePickButton';
import { UpdateBanner } from '../common/UpdateBanner';
import { RelaySetting } from '../common/RelaySetting';
import { useAppState } from '../common/use-app-state';
import { CreateForm } from './CreateForm';
import { UnlockForm } from './UnlockForm';
import { LinkTab } from '../Pairing/LinkTab';

const PAGES = [
  ['Downloads', '/download.html'],
  ['Datenschutz', '/datenschutz.html'],
  ['Impressum', '/impressum.html'],
] as const;

export function StartScreen() {
  const session = useSession();
  const s = useAppState((s) => ({
    vaultCount: s.vaultList.length,
    startLink: s.pendingStartLink?.kind,
    guestLinkBroken: s.guestLinkBroken,
    startMode: s.startMode,
    busy: s.busy,
    formError: s.formError,
    // The links' origin is the saved relay address; every save of it sets the relay status.
    relayStatus: s.relayStatus,
  }));
  const origin = session.deps.endpoint.linkOrigin();
  const tabs: [StartMode, string, boolean][] = [
    ['unlock', `Entsperren (${s.vaultCount})`, s.vaultCount === 0],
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
        <UpdateBanner place="start" />
        {s.startLink && <p class="banner">{START_LINK_BANNER[s.startLink]}</p>}
        {s.guestLinkBroken && (
          <p class="banner danger" role="alert">
            {BROKEN_GUEST_LINK}
          </p>
        )}
        <nav class="tabs" role="tablist">
          {tabs.map(([mode, text, disabled]) => (
            <button
              key={mode}
              role="tab"
              type="button"
              class={s.startMode === mode ? 'tab active' : 'tab'}
              aria-selected={s.startMode === mode}
              disabled={disabled || s.busy}
              onClick={() => {
                // Leaving the pairing tab ends a running pairing wait.
                if (mode !== 'link') session.pairing.cancelStart();
                chooseStartMode(session.state, mode);
              }}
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
        {s.startMode === 'link' && <LinkTab />}
        <RelaySetting buttonText="Testen" />
        <footer class="start-links">
          <a href={`${origin}/anleitung.html`} target="_blank" rel="noopener noreferrer">
            <BookOpen size={14} /> Anleitung & Hilfe
          </a>
          <FilePickButton class="btn-link" accept=".json" onFile={(file) => void importBackup(session, file)}>
            <Upload size={14} /> Backup importieren
          </FilePickButton>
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
