import { describe, expect, it } from 'vitest';
import { backupFileName, labelFromBackupFileName } from './backup-file';

describe('backup file names', () => {
  it.each([
    ['Max Müller', 'Max_M_ller.kelvrane-zovu.vault.json'],
    ['a-b_C9', 'a-b_C9.kelvrane-zovu.vault.json'],
    ['Zoë 😀', 'Zo____.kelvrane-zovu.vault.json'],
    ['../etc', '___etc.kelvrane-zovu.vault.json'],
  ])('exports %j as %s', (label, name) => {
    expect(backupFileName(label)).toBe(name);
  });

  it.each([
    ['Max_M_ller.kelvrane-zovu.vault.json', 'Max_M_ller'],
    ['BACKUP.ZKMVAULT.JSON', 'BACKUP'],
    ['old.zkmvault.json.KELVRANE-ZOVU.VAULT.JSON', 'old'],
    ['.kelvrane-zovu.vault.json', 'Importierter Tresor'],
    ['plain.json', 'plain.json'],
  ])('imports %s under the label %j', (name, label) => {
    expect(labelFromBackupFileName(name)).toBe(label);
  });
});
