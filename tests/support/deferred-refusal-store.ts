import { MemoryStore, StoreWriteError } from '../../storage/kv-store';

/**
 * A store that, like the page's IndexedDB store, takes every write at once and learns only later
 * whether the disk kept it: writes of the keys `refuses` picks fail there, memory falls back to the
 * value before, and the listeners hear of it.
 */
export class DeferredRefusalStore extends MemoryStore {
  refuses: (key: string) => boolean = () => false;
  /** Every key written so far, held now or not. */
  readonly written = new Set<string>();
  private readonly listeners = new Set<(error: StoreWriteError) => void>();
  private readonly settling = new Set<Promise<StoreWriteError>>();

  override set(key: string, value: string): void {
    const before = this.get(key);
    this.written.add(key);
    super.set(key, value);
    if (!this.refuses(key)) return;
    const refusal = Promise.resolve().then(() => {
      if (this.get(key) === value) {
        if (before === null) super.remove(key);
        else super.set(key, before);
      }
      const error = new StoreWriteError(key, 'QuotaExceededError', value);
      this.listeners.forEach((listener) => listener(error));
      this.settling.delete(refusal);
      return error;
    });
    this.settling.add(refusal);
  }

  override async flush(): Promise<void> {
    const [refused] = await Promise.all([...this.settling]);
    if (refused) throw refused;
  }

  override watchRefusals(listener?: (error: StoreWriteError) => void): () => void {
    if (!listener) return () => undefined;
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
