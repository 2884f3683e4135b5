import { describe, expect, it } from 'vitest';
import { sealInvitePayload } from '../../crypto-core/js';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import type { CryptoCoreModule } from '../crypto/crypto-core';
import { createGuestSession, FALLBACK_HOST_NAME, guestShareUrl, openGuestRecord, parseGuestLink, readGuestLink } from './links';
import { deriveRoom, newRoomKeyPair, openHandshake } from './room';

const MAILBOX = 'a'.repeat(32);
const AUTH = 'b'.repeat(32);
const KEY = 'c'.repeat(64);
const link = (rest: string) => `#guest=${MAILBOX}.${AUTH}.${rest}`;

describe('guest links', () => {
  it.each([
    ['a full link', link(`${KEY}.1700000000000.QW5uYQ`), { expires_at_ms: 1_700_000_000_000, host_name: 'Anna' }],
    ['no host name', link(`${KEY}.5`), { expires_at_ms: 5, host_name: FALLBACK_HOST_NAME }],
    ['a host name that is no base64', link(`${KEY}.5.%%%`), { host_name: FALLBACK_HOST_NAME }],
    ['an empty expiry (expired at once)', link(`${KEY}.`), { expires_at_ms: 0 }],
    ['an upper-case key', link(`${KEY.toUpperCase()}.5`), { sym_key_hex: KEY.toUpperCase() }],
  ])('reads %s', (_, fragment, expected) => {
    expect(parseGuestLink(fragment)).toMatchObject({ mailbox_id: MAILBOX, auth_token: AUTH, host_key: null, ...expected });
  });

  it.each([
    ['a key of 63 characters', link(`${KEY.slice(1)}.5`)],
    ['a key with a character that is no hex digit', link(`${KEY.slice(1)}x.5`)],
    ['an expiry "abc"', link(`${KEY}.abc`)],
    ['three parts', link(KEY)],
    ['a short mailbox id', `#guest=abc.${AUTH}.${KEY}.5`],
    ['a cut room key', link(`${KEY}.5.QW5uYQ.${'A'.repeat(86)}`)],
  ])('takes %s for a damaged link', (_, fragment) => {
    expect(readGuestLink(fragment)).toEqual({ kind: 'broken' });
  });

  it('is no guest link without its prefix', () => {
    expect(readGuestLink(`#join=${MAILBOX}.${AUTH}.${KEY}`)).toEqual({ kind: 'none' });
  });

  it('carries a host name with umlauts, and "Gastgeber" for none, through base64url', () => {
    const fields = { mailbox_id: MAILBOX, auth_token: AUTH, sym_key_hex: KEY, expires_at_ms: 9 };
    for (const [name, shown] of [
      ['Jürgen Größe-Öztürk ✓', 'Jürgen Größe-Öztürk ✓'],
      ['', 'Gastgeber'],
    ]) {
      const url = guestShareUrl('https://relay.example', fields, name!, null);
      expect(url).not.toMatch(/[+/=]$/);
      expect(parseGuestLink(url.slice(url.indexOf('#')))?.host_name).toBe(shown);
    }
  });
});

describe.skipIf(!globalThis.crypto?.subtle)('guest rooms', () => {
  it('gives host and guest the same room, and another guest a different one', async () => {
    const [host, guest, other] = await Promise.all([newRoomKeyPair(), newRoomKeyPair(), newRoomKeyPair()]);
    const hostSide = await deriveRoom(host!.privateKey, guest!.publicKey, MAILBOX);
    expect(await deriveRoom(guest!.privateKey, host!.publicKey, MAILBOX)).toEqual(hostSide);
    expect(await deriveRoom(other!.privateKey, host!.publicKey, MAILBOX)).not.toEqual(hostSide);
    expect(hostSide.mailbox_id).toMatch(/^[0-9a-f]{32}$/);
    expect(hostSide.auth_token).toMatch(/^[0-9a-f]{32}$/);
    expect(hostSide.sym_key_hex).toMatch(/^[0-9a-f]{64}$/);
    // The link of a session with a key pair carries its public half, and reads back whole.
    const url = guestShareUrl(
      'https://r',
      { mailbox_id: MAILBOX, auth_token: AUTH, sym_key_hex: KEY, expires_at_ms: 9 },
      'Anna',
      host!.publicKey,
    );
    expect(parseGuestLink(url.slice(url.indexOf('#')))?.host_key).toBe(host!.publicKey);
  });
});

const core = (await loadNodeCryptoCore()) as CryptoCoreModule;

describe.skipIf(!core)(`guest records with the real crypto core${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  it('makes sessions of the chosen lifetime, opens chat records and handshakes, and nothing foreign', () => {
    const session = createGuestSession(core, 'https://r', 'Anna', 4, '  ', 1_000, null);
    expect(session.expires_at_ms - session.created_at_ms).toBe(14_400_000);
    expect(session.label).toBe('Gast-Chat (4h)');
    expect(session.id).toBe(`guest-${session.mailbox_id.slice(0, 12)}`);
    const key = session.sym_key_hex;
    const text = { id: 'gm-1-abcdef', sender_role: 'guest', sender_name: 'Bert', kind: 'text', text: 'Hallo', timestamp_ms: 1 };
    expect(openGuestRecord(core, key, sealInvitePayload(core, key, text))).toEqual(text);
    const foreignKey = createGuestSession(core, 'https://r', 'Anna', 1, '', 1, null).sym_key_hex;
    expect(openGuestRecord(core, key, sealInvitePayload(core, foreignKey, text))).toBeNull();
    for (const bad of [{ ...text, sender_role: 'admin' }, { ...text, kind: 'file' }, { guest_key: 'k' }, 'text', null]) {
      expect(openGuestRecord(core, key, sealInvitePayload(core, key, bad))).toBeNull();
    }
    expect(openHandshake(core, key, sealInvitePayload(core, key, { guest_key: 'k' }))).toEqual({ guest_key: 'k' });
    expect(openHandshake(core, key, sealInvitePayload(core, key, text))).toBeNull();
    expect(openGuestRecord(core, key, 'not base64!')).toBeNull();
  });
});
