import { Download, RefreshCw, X } from 'lucide-preact';
import { dismissUpdate, downloadLink } from '../../settings/update-check';
import { useSession } from './context';
import { useAppState } from './use-app-state';

const TEXTS = {
  start: { action: ' Laden', reload: ' Neu laden' },
  sidebar: { action: ' Update', reload: ' Neu' },
} as const;

/** The notice of a newer version, on the start screen or above the chat list, until "Ausblenden". */
export function UpdateBanner({ place }: { place: keyof typeof TEXTS }) {
  const session = useSession();
  const info = useAppState((s) => (s.updateDismissed ? null : s.updateInfo));
  if (!info) return null;
  const { endpoint } = session.deps;
  const texts = TEXTS[place];
  const link = endpoint.isNativeShell ? downloadLink(endpoint.linkOrigin(), info, endpoint.inDesktopHost) : null;
  return (
    <div class={`update-banner ${place}`} role="status">
      <div class="update-text">
        {place === 'start' ? (
          <>
            Update verfügbar: <strong class="accent">v{info.version}</strong>
            <p class="muted">{info.release_notes}</p>
          </>
        ) : (
          <>
            Update v{info.version} verfügbar
            <span class="one-line muted">{info.release_notes}</span>
          </>
        )}
      </div>
      {endpoint.isNativeShell ? (
        link !== null && (
          <a class="btn btn-primary" href={link} target="_blank" rel="noopener noreferrer">
            <Download size={14} />
            {texts.action}
          </a>
        )
      ) : (
        <button class="btn btn-primary" type="button" onClick={() => location.reload()}>
          <RefreshCw size={14} />
          {texts.reload}
        </button>
      )}
      <button class="icon-btn" type="button" title="Ausblenden" onClick={() => dismissUpdate(session.state)}>
        <X size={16} />
      </button>
    </div>
  );
}
