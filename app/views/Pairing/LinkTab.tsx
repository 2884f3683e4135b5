import { useState } from 'preact/hooks';
import { ShieldCheck } from 'lucide-preact';
import { currentPageLocation, isNativeShell } from '../../../relay/endpoint';
import { HOST_PAIRING_SCHEME } from '../../pairing/codes';
import { useSession } from '../common/context';
import { LabeledInput } from '../common/LabeledInput';
import { QrCodeView } from '../common/Qr/QrCodeView';
import { QrScanner } from '../common/Qr/QrScanner';
import { useAppState } from '../common/use-app-state';
import { CodeCopyBox, coarsePointer } from './CodeCopyBox';
import { TabRow } from './TabRow';

type SubTab = 'scan' | 'show';

/** The name a device suggests for itself. */
function suggestedLabel(): string {
  if (coarsePointer()) return /iPhone|iPad|iPod/.test(globalThis.navigator?.userAgent ?? '') ? 'iPhone' : 'Android Handy';
  return isNativeShell(currentPageLocation()) ? 'Windows Desktop' : 'PC / Browser';
}

/** The start screen's "QR koppeln": this device becomes another device of an existing identity. */
export function LinkTab() {
  const session = useSession();
  const { pairing } = session;
  const view = useAppState((s) => s.pairing.start);
  const [sub, setSub] = useState<SubTab>(() => (coarsePointer() ? 'scan' : 'show'));
  const [label, setLabel] = useState(suggestedLabel);
  const [password, setPassword] = useState('');
  const cancel = (
    <button class="btn btn-block" type="button" onClick={() => pairing.cancelStart()}>
      Abbrechen
    </button>
  );
  if (view.code) {
    return (
      <div class="pairing-panel">
        <QrCodeView text={view.code} size={220} />
        <p class="pairing-status accent">
          <b>{view.status}</b>
        </p>
        <p class="hint">
          Öffne am bereits eingeloggten Gerät <b>💻 Gerät koppeln → QR-Code scannen</b> und scanne diesen Code.
        </p>
        <CodeCopyBox code={view.code} />
        {cancel}
      </div>
    );
  }
  if (view.status && view.busy) {
    return (
      <div class="pairing-panel">
        <ShieldCheck size={32} />
        <p class="pairing-status">{view.status}</p>
        <p class="hint">Bitte lass beide Geräte kurz geöffnet, bis alle Chats verschlüsselt übertragen wurden.</p>
        {cancel}
      </div>
    );
  }
  const choose = (next: SubTab) => {
    setSub(next);
    session.state.update({ formError: null });
  };
  return (
    <div class="form">
      <TabRow
        tabs={
          [
            ['scan', '📷 QR-Code scannen'],
            ['show', '📱 QR-Code anzeigen'],
          ] as const
        }
        value={sub}
        onChoose={choose}
      />
      <LabeledInput
        id="link-label"
        label="Name für dieses Gerät"
        value={label}
        placeholder={sub === 'scan' ? 'z. B. Android Handy oder iPhone' : 'z. B. Windows PC oder Laptop'}
        onValue={setLabel}
      />
      <LabeledInput
        id="link-password"
        type="password"
        label="Lokales Tresor-Passwort für dieses Gerät"
        value={password}
        placeholder="Mind. 10 Zeichen – schützt den Tresor auf diesem Gerät"
        autoComplete="new-password"
        onValue={setPassword}
      />
      {sub === 'scan' ? (
        <>
          <p class="hint">
            Öffne in deiner <b>Windows-App</b> oben links<b>💻 Gerät koppeln → QR-Code anzeigen</b> und scanne den Code hier mit dem Handy.
          </p>
          <QrScanner
            placeholder={`${HOST_PAIRING_SCHEME}...`}
            cameraLabel="QR-Code vom PC mit Kamera scannen"
            submitLabel="Mit PC über Code koppeln"
            busy={view.busy}
            onCode={(code) => void pairing.scanHostCode(code, label, password)}
          />
        </>
      ) : (
        <>
          <p class="hint">
            Zeigt hier einen QR-Code an, den du mit deinem bereits eingeloggten<b>Handy (💻 Gerät koppeln → QR-Code scannen)</b> abscannen
            kannst.
          </p>
          <button class="btn btn-primary" type="button" disabled={view.busy} onClick={() => void pairing.showDeviceCode(label, password)}>
            {view.busy ? 'Erzeuge QR-Code…' : 'QR-Code zum Koppeln anzeigen'}
          </button>
        </>
      )}
    </div>
  );
}
