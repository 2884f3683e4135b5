import type { Theme } from '../state/app-state';

/** What the session needs from the page; the browser implementation lives in app/platform. */
export interface Platform {
  setTitle(title: string): void;
  /** Removes the address fragment; path and query stay. */
  clearFragment(): void;
  writeClipboard(text: string): Promise<void>;
  /** Offers the text as a file download. */
  downloadText(fileName: string, mime: string, text: string): void;
  applyTheme(theme: Theme): void;
  isVisible(): boolean;
  /** Pointer movement, key press or touch start in the window; returns the unsubscribe. */
  onActivity(listener: () => void): () => void;
  /** The window gains focus or becomes visible; returns the unsubscribe. */
  onFocusOrVisible(listener: () => void): () => void;
  /**
   * Runs the action once the next frame is drawn, so that work which may wait (saving, receipts)
   * does not hold up showing a change; a page that draws no frames (hidden) runs it soon anyway.
   */
  afterNextPaint(action: () => void): void;
  /** The short message tone; failures are ignored. */
  playMessageTone(): void;
  /** 'unsupported' when the page cannot show system notifications, else the permission. */
  notificationPermission(): 'unsupported' | NotificationPermission;
  requestNotificationPermission(): Promise<NotificationPermission>;
  /** A silent system notification; shown only when supported and permitted. */
  showNotification(title: string, body: string): void;
  /**
   * Claims the vault for this window while its session is open: the release, or null when another
   * window of the same browser profile holds it.
   */
  claimVault(vaultId: string): Promise<(() => void) | null>;
  /** Diagnostic log; never shown to the user. */
  log(prefix: string, error: unknown): void;
}
