import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { browserPlatform } from './browser-platform';

describe('work that waits for the next frame', () => {
  let frames: (() => void)[];
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (callback: () => void) => frames.push(callback));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it.each([
    ['after the task that follows the frame', true, 1],
    ['within the wait limit when the page draws no frame (hidden)', false, 100],
  ])('runs once %s', (_, drawn, runsAfterMs) => {
    const action = vi.fn();
    browserPlatform.afterNextPaint(action);
    vi.advanceTimersByTime(runsAfterMs - 1);
    if (drawn) frames.splice(0).forEach((frame) => frame());
    expect(action).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(action).toHaveBeenCalledOnce();
    // A late frame or the limit does not run it again.
    frames.splice(0).forEach((frame) => frame());
    vi.advanceTimersByTime(1_000);
    expect(action).toHaveBeenCalledOnce();
  });
});
