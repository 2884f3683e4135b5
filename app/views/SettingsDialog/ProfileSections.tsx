import { Check, Copy, ImagePlus } from 'lucide-preact';
import { coreErrorText } from '../../../crypto-core/js';
import { contactLink } from '../../messaging/contacts';
import { setProfilePicture } from '../../messaging/outgoing';
import { squarePicture } from '../../platform/square-picture';
import { OwnAvatar } from '../common/Avatar';
import { FilePickButton } from '../common/FilePickButton';
import { SafetyNumber } from '../common/Mosaic';
import { useSession } from '../common/context';
import { QrCodeView } from '../common/Qr/QrCodeView';
import { useAppState } from '../common/use-app-state';

const CONTACT_QR_PX = 164;

/** "Eigenes Profilbild": pick (reduced to a square JPEG) or remove the own picture. */
export function ProfilePictureSection() {
  const session = useSession();
  const hasPicture = useAppState((s) => Boolean(s.myAvatarDataUrl));
  const pick = async (file: File) => {
    try {
      await setProfilePicture(session.messenger, await squarePicture(file));
    } catch (error) {
      session.shell.showToast(`Profilbild fehlgeschlagen: ${coreErrorText(error)}`);
    }
  };
  return (
    <section class="settings-section">
      <h3>Eigenes Profilbild (128×128 px, EXIF-frei, 100 % E2EE)</h3>
      <div class="row">
        <OwnAvatar size={48} />
        <FilePickButton class="btn" accept="image/*" onFile={(file) => void pick(file)}>
          <ImagePlus size={16} /> Bild wählen
        </FilePickButton>
        {hasPicture && (
          <button class="btn" type="button" onClick={() => void setProfilePicture(session.messenger, null)}>
            Entfernen
          </button>
        )}
      </div>
    </section>
  );
}

/** The own personal safety number beside its mosaic. */
export function SafetyNumberSection() {
  const fingerprint = useAppState((s) => s.profile?.safety_fingerprint ?? '');
  return (
    <section class="settings-section">
      <h3>Deine 60-stellige Ed25519-Sicherheitsnummer & Mosaik</h3>
      <SafetyNumber value={fingerprint} testId="own-safety-number" />
    </section>
  );
}

/** The own inbox id and contact link, to copy or to show as a QR code. */
export function ContactSection() {
  const session = useSession();
  // The link's origin is the saved relay address; every save of it sets the relay status.
  const s = useAppState((s) => ({ inboxId: s.profile?.inbox_id ?? '', copiedKey: s.copiedKey, relayStatus: s.relayStatus }));
  const { inboxId } = s;
  const link = contactLink(session.deps.endpoint.linkOrigin(), inboxId);
  return (
    <section class="settings-section">
      <h3>Deine anonyme Kontakt-ID & Kontakt-QR-Code</h3>
      <div class="copy-box">
        <code data-testid="own-inbox-id">{inboxId}</code>
        <button
          class="icon-btn"
          type="button"
          title="Kontakt-ID kopieren"
          onClick={() => void session.shell.copyToClipboard(inboxId, 'inbox')}
        >
          {s.copiedKey === 'inbox' ? <Check size={16} /> : <Copy size={16} />}
        </button>
      </div>
      <button class="btn" type="button" onClick={() => void session.shell.copyToClipboard(link, 'contact-link')}>
        {s.copiedKey === 'contact-link' ? <Check size={16} /> : <Copy size={16} />} Zire-Knowledge Kontakt-Link (#Fragment) kopieren
      </button>
      <QrCodeView text={link} size={CONTACT_QR_PX} />
      <p class="hint">
        Bei persönlichem Treffen einfach mit <strong>„1-zu-1 → QR scannen“</strong> abfotografieren
      </p>
    </section>
  );
}
