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

/** Shortest master password for a new vault or a new password; older vaults keep theirs. */
export const MIN_PASSWORD_LENGTH = 10;

/**
 * Id of a vault's companion: the hidden vault every vault with a PIN has beside it, either a
 * same-shaped dummy nothing opens or the decoy a duress PIN opens. Anyone can compute it; since
 * every PIN vault has one, knowing it tells nothing. 64-bit FNV-1a, 16 hex digits like any id.
 */
export function companionId(id: string): string {
  let hash = 0xcbf29ce484222325n;
  for (const byte of new TextEncoder().encode(`companion:${id}`)) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, '0');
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

  /**
   * Removes the record, every PIN record and the index entry, and the companion while it is
   * hidden: a hidden vault left without its vault would give the decoy away. A decoy shown in
   * the vault's place (after a duress wipe) stays.
   */
  deleteVault(id: string): void {
    const companion = companionId(id);
    const hiddenCompanion = this.readIndex().some((entry) => entry.id === companion && entry.hidden === true);
    this.store.remove(vaultRecordKey(id));
    this.pins.forgetVault(id);
    if (hiddenCompanion) this.store.remove(vaultRecordKey(companion));
    this.writeIndex(this.readIndex().filter((entry) => entry.id !== id && !(hiddenCompanion && entry.id === companion)));
  }

  /** Whether the vault has its companion (dummy or decoy) already. */
  hasCompanion(id: string): boolean {
    const companion = companionId(id);
    return this.store.get(vaultRecordKey(companion)) !== null && this.readIndex().some((entry) => entry.id === companion);
  }

  /**
   * Writes the vault's companion (a dummy now, or the decoy of a duress PIN) under its id with a
   * hidden index entry that carries the vault's own label and creation time, so that the index
   * looks alike whether a duress PIN exists or not. Returns the companion's id.
   */
  writeCompanion(id: string, passphrase: string, content: object): string {
    const companion = companionId(id);
    this.store.set(vaultRecordKey(companion), this.cipher.encryptVaultJson(passphrase, JSON.stringify(content)));
    this.adoptDecoy(id, companion, false);
    return companion;
  }

  /**
   * Gives the decoy an index entry like its vault's when it has none (a decoy made before
   * companions), hidden while the vault exists; a wipe of the vault shows the decoy in its place.
   */
  adoptDecoy(id: string, decoyId: string, vaultWiped: boolean): void {
    const index = this.readIndex();
    const own = index.find((entry) => entry.id === id);
    const existing = index.find((entry) => entry.id === decoyId);
    const entry: VaultIndexEntry = {
      id: decoyId,
      label: existing?.label ?? own?.label ?? '',
      created_at_ms: existing?.created_at_ms ?? own?.created_at_ms ?? this.now(),
      ...(vaultWiped ? {} : { hidden: true }),
    };
    if (existing && (existing.hidden === true) === !vaultWiped) return;
    this.writeIndex(existing ? index.map((e) => (e.id === decoyId ? entry : e)) : [...index, entry]);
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

  /** An empty index is removed: absent means empty, and no record of it is left behind. */
  private writeIndex(entries: VaultIndexEntry[]): void {
    if (entries.length === 0) this.store.remove(VAULT_INDEX_KEY);
    else this.store.set(VAULT_INDEX_KEY, JSON.stringify(entries));
  }
}
