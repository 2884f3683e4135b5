import { describe, expect, it } from 'vitest';
import { byteSize, duration, initials, remainingTime, timerLabel } from './format';
import { shortId } from './ids';

describe('formatting helpers', () => {
  it.each([
    [initials, '', '?'],
    [initials, '  ', '?'],
    [initials, 'alice', 'AL'],
    [initials, 'max müller meier', 'MM'],
    [shortId, '0123456789abcd', '0123456789abcd'],
    [shortId, '0123456789abcdef', '01234567…abcdef'],
    [timerLabel, 300, '5 Min.'],
    [timerLabel, 45, '45s'],
    [timerLabel, 150, '3m'],
    [timerLabel, 5400, '2h'],
    [byteSize, 1023, '1023 B'],
    [byteSize, 1536, '1.5 KB'],
    [byteSize, 5 * 1_048_576, '5.00 MB'],
    [duration, 67.9, '1:07'],
    [duration, -1, '0:00'],
    [duration, Number.NaN, '0:00'],
  ] as [(v: never) => string, unknown, string][])('%o(%o) = %o', (fn, input, expected) => {
    expect(fn(input as never)).toBe(expected);
  });

  it.each([
    [59_001, '1m'],
    [59_000, '59s'],
    [-5_000, '0s'],
    [3_600_001, '2h'],
  ])('remaining time %i ms → %s', (left, expected) => {
    expect(remainingTime(1_000_000 + left, 1_000_000)).toBe(expected);
  });
});
