import type { KeyValueStore } from './kv-store';
import type { VaultKeyHandle } from '../crypto-core/js';
import type { VaultCipher } from './vault-cipher';
import type { PinLock } from './pin-lock';
import { VAULT_INDEX_KEY, vaultRecordKey } from './keys';

export interface VaultIndexEntry {
  id: string;
  label: string;
  created_at_ms: number;
  hidden?: boolean;
}

export interface VaultStoreOptions {
  now?: () => number;
  /** A random UUID; `null` where the platform offers none (the clock then names the vault). */
  randomUuid?: () => string | null;
}

const platformUuid = (): string | null =>
  typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : null;

function isIndexEntry(value: unknown): value is VaultIndexEntry {
  if (typeof value !== 'object' || value === null) return false;
  const entry = value as Record<string, unknown>;
  return typeof entry.id === 'string' && entry.id !== '' && typeof entry.label === 'string';
}

/** The vault index and the encrypted vault records of the key-value store. */
export class VaultStore {
  private readonly now: () => number;
  private readonly randomUuid: () => string | null;

  constructor(
    private readonly store: KeyValueStore,
    private readonly cipher: VaultCipher,
    private readonly pins: PinLock,
    options: VaultStoreOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.randomUuid = options.randomUuid ?? platformUuid;
  }

  listVisibleVaults(): VaultIndexEntry[] {
    return this.readIndex().filter((entry) => entry.hidden !== true);
  }

  /** Encrypts the content with standard parameters; the record is written before the index. */
  writeVault(id: string, label: string, passphrase: string, content: object, withoutIndexEntry = false): void {
    this.storeRecord(id, label, this.cipher.encryptVaultJson(passphrase, JSON.stringify(content)), withoutIndexEntry);
  }

  /** Seals the content under a session's kept key: no key derivation, the same record format. */
  writeVaultWithKey(id: string, label: string, key: VaultKeyHandle, content: object): void {
    this.storeRecord(id, label, key.sealJson(JSON.stringify(content)), false);
  }

  /** A key for a new vault or a new password (fresh salt): the one key derivation of its session. */
  newVaultKey(passphrase: string): VaultKeyHandle {
    return this.cipher.VaultKey.derive(passphrase);
  }

  private storeRecord(id: string, label: string, record: string, withoutIndexEntry: boolean): void {
    this.store.set(vaultRecordKey(id), record);
    if (withoutIndexEntry) return;
    const index = this.readIndex();
    if (index.some((entry) => entry.id === id)) return;
    this.writeIndex([...index, { id, label, created_at_ms: this.now() }]);
  }

  loadVault(id: string, passphrase: string): unknown {
    return JSON.parse(this.cipher.decryptVaultJson(passphrase, this.storedRecord(id)));
  }

  /**
   * Opens the vault with the key derived from its record, kept for the session's saves; the
   * caller owns the key (free wipes it).
   */
  openVault(id: string, passphrase: string): { content: unknown; key: VaultKeyHandle } {
    const record = this.storedRecord(id);
    const key = this.cipher.VaultKey.forRecord(passphrase, record);
    try {
      return { content: JSON.parse(key.openJson(record)), key };
    } catch (error) {
      key.free();
      throw error;
    }
  }

  private storedRecord(id: string): string {
    const record = this.store.get(vaultRecordKey(id));
    if (record === null) throw new Error('Tresor wurde lokal nicht gefunden.');
    return record;
  }

  readVaultRecord(id: string): string | null {
    return this.store.get(vaultRecordKey(id));
  }

  /** Stores a backup file's text unchanged under a fresh id; the password is not tried. */
  importVaultRecord(label: string, fileText: string): VaultIndexEntry {
    const envelope = JSON.parse(fileText) as { version?: unknown; ciphertext_b64?: unknown } | null;
    const versionOk = envelope?.version === 1 || envelope?.version === 2;
    const ciphertext = envelope?.ciphertext_b64;
    if (!versionOk || typeof ciphertext !== 'string' || ciphertext === '') {
      throw new Error('Ungültige Kelvrane-Zire-Tresordatei.');
    }
    const id = this.randomUuid() ?? String(this.now());
    this.store.set(vaultRecordKey(id), fileText);
    const entry: VaultIndexEntry = { id, label, created_at_ms: this.now() };
    this.writeIndex([...this.readIndex(), entry]);
    return entry;
  }

  /** Removes the record, every PIN record and the index entry; a decoy vault stays untouched. */
  deleteVault(id: string): void {
    this.store.remove(vaultRecordKey(id));
    this.pins.forgetVault(id);
    this.writeIndex(this.readIndex().filter((entry) => entry.id !== id));
  }

  private readIndex(): VaultIndexEntry[] {
    const text = this.store.get(VAULT_INDEX_KEY);
    if (text === null) return [];
    try {
      const parsed: unknown = JSON.parse(text);
      // Entries that are not index entries (null, {}, a bare id) are skipped; the rest stay usable.
      return Array.isArray(parsed) ? parsed.filter(isIndexEntry) : [];
    } catch {
      return [];
    }
  }

  private writeIndex(entries: VaultIndexEntry[]): void {
    this.store.set(VAULT_INDEX_KEY, JSON.stringify(entries));
  }
}
