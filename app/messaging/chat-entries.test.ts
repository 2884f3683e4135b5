import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../state/records';
import { chatMessage, PDF_FILE as FILE } from '../../tests/support/chat-records';
import {
  applyDeletion,
  applyEdit,
  DELETED_TEXT,
  markViewOnceOpened,
  toggleReaction,
  VIEW_ONCE_GONE_TEXT,
  type SenderRef,
} from './chat-entries';

const ALICE: SenderRef = { inboxId: 'alice', fingerprint: 'fp-alice', conflict: false };

const entry = (id: string, extra: Partial<ChatMessage> = {}) =>
  chatMessage(id, { sender_inbox_id: 'alice', sender_fingerprint: 'fp-alice', sender_name: 'Alice', text: `text ${id}`, ...extra });

describe('reaction toggle', () => {
  it('adds a reactor, takes the same reaction back and drops the emptied emoji', () => {
    let list = [entry('m1', { reactions: { '👍': ['bob'] } })];
    list = toggleReaction(list, 'm1', '🔥', 'carol');
    list = toggleReaction(list, 'm1', '👍', 'carol');
    expect(list[0]!.reactions).toEqual({ '👍': ['bob', 'carol'], '🔥': ['carol'] });
    list = toggleReaction(toggleReaction(list, 'm1', '🔥', 'carol'), 'm1', '👍', 'bob');
    expect(list[0]!.reactions).toEqual({ '👍': ['carol'] });
  });

  it('leaves the list itself untouched when the target is unknown', () => {
    const list = [entry('m1')];
    expect(toggleReaction(list, 'nope', '👍', 'bob')).toBe(list);
  });
});

describe('deletion and edit by the sender', () => {
  it.each([
    ['the author by fingerprint', ALICE, true],
    ['the author by inbox id when the entry has no fingerprint', { inboxId: 'alice', fingerprint: null, conflict: false }, true],
    ['another member', { inboxId: 'bob', fingerprint: 'fp-bob', conflict: false }, false],
    ['the author id with a foreign key', { inboxId: 'alice', fingerprint: 'fp-mallory', conflict: false }, false],
    ['the author under an identity conflict', { ...ALICE, conflict: true }, false],
  ])('%s: applied = %s', (_name, sender, applied) => {
    const list = [entry('m1', { file: FILE, reactions: { '👍': ['bob'] } })];
    const deleted = applyDeletion(list, 'm1', sender as SenderRef);
    const edited = applyEdit(list, 'm1', 'neu', 42, sender as SenderRef);
    if (!applied) {
      expect(deleted).toBe(list);
      expect(edited).toBe(list);
      return;
    }
    expect(deleted[0]).toMatchObject({ deleted: true, text: DELETED_TEXT });
    expect(deleted[0]).not.toHaveProperty('file');
    expect(deleted[0]).not.toHaveProperty('reactions');
    expect(edited[0]).toMatchObject({ text: 'neu', edited_at_ms: 42 });
    expect(list[0]!.text).toBe('text m1');
  });

  it('does not edit a deleted entry', () => {
    const list = applyDeletion([entry('m1')], 'm1', ALICE);
    expect(applyEdit(list, 'm1', 'neu', 42, ALICE)).toBe(list);
  });
});

describe('one-time messages', () => {
  it('destroys an opened one-time entry and ignores ordinary ones', () => {
    const list = [entry('once', { view_once: true, file: FILE }), entry('plain')];
    const opened = markViewOnceOpened(markViewOnceOpened(list, 'once'), 'plain');
    expect(opened[0]).toMatchObject({ view_once_opened: true, text: VIEW_ONCE_GONE_TEXT });
    expect(opened[0]).not.toHaveProperty('file');
    expect(opened[1]).toBe(list[1]);
  });
});
