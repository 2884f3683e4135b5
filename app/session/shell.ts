import type { KeyValueStore } from '../../storage/kv-store';
import { THEME_KEY } from '../../storage/keys';
import type { Timers } from '../../relay/timers';
import { APP_NAME } from '../version';
import type { Store } from '../state/store';
import type { AppState, Theme } from '../state/app-state';
import type { Platform } from '../platform/platform';

export const TOAST_MS = 3_400;
export const COPY_MARKER_MS = 1_800;
export const THEME_SAVE_DELAY_MS = 25;

/** What the window offers every part of the application: toast, clipboard, title and colour scheme. */
export class ShellServices {
  private lastTitle = '';

  constructor(
    private readonly state: Store<AppState>,
    private readonly deps: { kv: KeyValueStore; timers: Timers; platform: Platform },
    /** Saves the open session's vault (the scheme is one of its settings). */
    private readonly saveVault: () => void,
  ) {}

  showToast(text: string): void {
    this.state.update({ toast: text });
    this.deps.timers.setTimeout(() => {
      if (this.state.get().toast === text) this.state.update({ toast: null });
    }, TOAST_MS);
  }

  /** Copies the text and marks the control that did it; returns whether it was copied. */
  async copyToClipboard(text: string, markerKey: string): Promise<boolean> {
    try {
      await this.deps.platform.writeClipboard(text);
    } catch {
      this.showToast('Kopieren fehlgeschlagen');
      return false;
    }
    this.state.update({ copiedKey: markerKey });
    this.deps.timers.setTimeout(() => {
      if (this.state.get().copiedKey === markerKey) this.state.update({ copiedKey: null });
    }, COPY_MARKER_MS);
    this.showToast('In die Zwischenablage kopiert');
    return true;
  }

  /** The user's switch: shown at once, saved into an open session's vault shortly after. */
  setTheme(theme: Theme): void {
    this.applyTheme(theme);
    if (this.state.get().profile) this.deps.timers.setTimeout(this.saveVault, THEME_SAVE_DELAY_MS);
  }

  applyTheme(theme: Theme): void {
    this.deps.platform.applyTheme(theme);
    try {
      this.deps.kv.set(THEME_KEY, theme);
    } catch {
      // The scheme outside the vault is a convenience; a full store must not stop the switch.
    }
    this.state.update({ theme });
  }

  /** Keeps the window title at the unread total; returns the stop. */
  watchTitle(): () => void {
    return this.state.subscribe(() => {
      const unread = Object.values(this.state.get().unreadByGroup).reduce((sum, n) => sum + n, 0);
      const title = unread > 0 ? `(${unread}) ${APP_NAME}` : APP_NAME;
      if (title === this.lastTitle) return;
      this.lastTitle = title;
      this.deps.platform.setTitle(title);
    });
  }
}
