/**
 * What the poll and checklist dialogs and the checklist add fields hold. Memory only: a dialog
 * closed without sending keeps its fields; a successful send resets that dialog's fields.
 */
export interface PollDialogs {
  open: 'poll' | 'checklist' | null;
  sending: boolean;
  question: string;
  options: string[];
  allowMultiple: boolean;
  title: string;
  items: string[];
  /** Checklist id → the text of its add field. */
  addFields: Record<string, string>;
}

export const freshPollForm = () => ({ question: '', options: ['', ''], allowMultiple: false });
export const freshChecklistForm = () => ({ title: '', items: ['', ''] });

export function emptyPollDialogs(): PollDialogs {
  return { open: null, sending: false, ...freshPollForm(), ...freshChecklistForm(), addFields: {} };
}

/** The list with entry `index` set to `value`. */
export const withEntry = (list: readonly string[], index: number, value: string): string[] => list.map((v, i) => (i === index ? value : v));

/** The list without entry `index`. */
export const withoutEntry = (list: readonly string[], index: number): string[] => list.filter((_, i) => i !== index);
