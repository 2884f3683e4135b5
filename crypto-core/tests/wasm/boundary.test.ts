import { generateKeyPairSync, sign, type KeyObject } from 'node:crypto';
import { readFileSync } from 'node:fs';

import { beforeAll, describe, expect, it } from 'vitest';

import { base64ToBytes } from '../../js/base64';
import { decryptFile, encryptFile } from '../../js/file';
import { generateInviteTicket, openInvitePayload, sealInvitePayload, tryOpenInvitePayload } from '../../js/invite';
import type { CryptoCoreFunctions } from '../../js/module';
import { heapContains, loadCryptoCore, thrownBy } from './load-core';

let core: CryptoCoreFunctions;
beforeAll(async () => {
  core = await loadCryptoCore();
});

const fixtures = JSON.parse(readFileSync(new URL('../fixtures/cross_build.json', import.meta.url), 'utf8')) as Record<string, string>;

function strongEnvelope(password: string, plaintext: string): Record<string, unknown> {
  return JSON.parse(core.encryptVaultStrongJson(password, plaintext)) as Record<string, unknown>;
}

describe('records written natively open through wasm', () => {
  it('vault envelopes v1 and v2', () => {
    expect(core.decryptVaultJson(fixtures.vault_password!, fixtures.vault_v1!)).toBe(fixtures.vault_plaintext);
    expect(core.decryptVaultJson(fixtures.vault_password!, fixtures.vault_v2!)).toBe(fixtures.vault_plaintext);
  });

  it('invite payload and file blob', () => {
    expect(core.decryptInvitePayloadJson(fixtures.invite_key_hex!, fixtures.invite_payload!)).toBe(fixtures.invite_plaintext);
    const file = core.decryptFileBytes(
      base64ToBytes(fixtures.file_ciphertext_b64!),
      fixtures.file_key_b64!,
      fixtures.file_nonce_b64!,
      fixtures.file_sha256_hex!,
    );
    expect(file).toEqual(base64ToBytes(fixtures.file_plaintext_b64!));
  });
});

describe('vault', () => {
  it('writes compact envelopes in key order and round-trips Unicode', () => {
    const standard = core.encryptVaultJson('pässwort', '');
    expect(standard).toMatch(
      /^\{"version":1,"salt_b64":"[A-Za-z0-9+/]{22}==","nonce_b64":"[A-Za-z0-9+/]{32}","ciphertext_b64":"[A-Za-z0-9+/]{704}"\}$/,
    );
    const strong = core.encryptVaultStrongJson('pässwort', 'Grüße 🗝');
    expect(strong).toMatch(
      /^\{"version":2,"salt_b64":"[^"]{24}","nonce_b64":"[^"]{32}","ciphertext_b64":"[^"]+","kdf_m_kib":65536,"kdf_t":3\}$/,
    );
    expect(core.decryptVaultJson('pässwort', strong)).toBe('Grüße 🗝');
  });

  it('throws the exact messages as bare strings', () => {
    const good = strongEnvelope('pw', 'x');
    const v1 = JSON.parse(core.encryptVaultJson('pw', 'x')) as Record<string, unknown>;
    const cases: Array<[string, string, string]> = [
      ['wrong password', JSON.stringify(good), 'Vault error: falsches Passwort oder beschaedigter Tresor'],
      ['version 3 before base64', JSON.stringify({ ...good, version: 3, salt_b64: '!' }), 'Vault error: unsupported vault version'],
      ['8191 KiB', JSON.stringify({ ...good, kdf_m_kib: 8191 }), 'Vault error: unsupported KDF parameters'],
      ['unpadded salt', JSON.stringify({ ...good, salt_b64: String(good.salt_b64).replace(/=+$/, '') }), 'Vault error: invalid salt'],
      ['v2 without kdf_t', JSON.stringify({ ...good, kdf_t: undefined }), 'Vault error: missing kdf_t'],
      ['duplicate key', JSON.stringify(good).replace('{', '{"version":2,'), 'duplicate field `version`'],
      ['missing key', JSON.stringify({ ...good, nonce_b64: undefined }), 'missing field `nonce_b64`'],
    ];
    for (const [name, envelope, message] of cases) {
      const password = name === 'wrong password' ? 'px' : 'pw';
      expect(
        thrownBy(() => core.decryptVaultJson(password, envelope)),
        name,
      ).toBe(message);
    }
    expect(thrownBy(() => core.decryptVaultJson('pw', '{'))).toMatch(/^parse error at line 1, column 2/);
    // Version 1 ignores carried parameters: these would give another key.
    expect(core.decryptVaultJson('pw', JSON.stringify({ ...v1, kdf_m_kib: 8192, kdf_t: 1 }))).toBe('x');
  });

  it('leaves no copy of the decrypted text in wasm memory', async () => {
    const marker = 'Tresorinhalt 7f3a9c, nur einmal im Speicher';
    const envelope = core.encryptVaultJson('pw', marker);
    // A fresh instance sees only the decryption, not the plaintext handed in for sealing.
    const reader = await loadCryptoCore();
    expect(reader.decryptVaultJson('pw', envelope)).toBe(marker);
    expect(heapContains(reader, marker)).toBe(false);
  });

  it('recovery keys are 16 groups of 4 upper-case hex digits', () => {
    const keys = new Set(Array.from({ length: 5 }, () => core.generateRecoveryKey()));
    expect(keys.size).toBe(5);
    for (const key of keys) expect(key).toMatch(/^[0-9A-F]{4}(-[0-9A-F]{4}){15}$/);
  });

  it('refuses arguments of the wrong type with a message', () => {
    expect(thrownBy(() => (core.encryptVaultJson as (a: unknown, b: unknown) => string)(42, 'x'))).toBe('password: expected a string');
  });
});

