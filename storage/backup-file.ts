/** File names of vault backups: the file is the encrypted vault record itself. */
export const BACKUP_SUFFIX = '.kelvrane-zovu.vault.json';
const OLDER_SUFFIX = '.zkmvault.json';
export const BACKUP_MIME = 'application/json';

/** Every UTF-16 unit outside A–Z, a–z, 0–9, "_" and "-" becomes "_" (astral characters give two). */
export function backupFileName(label: string): string {
  return label.replace(/[^A-Za-z0-9_-]/g, '_') + BACKUP_SUFFIX;
}

function stripSuffix(name: string, suffix: string): string {
  return name.toLowerCase().endsWith(suffix) ? name.slice(0, name.length - suffix.length) : name;
}

export function labelFromBackupFileName(fileName: string): string {
  const label = stripSuffix(stripSuffix(fileName, BACKUP_SUFFIX), OLDER_SUFFIX);
  return label === '' ? 'Importierter Tresor' : label;
}
