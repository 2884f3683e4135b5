import type { Platform } from './platform';
import { playMessageTone } from './message-tone';

const DOWNLOAD_URL_LIFETIME_MS = 3_000;
/** How long work waiting for a frame waits at most: hidden pages draw none. */
const PAINT_WAIT_LIMIT_MS = 100;

export const browserPlatform: Platform = {
  setTitle(title) {
    document.title = title;
  },

  clearFragment() {
    history.replaceState(history.state, '', `${location.pathname}${location.search}`);
  },

  writeClipboard(text) {
    return navigator.clipboard.writeText(text);
  },

  downloadText(fileName, mime, text) {
    const url = URL.createObjectURL(new Blob([text], { type: mime }));
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
  },

  claimVault(vaultId) {
    const locks = navigator.locks as LockManager | undefined;
    // Without Web Locks (an old engine) every window may open it, as before.
    if (!locks) return Promise.resolve(() => undefined);
    return new Promise((resolve) => {
      void locks.request(`kelvrane-vault-${vaultId}`, { ifAvailable: true }, (lock) => {
        if (!lock) {
          resolve(null);
          return;
        }
        // The lock is held until the session releases it (or the window goes away).
        return new Promise<void>((release) => resolve(() => release()));
      });
    });
  },

  applyTheme(theme) {
    document.documentElement.dataset.theme = theme;
  },

  isVisible() {
    return document.visibilityState === 'visible';
  },

  onActivity(listener) {
    const events = ['pointermove', 'keydown', 'touchstart'] as const;
    for (const name of events) window.addEventListener(name, listener, { passive: true });
    return () => events.forEach((name) => window.removeEventListener(name, listener));
  },

  onFocusOrVisible(listener) {
    const onVisibility = () => {
      if (document.visibilityState === 'visible') listener();
    };
    window.addEventListener('focus', listener);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('focus', listener);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  },

  afterNextPaint(action) {
    let done = false;
    const run = () => {
      if (done) return;
      done = true;
      clearTimeout(limit);
      action();
    };
    const limit = setTimeout(run, PAINT_WAIT_LIMIT_MS);
    // The task after the animation frame runs once that frame has been handed over for drawing.
    requestAnimationFrame(() => setTimeout(run, 0));
  },

  playMessageTone() {
    // Opening the audio output the first time can take the better part of a second: the message
    // it announces is drawn first.
    browserPlatform.afterNextPaint(playMessageTone);
  },

  notificationPermission() {
    return 'Notification' in window ? Notification.permission : 'unsupported';
  },

  requestNotificationPermission() {
    return Notification.requestPermission();
  },

  showNotification(title, body) {
    if (!('Notification' in window) || Notification.permission !== 'granted') return;
    try {
      new Notification(title, { body, icon: '/icon.svg', silent: true });
    } catch {
      // Some engines allow notifications only from a service worker; the message still arrives.
    }
  },

  log(prefix, error) {
    console.error(prefix, error);
  },
};
