import type { Timers } from '../../relay/timers';
import type { Store } from '../state/store';
import type { AppState } from '../state/app-state';
import type { Platform } from '../platform/platform';
import { pinsAfterChange } from '../messaging/chat-entries';

export const TICK_MS = 1_000;
export const TYPING_SWEEP_MS = 1_500;
export const POLL_MS = 12_000;

/** What the timers of an open session ask of it. */
export interface TimedWork {
  /** The automatic lock after the idle time ran out. */
  autoLock(): void;
  saveVault(): void;
  /** Fetches every mailbox; `full` also asks for the welcome inbox. */
  sync(full: boolean): void;
}

/**
 * The application's clocks: the typing sweep for the whole life of the user interface; while a
 * session is open, the one-second tick (clock, automatic lock, expiry sweep), the mailbox poll
 * and the syncs on focus.
 */
export class SessionTimers {
  /** Time of the last pointer, key or touch input; only the automatic lock reads it, so it is no app state. */
  private lastActivity = 0;
  private stopSessionSources: (() => void)[] = [];
  private readonly stopSweep: () => void;

  constructor(
    private readonly state: Store<AppState>,
    private readonly deps: { timers: Timers; platform: Platform },
    private readonly work: TimedWork,
  ) {
    const sweep = deps.timers.setInterval(() => this.sweepTyping(), TYPING_SWEEP_MS);
    this.stopSweep = () => deps.timers.clearInterval(sweep);
  }

  /** Starts the timers of a session that opens now (its idle time starts now). */
  start(): void {
    this.stop();
    const { timers, platform } = this.deps;
    this.lastActivity = timers.now();
    const tick = timers.setInterval(() => this.tick(), TICK_MS);
    const poll = timers.setInterval(() => {
      if (platform.isVisible()) this.work.sync(false);
    }, POLL_MS);
    this.stopSessionSources = [
      () => timers.clearInterval(tick),
      () => timers.clearInterval(poll),
      platform.onActivity(() => {
        this.lastActivity = timers.now();
      }),
      platform.onFocusOrVisible(() => this.work.sync(true)),
    ];
  }

  /** Ends the timers of the session. */
  stop(): void {
    this.stopSessionSources.splice(0).forEach((stop) => stop());
  }

  /** Ends every timer (the user interface itself ends). */
  dispose(): void {
    this.stop();
    this.stopSweep();
  }

  /** One-second tick: clock, automatic lock, expiry sweep. */
  private tick(): void {
    const now = this.deps.timers.now();
    this.state.update({ clock: now });
    const s = this.state.get();
    if (!s.profile) return;
    if (s.autoLockMins > 0 && now - this.lastActivity > s.autoLockMins * 60_000) {
      this.work.autoLock();
      return;
    }
    let removed = false;
    const kept: AppState['messagesByGroup'] = {};
    let pins = s.pinnedByGroup;
    for (const [groupId, messages] of Object.entries(s.messagesByGroup)) {
      const alive = messages.filter((m) => m.expires_at_ms === null || m.expires_at_ms === undefined || m.expires_at_ms > now);
      const changed = alive.length !== messages.length;
      removed ||= changed;
      kept[groupId] = changed ? alive : messages;
      if (changed) pins = pinsAfterChange(pins, groupId, messages, alive);
    }
    if (removed) {
      this.state.update({ messagesByGroup: kept, pinnedByGroup: pins });
      this.work.saveVault();
    }
  }

  private sweepTyping(): void {
    const now = this.deps.timers.now();
    this.state.update((s) => {
      const typing: AppState['typing'] = {};
      let changed = false;
      for (const [groupId, entries] of Object.entries(s.typing)) {
        const alive = Object.entries(entries).filter(([, e]) => e.untilMs > now);
        changed ||= alive.length !== Object.keys(entries).length;
        if (alive.length > 0) typing[groupId] = Object.fromEntries(alive);
      }
      return changed ? { typing } : {};
    });
  }
}
