import { errorText } from '../../storage/vault-cipher';
import { BACKUP_MIME, backupFileName, labelFromBackupFileName } from '../../storage/backup-file';
import type { Session } from '../session/session';

/** Offers the current vault record (still encrypted) as a file. */
export function exportBackup(session: Session): void {
  session.saver.saveNow();
  const { vaultRef } = session.state.get();
  if (!vaultRef) return;
  const record = session.deps.vaults.readVaultRecord(vaultRef.id);
  if (record === null) return;
  session.deps.platform.downloadText(backupFileName(vaultRef.label), BACKUP_MIME, record);
  session.shell.showToast('Verschlüsseltes Tresor-Backup exportiert');
}

/** Stores a picked backup file as a new vault and selects it for unlocking. */
export async function importBackup(session: Session, file: { name: string; text(): Promise<string> }): Promise<void> {
  const { state } = session;
  state.update({ formError: null });
  try {
    const text = await file.text();
    const entry = session.deps.vaults.importVaultRecord(labelFromBackupFileName(file.name), text);
    session.refreshVaultList();
    state.update({ selectedVaultId: entry.id, startMode: 'unlock', pinInput: '', useMasterPassword: false });
    session.shell.showToast('Verschlüsselter Tresor importiert – jetzt mit Passwort entsperren');
  } catch (error) {
    state.update({ formError: errorText(error) });
  }
}
