import { randomBase36 } from '../messaging/ids';
import type { ChatMessage } from '../state/records';
import { mapEntries } from './entries';
import type { ChecklistItemDef, ChecklistRecord } from './records';

/** The dialog offers at most this many item fields; items added from the card are not limited. */
export const CHECKLIST_MAX_DIALOG_ITEMS = 12;

/** The trimmed, non-empty texts as new open items, numbered by position. */
export function creationItems(texts: readonly string[], now: number): ChecklistItemDef[] {
  return texts
    .map((t) => t.trim())
    .filter((t) => t !== '')
    .map((text, position) => ({ id: `ci-${now}-${position}`, text, done: false }));
}

export const addedItemId = (now: number): string => `ci-${now}-${randomBase36(4)}`;

/** The checklist record of an entry, or null for other entries. */
export const checklistOf = (entry: ChatMessage): ChecklistRecord | null =>
  entry.kind === 'checklist' && entry.checklist ? entry.checklist : null;

export const doneCount = (checklist: ChecklistRecord): number => checklist.items.filter((i) => i.done).length;

function mapChecklists(list: ChatMessage[], checklistId: string, change: (items: ChecklistItemDef[]) => ChecklistItemDef[]): ChatMessage[] {
  return mapEntries(list, (entry) => {
    const checklist = checklistOf(entry);
    if (checklist?.checklist_id !== checklistId) return null;
    const items = change(checklist.items);
    return items === checklist.items ? null : { ...entry, checklist: { ...checklist, items } };
  });
}

/** Sets the item's state in every entry of that checklist; an unknown item changes nothing. */
export function applyToggle(list: ChatMessage[], checklistId: string, itemId: string, done: boolean): ChatMessage[] {
  return mapChecklists(list, checklistId, (items) =>
    items.some((i) => i.id === itemId && i.done !== done) ? items.map((i) => (i.id === itemId ? { ...i, done } : i)) : items,
  );
}

/** Appends the item unless the checklist holds one with its id already (a repeated delivery). */
export function applyAddItem(list: ChatMessage[], checklistId: string, item: ChecklistItemDef): ChatMessage[] {
  const added: ChecklistItemDef = { id: item.id, text: item.text, done: item.done ?? false };
  return mapChecklists(list, checklistId, (items) => (items.some((i) => i.id === item.id) ? items : [...items, added]));
}
