import { Laptop, RefreshCw } from 'lucide-preact';
import { shortId } from '../../messaging/ids';
import { startCatchUp } from '../../pairing/history-sync';
import { unlinkDevice } from '../../pairing/linked-devices';
import { openDialog } from '../../state/screen-actions';
import { useSession } from '../common/context';
import { useAppState } from '../common/use-app-state';

/** The user's other devices, each with its way out, and the manual catch-up. */
export function LinkedDevicesSection() {
  const session = useSession();
  const devices = useAppState((s) => s.linkedDevices);
  return (
    <section class="settings-section">
      <h3>
        {' '}
        Verknüpfte Geräte ({devices.length}){' '}
        <button class="btn" type="button" onClick={() => openDialog(session.state, 'pairing')}>
          <Laptop size={14} /> Gerät per QR koppeln
        </button>
      </h3>
      {devices.length === 0 ? (
        <p class="hint">Noch kein Zweitgerät gekoppelt. Scanne den QR-Code auf deinem PC, um überall gleichzeitig zu chatten!</p>
      ) : (
        <>
          <ul class="linked-devices">
            {devices.map((d) => (
              <li key={d.inbox_id} class="row">
                <span>
                  {d.device_label} <span class="muted">ID: {shortId(d.inbox_id)}</span>
                </span>
                <button
                  class="btn btn-danger"
                  type="button"
                  title="Gerät sofort aus allen Chats & Gruppen kryptografisch aussperren"
                  onClick={() => void unlinkDevice(session.groups, d.inbox_id, d.device_label)}
                >
                  Trennen
                </button>
              </li>
            ))}
          </ul>
          <button class="btn" type="button" onClick={() => void startCatchUp(session.messenger)}>
            <RefreshCw size={14} /> Aufhol-Sync jetzt starten (verpasste Nachrichten nachladen)
          </button>
        </>
      )}
    </section>
  );
}
