type Listener = () => void;

/**
 * One observable value. Changes are computed from the current value (never from a copy taken
 * earlier), so interleaved asynchronous handlers never lose each other's updates.
 */
export class Store<T extends object> {
  private readonly listeners = new Set<Listener>();

  constructor(private value: T) {}

  get(): T {
    return this.value;
  }

  update(change: Partial<T> | ((current: T) => Partial<T>)): void {
    const patch = typeof change === 'function' ? change(this.value) : change;
    // An empty change (a sweep that found nothing) is no change: nobody redraws for it.
    if (Object.keys(patch).length === 0) return;
    this.value = { ...this.value, ...patch };
    for (const listener of this.listeners) listener();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
