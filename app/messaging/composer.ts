import type { Store } from '../state/store';
import type { AppState, ComposerState } from '../state/app-state';
import type { ChatMessage } from '../state/records';

/** The composer's own changes (typing, targets, toggles) and the pickers around it. */

type ComposerEdit = Partial<Pick<ComposerState, 'text' | 'replyTo' | 'editTarget' | 'viewOnce' | 'emojiOpen'>>;

export function editComposer(state: Store<AppState>, patch: ComposerEdit): void {
  state.update((s) => ({ composer: { ...s.composer, ...patch } }));
}

/** Answers a message: the reply target replaces an edit in progress. */
export function replyTo(state: Store<AppState>, message: ChatMessage): void {
  editComposer(state, { editTarget: null, replyTo: message });
}

/** Edits an own message: its text fills the composer. */
export function startEdit(state: Store<AppState>, message: ChatMessage): void {
  editComposer(state, { editTarget: message, replyTo: null, text: message.text ?? '' });
}

export function chooseEmojiCategory(state: Store<AppState>, emojiCategory: string): void {
  state.update({ emojiCategory });
}

/** Opens the forward dialog for a message, or closes it with null. */
export function chooseForwardSource(state: Store<AppState>, forwardSource: ChatMessage | null): void {
  state.update({ forwardSource });
}
