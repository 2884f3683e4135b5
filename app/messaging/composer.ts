import type { Store } from '../state/store';
import type { AppState, ComposerState } from '../state/app-state';
import type { ChatMessage } from '../state/records';

/** The composer's own changes (typing, targets, toggles) and the pickers around it. */

type ComposerEdit = Partial<Pick<ComposerState, 'text' | 'replyTo' | 'editTarget' | 'viewOnce' | 'emojiOpen'>>;

export function editComposer(state: Store<AppState>, patch: ComposerEdit): void {
  state.update((s) => ({ composer: { ...s.composer, ...patch } }));
}

/** Answers a message: the reply target replaces an edit in progress (whose text gives way to the one before it). */
export function replyTo(state: Store<AppState>, message: ChatMessage): void {
  cancelComposerTarget(state);
  editComposer(state, { replyTo: message });
}

/** Edits an own message: its text fills the composer, and what was typed there waits for the edit to end. */
export function startEdit(state: Store<AppState>, message: ChatMessage): void {
  state.update((s) => ({
    composer: {
      ...s.composer,
      editTarget: message,
      replyTo: null,
      text: message.text ?? '',
      textBeforeEdit: s.composer.editTarget ? s.composer.textBeforeEdit : s.composer.text,
    },
  }));
}

/** Drops the reply or edit in progress; a cancelled edit gives back the text typed before it. */
export function cancelComposerTarget(state: Store<AppState>): void {
  state.update((s) => ({
    composer: {
      ...s.composer,
      replyTo: null,
      editTarget: null,
      text: s.composer.editTarget ? s.composer.textBeforeEdit : s.composer.text,
      textBeforeEdit: '',
    },
  }));
}

export function chooseEmojiCategory(state: Store<AppState>, emojiCategory: string): void {
  state.update({ emojiCategory });
}

/** Opens the forward dialog for a message, or closes it with null. */
export function chooseForwardSource(state: Store<AppState>, forwardSource: ChatMessage | null): void {
  state.update({ forwardSource });
}
