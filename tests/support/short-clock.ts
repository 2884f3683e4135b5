import { realTimers, type Timers } from '../../relay/timers';

/** Real timers that run every delay `factor` times faster. */
export function shortClock(factor: number): Timers {
  return {
    ...realTimers,
    setTimeout: (action, ms) => realTimers.setTimeout(action, ms / factor),
    setInterval: (action, ms) => realTimers.setInterval(action, ms / factor),
  };
}
