import { storageProtectionText } from '../../settings/storage-protection';
import { Download, ShieldBan } from 'lucide-preact';
import { exportBackup } from '../../settings/backup';
import { askWipeConfirmation, closeSettings } from '../../state/screen-actions';
import { APP_NAME, APP_VERSION } from '../../version';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';
import { RelaySetting } from '../common/RelaySetting';
import { setAutoLock } from '../../settings/preferences';
import { useAppState } from '../common/use-app-state';
import { DuressSection, PasswordSection, PinSection } from './LockSections';
import { PrivacySection } from './PrivacySection';
import { ContactSection, ProfilePictureSection, SafetyNumberSection } from './ProfileSections';
import { InboxRefusedNotice } from '../common/InboxRefusedNotice';
import { LinkedDevicesSection } from '../Pairing/LinkedDevicesSection';

const AUTO_LOCK_CHOICES: [number, string][] = [
  [0, 'Aus'],
  [5, '5 Min.'],
  [15, '15 Min.'],
];

/** The identity and privacy dialog (the sections of the session, lock, relay and backup so far). */
export function SettingsDialog() {
  const session = useSession();
  const s = useAppState((s) => ({
    autoLockMins: s.autoLockMins,
    keyPackageCount: s.keyPackageCount,
    contactCount: s.contacts.length,
    wipeConfirm: s.wipeConfirm,
  }));
  const close = () => closeSettings(session.state);
  return (
    <Dialog title="Identität & Privatsphäre-Zentrale" onClose={close}>
      <ProfilePictureSection />
      <ContactSection />
      <SafetyNumberSection />
      <LinkedDevicesSection />
      <PrivacySection />

      <section class="settings-section">
        <h3>Tresor Auto-Lock bei Inaktivität</h3>
        <div class="row">
          {AUTO_LOCK_CHOICES.map(([mins, text]) => (
            <button
              key={mins}
              type="button"
              class="btn"
              aria-pressed={s.autoLockMins === mins}
              style={s.autoLockMins === mins ? { color: 'var(--accent)', borderColor: 'var(--accent)' } : undefined}
              onClick={() => setAutoLock(session, mins)}
            >
              {text}
            </button>
          ))}
        </div>
      </section>

      <PinSection />
      <DuressSection />
      <PasswordSection />

      <section class="settings-section">
        <RelaySetting buttonText="Speichern & Testen" />
        <InboxRefusedNotice />
      </section>

      <section class="settings-section">
        <h3>RAM-Only Blind-Relay & Version</h3>
        <p class="muted" data-testid="version-line">
          {APP_NAME} v{APP_VERSION} · {s.keyPackageCount} Einmal-Schlüsselpakete · {s.contactCount} Kontakte · 24h RAM-TTL
        </p>
      </section>

      <section class="settings-section row">
        <button class="btn" type="button" onClick={() => exportBackup(session)}>
          <Download size={16} /> Backup (.json)
        </button>
        <button
          class="btn btn-danger"
          type="button"
          onClick={() => (s.wipeConfirm ? session.emergencyWipe() : askWipeConfirmation(session.state))}
        >
          <ShieldBan size={16} /> {s.wipeConfirm ? 'Wirklich alles lokal vernichten!' : 'Notfall-Löschung'}
        </button>
      </section>
      <p class="hint" data-testid="storage-protection">
        {storageProtectionText(session.deps.kv)}
      </p>
    </Dialog>
  );
}
