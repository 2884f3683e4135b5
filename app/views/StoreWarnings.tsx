import { BACKUP_MIME, backupFileName } from '../../storage/backup-file';
import { useSession } from './common/context';
import { useAppState } from './common/use-app-state';

/** Warnings about the store that stay on screen, whichever screen shows, until their cause is gone. */
export function StoreWarnings() {
  const session = useSession();
  const s = useAppState((s) => ({
    lasting: s.storeLasting,
    unsaved: s.unsavedVault,
    setting: s.unsavedSetting,
    copyElsewhere: s.copyElsewhere,
  }));
  return (
    <div class="store-warnings">
      {!s.lasting && (
        <p class="banner danger" role="alert" data-testid="store-volatile">
          Kein dauerhafter Speicher erreichbar: Tresore bleiben nur bis zum Schließen dieses Fensters erhalten.
        </p>
      )}
      {s.unsaved && (
        <div class="banner danger" role="alert" data-testid="save-failed">
          <p>
            Der Tresor „{s.unsaved.label}“ konnte nicht gespeichert werden. Der zuletzt gespeicherte Stand bleibt erhalten; lade eine
            Sicherung herunter, damit nichts verloren geht.
          </p>
          <button
            type="button"
            class="btn btn-danger"
            onClick={() => {
              const { label, record } = s.unsaved!;
              session.deps.platform.downloadText(backupFileName(label), BACKUP_MIME, record);
            }}
          >
            Sicherung herunterladen
          </button>
        </div>
      )}
      {s.copyElsewhere && (
        <div class="banner danger" role="alert" data-testid="copy-elsewhere">
          <p>
            Dieser Tresor ist gleichzeitig an einem anderen Ort geöffnet (etwa aus einer Sicherung wiederhergestellt). Zwei Kopien einer
            Identität verlieren gegenseitig Nachrichten – koppele das andere Gerät stattdessen als Zweitgerät.
          </p>
          <button type="button" class="btn btn-danger" onClick={() => session.lockSession()}>
            Diese Kopie nicht mehr verwenden
          </button>
        </div>
      )}
      {s.setting !== null && (
        <div class="banner danger" role="alert" data-testid="setting-not-saved">
          <p>{s.setting}</p>
          <button type="button" class="btn btn-ghost" onClick={() => session.state.update({ unsavedSetting: null })}>
            Verstanden
          </button>
        </div>
      )}
    </div>
  );
}
