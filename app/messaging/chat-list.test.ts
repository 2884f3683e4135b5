import { describe, expect, it } from 'vitest';
import type { GroupSummary } from '../crypto/records';
import { chatMessage as msg, groupSummary as group, memberInfo, PDF_FILE as FILE } from '../../tests/support/chat-records';
import { emptyChatPreview, globalSearch, messagePreview, quoteLine, searchInChat, VIEW_ONCE_QUOTE, visibleChats } from './chat-list';
import { pinPreview } from './outgoing';

describe('chat list', () => {
  const member = (name: string) => memberInfo(name, name);
  const groups = [
    group('a-dm', { is_direct: true, name: 'Anna' }),
    group('b-group', { name: 'Projekt', description: 'Bahnhof', members: [member('Zora')] }),
    group('c-dm', { is_direct: true, name: 'Carl' }),
    group('notes', { is_saved_notes: true, is_direct: true, name: 'Gespeicherte Nachrichten' }),
    group('d-group', { name: 'Sport' }),
    group('e-dm', { is_direct: true, name: 'Emil' }),
    group('f-group', { name: 'Chor' }),
  ];
  const ids = (list: GroupSummary[]) => list.map((g) => g.group_id);
  // Each chat's last message sets its activity; a-dm and e-dm tie, f-group has no message at all.
  const at = (...times: number[]) => times.map((t) => msg(`m${t}`, { timestamp_ms: t }));
  const state = {
    unreadByGroup: { 'c-dm': 2, notes: 1, 'a-dm': 0 },
    pinnedGroupIds: ['c-dm', 'd-group'],
    messagesByGroup: { 'a-dm': at(5, 20), 'b-group': at(30), 'c-dm': at(10), notes: at(1), 'd-group': at(50), 'e-dm': at(20) },
  };

  it.each([
    ['all', '', ['notes', 'd-group', 'c-dm', 'b-group', 'a-dm', 'e-dm', 'f-group']],
    ['direct', '', ['c-dm', 'a-dm', 'e-dm']],
    ['groups', '', ['d-group', 'b-group', 'f-group']],
    ['unread', '', ['notes', 'c-dm']],
    ['all', ' BAHN ', ['b-group']],
    ['all', 'zora', ['b-group']],
  ] as const)('tab %s with query %j', (filter, query, expected) => {
    // Saved notes, then pinned, then the rest; within each, the latest activity first.
    expect(ids(visibleChats(groups, filter, query, state))).toEqual(expected);
  });

  it('moves a chat up when a message arrives in it', () => {
    const later = { ...state, messagesByGroup: { ...state.messagesByGroup, 'f-group': at(60) } };
    expect(ids(visibleChats(groups, 'groups', '', later))).toEqual(['d-group', 'f-group', 'b-group']);
  });

  it.each([
    [msg('m', { deleted: true, text: 'weg' }), '🗑 Nachricht gelöscht'],
    [msg('m', { view_once: true }), '👁️ Einmal-Nachricht (1×)'],
    [msg('m', { view_once: true, view_once_opened: true }), '👁️ Einmal-Nachricht geöffnet'],
    [msg('m', { kind: 'poll', text: 'Wann?' }), '📊 Umfrage: Wann?'],
    [msg('m', { kind: 'checklist', text: 'Einkauf' }), '☑️ Liste: Einkauf'],
    [msg('m', { kind: 'file', file: { ...FILE, is_voice: true } }), '🎤 Verschlüsselte Sprachnachricht'],
    [msg('m', { kind: 'file', file: FILE }), '📎 plan.pdf'],
    [msg('m', { kind: 'file', file: { ...FILE, filename: '' } }), '📎 Verschlüsselte Datei'],
    [msg('Hallo'), 'Hallo'],
  ])('previews %#', (entry, preview) => {
    expect(messagePreview(entry)).toBe(preview);
  });

  it('previews empty chats by their kind', () => {
    expect([group('n', { is_saved_notes: true }), group('g', { members: [member('a'), member('b')] })].map(emptyChatPreview)).toEqual([
      'Privates E2EE-Notizbuch (Handy ↔ PC)',
      '2 Mitglieder · Unsichtbare Gruppe',
    ]);
  });
});

describe('search', () => {
  it('finds messages newest first per chat, skips hidden kinds and stops at twelve', () => {
    const many = Array.from({ length: 15 }, (_, i) => msg(`treffer ${i}`));
    const hidden = [
      msg('treffer deleted', { deleted: true }),
      msg('treffer once', { view_once: true }),
      msg('treffer sys', { kind: 'system' }),
    ];
    const hits = globalSearch([group('g', { name: 'Chat' })], { g: [...hidden, ...many] }, ' TREFFER ');
    expect(hits).toHaveLength(12);
    expect(hits[0]).toMatchObject({ groupId: 'g', chatName: 'Chat', messageId: 'treffer 14', senderName: 'Bob', snippet: 'treffer 14' });
    expect(globalSearch([group('g')], { g: many }, 't')).toEqual([]);
  });

  it('finds files by name and caption, with the name as snippet', () => {
    const file = msg('f', { kind: 'file', text: undefined, file: FILE });
    expect(globalSearch([group('g')], { g: [file] }, 'entwurf').map((h) => h.snippet)).toEqual(['plan.pdf']);
  });

  it('filters the open chat by text, sender and file name but not by caption', () => {
    const list = [msg('Hallo'), msg('x', { sender_name: 'Zora' }), msg('f', { kind: 'file', text: undefined, file: FILE })];
    expect(searchInChat(list, 'zora').map((m) => m.id)).toEqual(['x']);
    expect(searchInChat(list, 'PLAN').map((m) => m.id)).toEqual(['f']);
    expect(searchInChat(list, 'entwurf')).toEqual([]);
    expect(searchInChat(list, '  ')).toBe(list);
  });

  it('keeps the text and file of a view-once message out of search, quotes and pins; pins cut at whole code points', () => {
    const secret = msg('geheim', { view_once: true });
    const secretFile = msg('f', { kind: 'file', text: undefined, file: FILE, view_once: true });
    expect(searchInChat([secret, secretFile], 'geheim')).toEqual([]);
    expect(searchInChat([secret, secretFile], 'plan')).toEqual([]);
    expect(globalSearch([group('g')], { g: [secret, secretFile] }, 'plan')).toEqual([]);
    for (const entry of [secret, secretFile]) {
      expect(quoteLine(entry)).toBe(VIEW_ONCE_QUOTE);
      expect(pinPreview(entry)).toBe('');
    }
    expect(pinPreview(msg('weg', { deleted: true }))).toBe('');
    const long = `${'a'.repeat(79)}😀 und mehr`;
    expect(pinPreview(msg(long))).toBe(`${'a'.repeat(79)}😀`);
  });
});
