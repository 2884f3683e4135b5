import type { AppState } from '../state/app-state';
import type { Messenger } from './messenger';
import { maybeSendReadReceipt, sendAutoCoverDummy } from './outgoing';

export const COVER_MIN_DELAY_MS = 25_000;
export const COVER_DELAY_SPREAD_MS = 20_000;

/**
 * The messaging work that follows the state by itself: read receipts when what the user sees
 * changes, and the automatic cover-traffic timer, restarted whenever the setting, the session or
 * the group list changes. Returns the stop.
 */
export function watchMessaging(m: Messenger): () => void {
  const { timers } = m.host;
  let seen: unknown[] = [];
  let coverKey: unknown[] = [];
  let coverTimer: unknown = null;

  const stopCover = () => {
    if (coverTimer !== null) timers.clearTimeout(coverTimer);
    coverTimer = null;
  };
  const scheduleCover = () => {
    stopCover();
    const s = m.state.get();
    if (!s.client || !s.autoCoverTraffic || s.groups.length === 0) return;
    coverTimer = timers.setTimeout(
      () => {
        coverTimer = null;
        void sendAutoCoverDummy(m).finally(() => {
          if (coverTimer === null) scheduleCover();
        });
      },
      COVER_MIN_DELAY_MS + Math.floor(Math.random() * COVER_DELAY_SPREAD_MS),
    );
  };

  const changed = (before: unknown[], now: unknown[]) => now.some((v, i) => v !== before[i]);
  const readKey = (s: AppState) => [
    s.activeGroupId,
    s.groups,
    s.activeGroupId && s.messagesByGroup[s.activeGroupId],
    s.client,
    s.readReceiptsEnabled,
  ];

  // The receipt goes out once the message it confirms is drawn: its encryption and post do not
  // hold that up, and a burst of messages is confirmed once.
  let receiptTimer: unknown = null;
  let stopped = false;
  const unsubscribe = m.state.subscribe(() => {
    const s = m.state.get();
    const nextRead = readKey(s);
    if (changed(seen, nextRead)) {
      seen = nextRead;
      receiptTimer ??= timers.setTimeout(
        () =>
          m.host.platform.afterNextPaint(() => {
            receiptTimer = null;
            if (!stopped) maybeSendReadReceipt(m);
          }),
        0,
      );
    }
    const nextCover = [s.client, s.autoCoverTraffic, s.groups];
    if (changed(coverKey, nextCover)) {
      coverKey = nextCover;
      scheduleCover();
    }
  });
  return () => {
    stopped = true;
    unsubscribe();
    stopCover();
    if (receiptTimer !== null) timers.clearTimeout(receiptTimer);
  };
}
