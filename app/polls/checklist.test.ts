import { describe, expect, it } from 'vitest';
import { chatMessage } from '../../tests/support/chat-records';
import type { ChatMessage } from '../state/records';
import { addedItemId, applyAddItem, applyToggle, creationItems, doneCount } from './checklist';

const list = (): ChatMessage[] => [
  chatMessage('c1', {
    kind: 'checklist',
    checklist: {
      checklist_id: 'c1',
      title: 'Einkauf',
      items: creationItems(['Milch', 'Brot', 'Eier'], 5),
    },
  }),
];

type Step = (l: ChatMessage[]) => ChatMessage[];
const tickMilk: Step = (l) => applyToggle(l, 'c1', 'ci-5-0', true);
const tickEggs: Step = (l) => applyToggle(l, 'c1', 'ci-5-2', true);
const addButter: Step = (l) => applyAddItem(l, 'c1', { id: 'ci-9-abcd', text: 'Butter', done: false });
const untickBread: Step = (l) => applyToggle(l, 'c1', 'ci-5-1', false);

describe('checklist state', () => {
  it('makes trimmed, non-empty texts open items numbered by their position', () => {
    expect(creationItems([' Milch ', '', '  ', 'Brot'], 42)).toEqual([
      { id: 'ci-42-0', text: 'Milch', done: false },
      { id: 'ci-42-1', text: 'Brot', done: false },
    ]);
    expect(addedItemId(7)).toMatch(/^ci-7-[0-9a-z]{4}$/);
  });

  // Ticks of different items and added items carry the new state, not a flip: every order of
  // arrival ends in the same list on every device.
  it.each([
    ['two ticks of different items', [tickMilk, tickEggs], 2],
    ['ticks and an added item', [tickMilk, addButter, tickEggs], 2],
    ['a tick and an untick of an open item', [tickMilk, untickBread], 1],
  ])('%s converge in either order', (_name, steps, done) => {
    const forward = steps.reduce((l, step) => step(l), list());
    const backward = [...steps].reverse().reduce((l, step) => step(l), list());
    const items = (l: ChatMessage[]) => [...l[0]!.checklist!.items].sort((a, b) => a.id.localeCompare(b.id));
    expect(items(forward)).toEqual(items(backward));
    expect(doneCount(forward[0]!.checklist!)).toBe(done);
  });

  it('changes nothing for an unknown checklist or item, and adds a repeated item once', () => {
    const start = list();
    expect(applyToggle(start, 'c1', 'ci-unbekannt', true)).toBe(start);
    expect(applyToggle(start, 'c-unbekannt', 'ci-5-0', true)).toBe(start);
    expect(applyAddItem(start, 'c-unbekannt', { id: 'x', text: 'x' })).toBe(start);
    const once = addButter(start);
    expect(addButter(once)).toBe(once);
    expect(once[0]!.checklist!.items.map((i) => i.text)).toEqual(['Milch', 'Brot', 'Eier', 'Butter']);
    expect(start[0]!.checklist!.items).toHaveLength(3);
  });
});
