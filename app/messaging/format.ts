/** Formatting helpers shared by the shell, the conversation screen and later screens. */

export const TIMER_OPTIONS: readonly [secs: number, label: string][] = [
  [0, 'Aus'],
  [30, '30 Sek.'],
  [300, '5 Min.'],
  [3600, '1 Std.'],
  [86400, '24 Std.'],
];

/**
 * The offered timer a chat runs with for the seconds a member set: the largest option not above
 * them, so messages never live longer than asked; below the shortest option that option, since
 * whoever set a timer wants messages to go. 0 stays off. The crypto core applies the same rule to
 * every summary it reports; sends take it again, so no deadline ever leaves the range of the options.
 */
export function offeredTimer(secs: number): number {
  if (!(secs > 0)) return 0;
  let offered = TIMER_OPTIONS[1]![0];
  for (const [option] of TIMER_OPTIONS) if (option <= secs && option > offered) offered = option;
  return offered;
}

/** The option's label when one matches; otherwise seconds, rounded minutes or rounded hours. */
export function timerLabel(secs: number): string {
  const option = TIMER_OPTIONS.find(([s]) => s === secs);
  if (option) return option[1];
  if (secs < 60) return `${secs}s`;
  if (secs < 3600) return `${Math.round(secs / 60)}m`;
  return `${Math.round(secs / 3600)}h`;
}

/** No word "?"; one word its first two characters; else the first character of the first two words. */
export function initials(name: string): string {
  const words = name.split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  if (words.length === 1) return [...words[0]!].slice(0, 2).join('').toUpperCase();
  return words
    .slice(0, 2)
    .map((w) => [...w][0]!)
    .join('')
    .toUpperCase();
}

const CLOCK = new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit' });
/** The last moment a JavaScript date can hold; the formatter throws beyond it. */
export const LAST_DATE_MS = 8.64e15;

/** hh:mm; a time no date can hold shows as "--:--" instead of failing the whole screen. */
export function clockTime(ms: number): string {
  return Number.isFinite(ms) && Math.abs(ms) <= LAST_DATE_MS ? CLOCK.format(ms) : '--:--';
}

export function byteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(2)} MB`;
}

/** Seconds below a minute, else rounded-up minutes, else rounded-up hours (no space). */
export function remainingTime(expiryMs: number, nowMs: number): string {
  const d = Math.max(0, Math.ceil((expiryMs - nowMs) / 1000));
  if (d < 60) return `${d}s`;
  if (d < 3600) return `${Math.ceil(d / 60)}m`;
  return `${Math.ceil(d / 3600)}h`;
}

/** m:ss; a non-finite or negative value gives 0:00. */
export function duration(secs: number): string {
  if (!Number.isFinite(secs) || secs < 0) return '0:00';
  const whole = Math.floor(secs);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
