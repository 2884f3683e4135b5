import type { Timers } from '../../relay/timers';

interface Pending {
  due: number;
  action: () => void;
  every: number | null;
}

/** Timers on a clock that moves only when the test advances it. */
export class ManualClock implements Timers {
  private time: number;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();

  constructor(start = 1_700_000_000_000) {
    this.time = start;
  }

  now = (): number => this.time;

  setTimeout = (action: () => void, ms: number): unknown => this.add(action, ms, null);
  setInterval = (action: () => void, ms: number): unknown => this.add(action, ms, ms);
  clearTimeout = (handle: unknown): void => void this.pending.delete(handle as number);
  clearInterval = (handle: unknown): void => void this.pending.delete(handle as number);

  /** Moves the clock forward, running every timer that falls due on the way, in order. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      let nextId = -1;
      let next: Pending | undefined;
      for (const [id, p] of this.pending) if (p.due <= end && (!next || p.due < next.due)) [nextId, next] = [id, p];
      if (!next) break;
      this.time = next.due;
      if (next.every === null) this.pending.delete(nextId);
      else next.due += next.every;
      next.action();
    }
    this.time = end;
  }

  /** Lets real asynchronous work (network, microtasks) run while the clock moves in small steps. */
  async runUntil<T>(work: Promise<T>, stepMs = 10): Promise<T> {
    let done = false;
    work.then(
      () => (done = true),
      () => (done = true),
    );
    while (!done) {
      this.advance(stepMs);
      await new Promise((resolve) => setImmediate(resolve));
    }
    return work;
  }

  private add(action: () => void, ms: number, every: number | null): number {
    const id = this.nextId++;
    this.pending.set(id, { due: this.time + ms, action, every });
    return id;
  }
}
