import type { Timers } from '../../relay/timers';
import type { Store } from './store';
import type { AppState, ShellDialog, StartMode } from './app-state';

/** The changes of view state that the screens make; each one names what the user did. */

type StartFields = Pick<AppState, 'nameInput' | 'passwordInput' | 'pinInput'>;

export const HIGHLIGHT_MS = 2_000;

export function editStartForm(state: Store<AppState>, patch: Partial<StartFields>): void {
  state.update(patch);
}

export function chooseStartMode(state: Store<AppState>, startMode: StartMode): void {
  state.update({ startMode, formError: null });
}

export function chooseVault(state: Store<AppState>, selectedVaultId: string): void {
  state.update({ selectedVaultId, pinInput: '', useMasterPassword: false });
}

/** Unlocks with the master password instead of the PIN (or back). */
export function chooseMasterPassword(state: Store<AppState>, useMasterPassword: boolean): void {
  state.update({ useMasterPassword, formError: null });
}

export function editRelayAddress(state: Store<AppState>, relayAddressInput: string): void {
  state.update({ relayAddressInput });
}

/** Opens one of the shell dialogs, or closes it with null. */
export function openDialog(state: Store<AppState>, dialog: ShellDialog | null): void {
  state.update({ openDialog: dialog, newChatError: null });
}

export function editNewChatInput(state: Store<AppState>, newChatInput: string): void {
  state.update({ newChatInput, newChatError: null });
}

export function openSettings(state: Store<AppState>): void {
  state.update({ settingsOpen: true });
}

export function closeSettings(state: Store<AppState>): void {
  state.update({ settingsOpen: false, wipeConfirm: false });
}

/** The first press of the emergency wipe asks; the second one wipes. */
export function askWipeConfirmation(state: Store<AppState>): void {
  state.update({ wipeConfirm: true });
}

/**
 * Rings a message of the open chat for two seconds; the message list brings it into its window
 * and scrolls it to the centre.
 */
export function jumpToMessage(state: Store<AppState>, timers: Timers, messageId: string): void {
  state.update({ highlightedMessage: messageId });
  timers.setTimeout(() => {
    if (state.get().highlightedMessage === messageId) state.update({ highlightedMessage: null });
  }, HIGHLIGHT_MS);
}

/** Shows or hides the security inspector beside the open chat. */
export function showInspector(state: Store<AppState>, inspectorOpen: boolean): void {
  state.update({ inspectorOpen });
}

export function chooseGalleryTab(state: Store<AppState>, galleryTab: AppState['galleryTab']): void {
  state.update({ galleryTab });
}

/** The guest leaves the guest chat; the start screen shows. */
export function leaveGuestChat(state: Store<AppState>): void {
  state.update({ guestLink: null });
}
