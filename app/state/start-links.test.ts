import { describe, expect, it } from 'vitest';
import { parseJoinInput, parseStartLink } from './start-links';

const h = (n: number, c = 'a') => c.repeat(n);

describe('parseStartLink', () => {
  it.each([
    ['#contact=' + h(16), { kind: 'contact', inboxId: h(16) }],
    ['contact=%20' + h(20) + '%20', { kind: 'contact', inboxId: h(20) }],
    ['#contact=' + h(15), null],
    ['#contact=%ZZ' + h(16), { kind: 'contact', inboxId: '%ZZ' + h(16) }],
    [`#join=${h(16)}.${h(16, 'b')}.${h(64, 'c')}`, { kind: 'join', mailboxId: h(16), mailboxAuth: h(16, 'b'), symKeyHex: h(64, 'c') }],
    [`#join=${h(16)}.${h(16)}.${h(63)}`, null],
    [`#join=${h(16)}.${h(16)}.${h(65)}`, null],
    [`#join=${h(15)}.${h(16)}.${h(64)}`, null],
    [`#join=${h(16)}.${h(16)}.${h(64)}.x`, null],
    ['#guest=abc', null],
    ['', null],
  ])('%s', (fragment, expected) => {
    expect(parseStartLink(fragment)).toEqual(expected);
  });
});

describe('parseJoinInput', () => {
  const key = h(64, 'c');
  it.each([
    [`  https://relay.example/#join=mb.auth.${key}  `, { mailboxId: 'mb', mailboxAuth: 'auth', symKeyHex: key }],
    [`join=mb.auth.${key}`, { mailboxId: 'mb', mailboxAuth: 'auth', symKeyHex: key }],
    [`https://x/#contact=abc#join=mb.auth.${key}`, null],
    [`https://x/#join=mb.auth.${h(63)}`, null],
    [`https://x/#join=mb.${key}`, null],
    ['irgendwas', null],
  ])('%s', (input, expected) => {
    expect(parseJoinInput(input)).toEqual(expected);
  });
});