describe('kept vault key', () => {
  const envelope = (json: string) => JSON.parse(json) as Record<string, unknown>;

  it.each([
    ['a fresh key', () => core.VaultKey.derive('pässwort'), 1],
    ['the key of a version 1 record', () => core.VaultKey.forRecord('pässwort', core.encryptVaultJson('pässwort', 'alt')), 1],
    ['the key of a version 2 record', () => core.VaultKey.forRecord('pässwort', core.encryptVaultStrongJson('pässwort', 'alt')), 2],
  ] as const)('%s seals records the password alone opens, each under a fresh nonce', (_, makeKey, version) => {
    const key = makeKey();
    try {
      const first = key.sealJson('Grüße 🗝');
      const second = key.sealJson('zweiter Stand');
      expect(core.decryptVaultJson('pässwort', first)).toBe('Grüße 🗝');
      expect(core.decryptVaultJson('pässwort', second)).toBe('zweiter Stand');
      expect(key.openJson(second)).toBe('zweiter Stand');
      const [a, b] = [envelope(first), envelope(second)];
      expect(a.version).toBe(version);
      expect(b.salt_b64).toBe(a.salt_b64);
      expect(b.nonce_b64).not.toBe(a.nonce_b64);
      if (version === 1) expect(first).toMatch(/^\{"version":1,"salt_b64":"[^"]{24}","nonce_b64":"[^"]{32}","ciphertext_b64":"[^"]+"\}$/);
      else expect([a.kdf_m_kib, a.kdf_t]).toEqual([65536, 3]);
    } finally {
      key.free();
    }
  });

  it('refuses a wrong password, another salt and a freed key with the exact messages', () => {
    const record = core.encryptVaultJson('pw', 'x');
    const wrong = core.VaultKey.forRecord('px', record);
    expect(thrownBy(() => wrong.openJson(record))).toBe('Vault error: falsches Passwort oder beschaedigter Tresor');
    wrong.free();
    const key = core.VaultKey.forRecord('pw', record);
    expect(thrownBy(() => key.openJson(core.encryptVaultJson('pw', 'x')))).toBe('Vault error: vault salt differs from the key');
    key.free();
    expect(thrownBy(() => key.sealJson('x'))).toBe('VaultKey has been released');
    expect(thrownBy(() => core.VaultKey.forRecord('pw', '{'))).toMatch(/^parse error/);
  });
});

describe('invites', () => {
  it('tickets, sealed sizes and opening through the adapter', () => {
    const ticket = generateInviteTicket(core);
    expect(Object.keys(ticket)).toEqual(['mailbox_id', 'mailbox_auth', 'sym_key_hex']);
    expect(ticket.mailbox_id).toMatch(/^[0-9a-f]{32}$/);
    expect(ticket.sym_key_hex).toMatch(/^[0-9a-f]{64}$/);
    const payload = sealInvitePayload(core, ticket.sym_key_hex, {});
    expect(payload).toHaveLength(736);
    expect(sealInvitePayload(core, ticket.sym_key_hex, {})).not.toBe(payload);
    expect(openInvitePayload(core, ticket.sym_key_hex.toUpperCase(), payload)).toEqual({});
    expect(tryOpenInvitePayload(core, generateInviteTicket(core).sym_key_hex, payload)).toBeNull();
  });

  it('never hands out the same random bytes twice, in small draws over many refills', () => {
    // Hundreds of tickets draw several times the random source's pool, a few bytes at a time.
    const values = Array.from({ length: 300 }, () => generateInviteTicket(core)).flatMap((t) => [
      t.mailbox_id,
      t.mailbox_auth,
      t.sym_key_hex,
    ]);
    // Halves too: bytes served again, or wiped ones served as zeros, would repeat.
    const halves = values.flatMap((v) => [v.slice(0, v.length / 2), v.slice(v.length / 2)]);
    expect(new Set(halves).size).toBe(halves.length);
  });

  it('throws the exact messages as bare strings', () => {
    const key = generateInviteTicket(core).sym_key_hex;
    const payload = core.encryptInvitePayloadB64(key, '{}');
    const cases: Array<[string, string, string]> = [
      ['a'.repeat(63), payload, 'Cryptographic error: invalid invite key hex'],
      ['a'.repeat(62), payload, 'Cryptographic error: invite key must be 32 bytes'],
      [key, payload.slice(0, -1), 'Cryptographic error: invalid invite payload b64'],
      [key, Buffer.alloc(24).toString('base64'), 'Cryptographic error: invite payload too short'],
      [key, Buffer.alloc(30).toString('base64'), 'Cryptographic error: invite decryption failed'],
    ];
    for (const [k, p, message] of cases) expect(thrownBy(() => core.decryptInvitePayloadJson(k, p))).toBe(message);
  });
});

describe('files', () => {
  it.each([
    [0, 528],
    [65535, 65552],
    [65536, 131088],
  ])('a %i-byte file seals to %i bytes and opens again', (size, sealed) => {
    const file = Uint8Array.from({ length: size }, (_, i) => (i * 31 + 7) & 0xff);
    const bundle = encryptFile(core, file);
    expect(bundle.ciphertext).toHaveLength(sealed);
    expect(bundle.original_size).toBe(size);
    expect(decryptFile(core, bundle.ciphertext, bundle.key_b64, bundle.nonce_b64, bundle.sha256_hex.toUpperCase())).toEqual(file);
  });

  it('keeps the record order and refuses damage with the exact messages', () => {
    const json = core.encryptFileBytesJson(new Uint8Array([1, 2, 3]));
    expect(Object.keys(JSON.parse(json) as object)).toEqual(['key_b64', 'nonce_b64', 'sha256_hex', 'original_size', 'ciphertext_b64']);
    const bundle = encryptFile(core, new Uint8Array(100).fill(9));
    const other = encryptFile(core, new Uint8Array(10));
    const flipped = bundle.ciphertext.slice();
    flipped[5]! ^= 1;
    const open = (ct: Uint8Array, key: string, nonce: string, digest: string) => () => core.decryptFileBytes(ct, key, nonce, digest);
    expect(thrownBy(open(bundle.ciphertext, Buffer.alloc(31).toString('base64'), bundle.nonce_b64, bundle.sha256_hex))).toBe(
      'Cryptographic error: invalid file key/nonce size',
    );
    expect(thrownBy(open(flipped, bundle.key_b64, bundle.nonce_b64, bundle.sha256_hex))).toBe(
      'Cryptographic error: file decryption / auth tag failed',
    );
    expect(thrownBy(open(bundle.ciphertext, bundle.key_b64, bundle.nonce_b64, other.sha256_hex))).toBe(
      'Cryptographic error: file SHA-256 integrity mismatch',
    );
    expect(thrownBy(open(bundle.ciphertext, bundle.key_b64, bundle.nonce_b64, 'abc'))).toBe(
      'Cryptographic error: invalid expected SHA-256 hex',
    );
  });

  it('leaks no wasm memory on repeated failures', () => {
    const heapSize = () => (core as unknown as { HEAPU8: Uint8Array }).HEAPU8.length;
    const bundle = encryptFile(core, new Uint8Array(1 << 20));
    const damaged = bundle.ciphertext.slice();
    damaged[0]! ^= 1;
    const before = heapSize();
    for (let i = 0; i < 300; i++) {
      thrownBy(() => core.decryptFileBytes(damaged, bundle.key_b64, bundle.nonce_b64, bundle.sha256_hex));
      thrownBy(() => core.decryptVaultJson('pw', `{"version":3,"pad":"${'x'.repeat(1 << 16)}"}`));
    }
    // 300 leaked copies of the 1 MiB blob would grow the heap by about 300 MiB.
    expect(heapSize() - before).toBeLessThanOrEqual(16 * 1024 * 1024);
  });
});

describe('signatures', () => {
  // Signed by Node's own Ed25519, so the core is checked against another implementation.
  const signer = generateKeyPairSync('ed25519');
  const rawKey = (key: KeyObject) => Buffer.from(key.export({ format: 'jwk' }).x!, 'base64url').toString('base64');
  const publicKey = rawKey(signer.publicKey);
  const message = '{"version":"1.1.0","release_notes":"Schöner – und 🔒"}';
  const signature = sign(null, Buffer.from(message, 'utf8'), signer.privateKey).toString('base64');

  it.each([
    ['the signed text', publicKey, message, signature, true],
    ['the text with a character changed', publicKey, message.replace('ö', 'o'), signature, false],
    ['another key', rawKey(generateKeyPairSync('ed25519').publicKey), message, signature, false],
    ['a signature of the key length', publicKey, message, signature.slice(0, 43) + '=', false],
    ['an empty signature', publicKey, message, '', false],
    ['a key that is not base64', 'kein Schlüssel', message, signature, false],
  ])('%s', (_what, key, text, sig, valid) => {
    expect(core.verifySignature(key, text, sig)).toBe(valid);
  });

  it('refuses arguments of the wrong type with a message', () => {
    expect(thrownBy(() => (core.verifySignature as (a: unknown, b: unknown, c: unknown) => boolean)(publicKey, 7, signature))).toBe(
      'message: expected a string',
    );
  });
});
