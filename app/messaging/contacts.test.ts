import { describe, expect, it } from 'vitest';
import { groupSummary as group, memberInfo as member } from '../../tests/support/chat-records';
import { chatPicture, contactIdFromCode, contactLink, inboxIdFromInput, mergeContacts } from './contacts';

describe('updateContacts', () => {
  const me = member('me', 'Ich', { is_self: true });
  const laptop = { inbox_id: 'laptop', device_label: 'Laptop', linked_at_ms: 1 };

  it('adds new members at the end and never the user or a linked device', () => {
    const contacts = [{ inbox_id: 'bob', display_name: 'Bob', safety_fingerprint: 'fp-bob', last_seen_ms: 5 }];
    const groups = [group('g1', { members: [me, member('laptop', 'Ich'), member('carol', 'Carol'), member('bob', 'Bob')] })];
    expect(mergeContacts(contacts, groups, [laptop], 99)).toEqual([
      contacts[0],
      { inbox_id: 'carol', display_name: 'Carol', safety_fingerprint: 'fp-carol', last_seen_ms: 99 },
    ]);
  });

  it('updates a renamed contact in place and keeps the same list when only a fingerprint changed', () => {
    const contacts = [
      { inbox_id: 'bob', display_name: 'Bob', safety_fingerprint: 'old', last_seen_ms: 5 },
      { inbox_id: 'carol', display_name: 'Carol', safety_fingerprint: 'fp-carol', last_seen_ms: 5 },
    ];
    expect(mergeContacts(contacts, [group('g', { members: [member('bob', 'Bob')] })], [], 99)).toBe(contacts);
    const renamed = mergeContacts(contacts, [group('g', { members: [member('bob', 'Robert')] })], [], 99);
    expect(renamed.map((c) => [c.inbox_id, c.display_name, c.last_seen_ms])).toEqual([
      ['bob', 'Robert', 99],
      ['carol', 'Carol', 5],
    ]);
  });

  it('leaves out members whose id is not bound to their key or who show another key', () => {
    const contacts = [{ inbox_id: 'bob', display_name: 'Bob', safety_fingerprint: 'fp-bob', last_seen_ms: 5 }];
    const groups = [
      group('g', {
        members: [
          member('bob', 'Mallory', { identity_conflict: true }),
          member('carol', 'Carol', { identity_bound: false }),
          member('dave', 'Dave'),
        ],
      }),
    ];
    expect(mergeContacts(contacts, groups, [], 99)).toEqual([
      contacts[0],
      { inbox_id: 'dave', display_name: 'Dave', safety_fingerprint: 'fp-dave', last_seen_ms: 99 },
    ]);
  });
});

describe('contact codes', () => {
  it('puts the id into the fragment of the link', () => {
    expect(contactLink('https://relay.example', 'ab12')).toBe('https://relay.example/#contact=ab12');
  });

  it.each([
    ['a contact link', '  https://x.example/#contact=0123456789abcdef0123  ', '0123456789abcdef0123'],
    ['a bare id', ' 0123456789abcdef0123 ', '0123456789abcdef0123'],
    ['a link with too short an id', 'https://x/#contact=abc', 'https://x/#contact=abc'],
  ])('%s', (_name, code, id) => {
    expect(contactIdFromCode(code)).toBe(id);
  });

  const ID = '0123456789abcdef0123456789abcdef01234567';
  it.each([
    ['the own contact link', contactLink('https://relay.example', ID), ID],
    ['an id in capitals', ` ${ID.toUpperCase()} `, ID],
    ['a link with a percent-encoded id in capitals', `https://x/#contact=${encodeURIComponent(ID.toUpperCase())}`, ID],
    ['a word', 'hallo', null],
    ['an id one digit short', ID.slice(1), null],
    ['a link with a non-hex id', `https://x/#contact=${ID.slice(1)}z`, null],
  ])('takes the inbox id from %s', (_name, input, id) => {
    expect(inboxIdFromInput(input)).toBe(id);
  });
});

describe('chat picture', () => {
  const me = member('me', 'Ich', { is_self: true });
  const own = new Set(['me']);
  it.each([
    [
      'the group picture first',
      group('g', { members: [me, member('bob', 'Bob')], is_direct: true, avatar_data_url: 'data:image/png;base64,AA==' }),
      'data:image/png;base64,AA==',
    ],
    [
      'the partner picture of a direct chat',
      group('g', { members: [me, member('bob', 'Bob')], is_direct: true }),
      'data:image/jpeg;base64,Qk9C',
    ],
    ['none for a group without picture', group('g', { members: [me, member('bob', 'Bob')] }), null],
  ])('%s', (_name, g, picture) => {
    expect(chatPicture(g, own, { bob: 'data:image/jpeg;base64,Qk9C' })).toBe(picture);
  });
});
