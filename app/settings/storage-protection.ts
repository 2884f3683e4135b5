import type { KeyValueStore } from '../../storage/kv-store';

/** What the storage key protects against where it is kept; said plainly, without promising more. */
export function storageProtectionText(kv: KeyValueStore): string {
  switch (kv.custody) {
    case 'os':
      return 'Lokaler Speicher: Alle Einträge sind mit einem Speicherschlüssel versiegelt, den der Schlüsselbund des Betriebssystems verwahrt. Eine Kopie des App-Datenordners allein öffnet nichts. Die Notfall-Löschung vernichtet diesen Schlüssel, sodass auch Reste in den Datenbankdateien unlesbar werden.';
    case 'browser':
      return 'Lokaler Speicher: Alle Einträge sind mit einem nicht exportierbaren Web-Crypto-Schlüssel (AES-GCM) versiegelt, der im Browserprofil liegt. Wer eine Kopie des Profils hat, hat auch diesen Schlüssel – dann schützt nur dein Master-Passwort. Der Schlüssel sorgt dafür, dass die Notfall-Löschung wirkt: Er wird vernichtet, sodass Reste in den Datenbankdateien unlesbar werden.';
    default:
      return 'Lokaler Speicher: Dieser Browser bietet keine versiegelte Datenbank. Deine Tresore schützt hier allein das Master-Passwort, und eine Löschung kann Reste auf dem Datenträger hinterlassen.';
  }
}

/** In a browser nothing but the PIN guards the PIN record: six digits are a convenience there. */
export function pinProtectionText(kv: KeyValueStore): string | null {
  if (kv.custody === 'os') return null;
  return 'Hinweis: Im Browser ist die Kurz-PIN eine Bequemlichkeit, kein Schutz gegen eine Kopie des Browserprofils – sechs Ziffern lassen sich dort offline durchprobieren. Dagegen hilft nur ein starkes Master-Passwort.';
}

export const PASSWORD_HINT =
  'Mindestens 10 Zeichen. Wer eine Kopie deines Tresors erlangt, kann Passwörter offline durchprobieren – ein langer Satz oder mehrere zufällige Wörter halten dem stand.';
