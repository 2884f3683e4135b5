import { base64ToBytes } from '../../crypto-core/js';
import type { KeyValueStore } from '../../storage/kv-store';
import type { OutboxFiles } from './host';

/** Store key of a waiting file's ciphertext; a stored format. */
export const outboxFileKey = (itemId: string): string => `vez_outbox_file_v1_${itemId}`;

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

/** Standard base64 with padding, in slices: a file of tens of megabytes must not build one string per byte. */
export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  const slice = 3 * 16_384;
  for (let start = 0; start < bytes.length; start += slice) {
    const end = Math.min(start + slice, bytes.length);
    let out = '';
    for (let i = start; i < end; i += 3) {
      const a = bytes[i]!;
      const b = i + 1 < end ? bytes[i + 1]! : 0;
      const c = i + 2 < end ? bytes[i + 2]! : 0;
      const word = (a << 16) | (b << 8) | c;
      out += ALPHABET[word >>> 18]! + ALPHABET[(word >>> 12) & 63]!;
      out += i + 1 < end ? ALPHABET[(word >>> 6) & 63]! : '=';
      out += i + 2 < end ? ALPHABET[word & 63]! : '=';
    }
    parts.push(out);
  }
  return parts.join('');
}

/**
 * Waiting files, in memory and in the page's store. The ciphertext alone is of no use to anyone:
 * its key is only in the vault's outbox item. A store that refuses it (too large, say) leaves the
 * file in memory for this run; after a reload such an item says that the file is gone.
 */
export class StoredOutboxFiles implements OutboxFiles {
  private readonly held = new Map<string, Uint8Array>();

  constructor(private readonly kv: KeyValueStore) {}

  put(itemId: string, ciphertext: Uint8Array): void {
    this.held.set(itemId, ciphertext);
    try {
      this.kv.set(outboxFileKey(itemId), bytesToBase64(ciphertext));
    } catch {
      // Kept for this run only.
    }
  }

  get(itemId: string): Uint8Array | null {
    const held = this.held.get(itemId);
    if (held) return held;
    try {
      const stored = this.kv.get(outboxFileKey(itemId));
      return stored === null ? null : base64ToBytes(stored);
    } catch {
      return null;
    }
  }

  drop(itemId: string): void {
    this.held.delete(itemId);
    try {
      this.kv.remove(outboxFileKey(itemId));
    } catch {
      // Nothing to keep.
    }
  }
}
