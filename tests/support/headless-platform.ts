import type { Platform } from '../../app/platform/platform';
import type { Theme } from '../../app/state/app-state';

/** The page facilities for session tests in Node; records what the session asked of the page. */
export class HeadlessPlatform implements Platform {
  title = '';
  theme: Theme | null = null;
  fragmentCleared = false;
  clipboard: string | null = null;
  clipboardFails = false;
  downloads: { fileName: string; mime: string; text: string }[] = [];
  logged: { prefix: string; error: unknown }[] = [];
  visible = true;
  tones = 0;
  notifications: { title: string; body: string }[] = [];
  permission: 'unsupported' | NotificationPermission = 'default';
  /** What a permission request answers. */
  permissionAnswer: NotificationPermission = 'denied';
  private activity = new Set<() => void>();
  /** Vaults claimed by any window of this run: the browser profile's locks. */
  static readonly claimed = new Set<string>();

  async claimVault(vaultId: string) {
    if (HeadlessPlatform.claimed.has(vaultId)) return null;
    HeadlessPlatform.claimed.add(vaultId);
    return () => void HeadlessPlatform.claimed.delete(vaultId);
  }

  setTitle(title: string) {
    this.title = title;
  }
  clearFragment() {
    this.fragmentCleared = true;
  }
  async writeClipboard(text: string) {
    if (this.clipboardFails) throw new Error('denied');
    this.clipboard = text;
  }
  downloadText(fileName: string, mime: string, text: string) {
    this.downloads.push({ fileName, mime, text });
  }
  applyTheme(theme: Theme) {
    this.theme = theme;
  }
  isVisible() {
    return this.visible;
  }
  /** Node draws no frames: the action runs at once. */
  afterNextPaint(action: () => void) {
    action();
  }
  playMessageTone() {
    this.tones++;
  }
  notificationPermission() {
    return this.permission;
  }
  async requestNotificationPermission() {
    if (this.permission !== 'unsupported') this.permission = this.permissionAnswer;
    return this.permissionAnswer;
  }
  showNotification(title: string, body: string) {
    if (this.permission === 'granted') this.notifications.push({ title, body });
  }
  onActivity(listener: () => void) {
    this.activity.add(listener);
    return () => void this.activity.delete(listener);
  }
  onFocusOrVisible() {
    return () => {};
  }
  log(prefix: string, error: unknown) {
    this.logged.push({ prefix, error });
  }
  /** A key press or pointer movement in the window. */
  touch() {
    this.activity.forEach((l) => l());
  }
}
