import type { AppState } from '../state/app-state';
import type { Session } from '../session/session';

/** Chat toggles save 25 ms later, switches of the settings dialog 20 ms later. */
export const CHAT_TOGGLE_SAVE_DELAY_MS = 25;
export const SWITCH_SAVE_DELAY_MS = 20;

function saveLater(session: Session, delayMs: number): void {
  session.deps.timers.setTimeout(() => session.saver.saveVault(), delayMs);
}

/** Pinned chats go to the front of the list of pins; a second toggle unpins. */
export function togglePinnedChat(session: Session, groupId: string, name: string): void {
  const pinned = session.state.get().pinnedGroupIds.includes(groupId);
  session.state.update((s) => ({
    pinnedGroupIds: pinned ? s.pinnedGroupIds.filter((id) => id !== groupId) : [groupId, ...s.pinnedGroupIds],
  }));
  session.shell.showToast(pinned ? `„${name}“ gelöst` : `„${name}“ oben angepinnt`);
  saveLater(session, CHAT_TOGGLE_SAVE_DELAY_MS);
}

/** A muted chat still counts unread messages but makes no sound and raises no notification. */
export function toggleMute(session: Session, groupId: string, name: string): void {
  const muted = session.state.get().mutedGroupIds.includes(groupId);
  session.state.update((s) => ({
    mutedGroupIds: muted ? s.mutedGroupIds.filter((id) => id !== groupId) : [...s.mutedGroupIds, groupId],
  }));
  session.shell.showToast(muted ? `Benachrichtigungen für „${name}“ wieder aktiv` : `„${name}“ stummgeschaltet (kein Ton & kein Push)`);
  saveLater(session, CHAT_TOGGLE_SAVE_DELAY_MS);
}

type Switch = 'soundEnabled' | 'readReceiptsEnabled' | 'typingIndicatorsEnabled' | 'autoCoverTraffic';

/** Flips one plain switch of the settings dialog; turning the tone on plays it once. */
export function flipSwitch(session: Session, key: Switch): void {
  const on = !session.state.get()[key];
  session.state.update({ [key]: on } as Partial<AppState>);
  if (key === 'soundEnabled' && on) session.deps.platform.playMessageTone();
  saveLater(session, SWITCH_SAVE_DELAY_MS);
}

/** The automatic lock after this many idle minutes (0: never). */
export function setAutoLock(session: Session, mins: number): void {
  session.state.update({ autoLockMins: mins });
  saveLater(session, SWITCH_SAVE_DELAY_MS);
}

/** System notifications: off at once; on only after the page was granted permission. */
export async function toggleNotifications(session: Session): Promise<void> {
  const { platform } = session.deps;
  if (platform.notificationPermission() === 'unsupported') {
    session.shell.showToast('Browser unterstützt keine Desktop-Benachrichtigungen.');
    return;
  }
  if (session.state.get().notificationsEnabled) {
    session.state.update({ notificationsEnabled: false });
    session.shell.showToast('Benachrichtigungen deaktiviert');
  } else {
    const permission = await platform.requestNotificationPermission().catch(() => 'denied' as const);
    if (permission !== 'granted') {
      session.shell.showToast('Benachrichtigungs-Berechtigung verweigert');
      return;
    }
    session.state.update({ notificationsEnabled: true });
    session.shell.showToast('Zire-Knowledge Benachrichtigungen aktiviert');
  }
  saveLater(session, SWITCH_SAVE_DELAY_MS);
}
