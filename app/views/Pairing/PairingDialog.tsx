import { useEffect, useState } from 'preact/hooks';
import { openDialog } from '../../state/screen-actions';
import { DEVICE_LINK_SCHEME } from '../../pairing/codes';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';
import { QrCodeView } from '../common/Qr/QrCodeView';
import { QrScanner } from '../common/Qr/QrScanner';
import { useAppState } from '../common/use-app-state';
import { CodeCopyBox, coarsePointer } from './CodeCopyBox';
import { TabRow } from './TabRow';

type Tab = 'show' | 'scan';

/** The primary's side: a host code for a phone to scan, or a scanner for a new device's code. */
export function PairingDialog() {
  const session = useSession();
  const [tab, setTab] = useState<Tab>(() => (coarsePointer() ? 'scan' : 'show'));
  const [error, setError] = useState<string | null>(null);
  const host = useAppState((s) => s.pairing.host);
  const close = () => openDialog(session.state, null);
  // The host code waits only while its tab is shown.
  useEffect(() => {
    if (tab !== 'show') return;
    session.pairing.showHostCode();
    return () => session.pairing.stopHostCode();
  }, [tab]);
  const choose = (next: Tab) => {
    setTab(next);
    setError(null);
  };
  return (
    <Dialog title=" Neues Gerät koppeln (QR-Code)" onClose={close}>
      <TabRow
        tabs={
          [
            ['show', 'QR-Code anzeigen'],
            ['scan', 'QR-Code scannen'],
          ] as const
        }
        value={tab}
        onChoose={choose}
      />
      {tab === 'show' ? (
        <div class="pairing-panel">
          <p class="hint">
            Ideal, um dein <b>Handy mit diesem PC</b> zu koppeln: Öffne auf dem neuen Handy die App → Reiter <b>„QR koppeln“</b> →{' '}
            <b>„QR-Code scannen“</b> und scanne diesen Code.
          </p>
          {host.code ? (
            <>
              <QrCodeView text={host.code} size={220} />
              <p class="pairing-status">{host.status ?? 'Warte auf Scan vom neuen Gerät…'}</p>
              <CodeCopyBox code={host.code} />
            </>
          ) : (
            <p class="muted">Erzeuge verschlüsselten Einmal-QR-Code…</p>
          )}
        </div>
      ) : (
        <div class="pairing-panel">
          <p class="hint">
            Ideal, um einen <b>neuen PC mit diesem Handy</b> zu koppeln: Öffne am PC die App → Reiter <b>„QR koppeln“</b> →{' '}
            <b>„QR-Code anzeigen“</b> und scanne ihn hier.
          </p>
          <QrScanner
            placeholder={`${DEVICE_LINK_SCHEME}...`}
            cameraLabel="QR-Code vom Zweitgerät scannen"
            submitLabel="Gerät über Code koppeln"
            busy={host.busy}
            error={error}
            onCode={(code) => void session.pairing.linkFromCode(code).then(setError)}
          />
        </div>
      )}
    </Dialog>
  );
}
