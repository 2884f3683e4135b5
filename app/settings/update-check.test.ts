import { generateKeyPairSync, sign, type KeyObject } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import type { UpdateInfo } from '../state/app-state';
import { APP_VERSION_CODE } from '../version';
import { addressOnBase, downloadLink, fetchNewerVersion, HOST_UPDATE_DOWNLOAD, verifiedUpdateInfo, type UpdateTrust } from './update-check';

const core = await loadNodeCryptoCore();

/** The tests' own release key; the built-in one never signs anything here. */
function testKey() {
  const pair = generateKeyPairSync('ed25519');
  const raw = (key: KeyObject) => Buffer.from(key.export({ format: 'jwk' }).x!, 'base64url').toString('base64');
  return {
    publicKey: raw(pair.publicKey),
    signText: (text: string) => sign(null, Buffer.from(text, 'utf8'), pair.privateKey).toString('base64'),
    /** The signed form the release tool writes: readable copies, `signed` and `signature`. */
    manifest(fields: Record<string, unknown>): Record<string, unknown> {
      const signed = JSON.stringify(fields);
      return { ...fields, signed, signature: this.signText(signed) };
    },
  };
}

const damaged = (b64: string) => (b64.startsWith('A') ? 'B' : 'A') + b64.slice(1);

const NEWER = {
  version: '1.1.0',
  version_code: APP_VERSION_CODE + 1,
  release_notes: 'Schneller und schöner.',
  exe_url: '/Kelvrane-Zire.exe',
  download_page: '/download.html',
};

describe.skipIf(!core)(`signed update manifests${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  const key = testKey();
  const other = testKey();
  const trust: UpdateTrust = { publicKey: key.publicKey, verifySignature: (k, m, s) => core!.verifySignature(k, m, s) };
  const good = key.manifest(NEWER);

  it.each([
    ['a manifest signed by the key', good, null],
    ['readable copies changed beside the signed text', { ...good, version: '6.6.6', release_notes: 'Jetzt installieren!' }, null],
    [
      'a forged text under a real signature',
      { ...good, signed: JSON.stringify({ ...NEWER, release_notes: 'Jetzt installieren!' }) },
      'signature does not verify',
    ],
    [
      'the signature of other content',
      { ...good, signature: key.signText('{"version":"9.9.9","version_code":99}') },
      'signature does not verify',
    ],
    ['a manifest signed by another key', other.manifest(NEWER), 'signature does not verify'],
    ['a damaged signature', { ...good, signature: damaged(String(good.signature)) }, 'signature does not verify'],
    ['a signature that is not base64', { ...good, signature: 'kein Base64' }, 'signature does not verify'],
    ['no signature', { ...NEWER }, 'not signed'],
    ['a signature that is not a text', { ...good, signature: 42 }, 'not signed'],
    ['a signed text that is not JSON', { signed: 'Update!', signature: key.signText('Update!') }, 'not JSON'],
    ['a signed version code that is a text', key.manifest({ ...NEWER, version_code: '14' }), 'integral version_code'],
    ['a signed exe_url with "@host"', key.manifest({ ...NEWER, exe_url: '@evil.example/Kelvrane-Zire.exe' }), 'exe_url is not a path'],
    [
      'a signed download_page that is protocol-relative',
      key.manifest({ ...NEWER, download_page: '//evil.example/' }),
      'download_page is not a path',
    ],
    ['not an object', null, 'not signed'],
  ])('%s', (_what, doc, refusal) => {
    if (refusal === null) {
      const info = verifiedUpdateInfo(doc, trust);
      expect(info).toMatchObject({ ...NEWER, signed: good.signed, signature: good.signature });
    } else {
      expect(() => verifiedUpdateInfo(doc, trust)).toThrow(refusal);
    }
  });

  describe('fetched from the relay', () => {
    afterEach(() => vi.unstubAllGlobals());

    const fetchWith = async (body: string) => {
      vi.stubGlobal('fetch', async () => new Response(body, { status: 200 }));
      const log: string[] = [];
      const info = await fetchNewerVersion(
        'https://relay.example',
        0,
        async () => trust,
        (line) => log.push(line),
      );
      return { info, log };
    };

    it('tells of a newer signed version, of the own version nothing, and logs every refusal once', async () => {
      expect((await fetchWith(JSON.stringify(good))).info?.version).toBe('1.1.0');
      expect(await fetchWith(JSON.stringify(key.manifest({ ...NEWER, version_code: APP_VERSION_CODE })))).toEqual({ info: null, log: [] });
      const unsigned = await fetchWith(JSON.stringify(NEWER));
      expect(unsigned.info).toBeNull();
      expect(unsigned.log).toEqual(['Update check: version.json unusable (not signed)']);
      const forged = await fetchWith(JSON.stringify(other.manifest(NEWER)));
      expect(forged.info).toBeNull();
      expect(forged.log).toHaveLength(1);
    });
  });
});

describe('download address', () => {
  it.each([
    ['https://relay.example', '/Kelvrane-Zire.exe', 'https://relay.example/Kelvrane-Zire.exe'],
    ['https://relay.example/zire', '/Kelvrane-Zire.exe', 'https://relay.example/zire/Kelvrane-Zire.exe'],
    ['https://relay.example:8443', '/d/Kelvrane-Zire.exe?v=14', 'https://relay.example:8443/d/Kelvrane-Zire.exe?v=14'],
    ['http://127.0.0.1:8787', '/Kelvrane-Zire.exe', 'http://127.0.0.1:8787/Kelvrane-Zire.exe'],
    ['https://relay.example', '/@evil.example', 'https://relay.example/@evil.example'],
    ['https://relay.example', '@evil.example/Kelvrane-Zire.exe', null],
    ['https://relay.example', ':pw@evil.example/Kelvrane-Zire.exe', null],
    ['https://relay.example', '//evil.example/Kelvrane-Zire.exe', null],
    ['https://relay.example', '/\\evil.example/Kelvrane-Zire.exe', null],
    ['https://relay.example', '/\t/evil.example/Kelvrane-Zire.exe', null],
    ['https://relay.example', 'https://evil.example/Kelvrane-Zire.exe', null],
    ['https://relay.example', 'javascript:alert(1)', null],
    ['https://relay.example', '.evil.example/Kelvrane-Zire.exe', null],
    ['https://relay.example', '-evil.example/Kelvrane-Zire.exe', null],
    ['https://relay.example', ':8080/Kelvrane-Zire.exe', null],
    ['https://relay.example', 'Kelvrane-Zire.exe', null],
    ['https://relay.example', '/Kelvrane Zire.exe', null],
    ['https://relay.example', '', null],
    ['https://user@relay.example', '/Kelvrane-Zire.exe', null],
    ['ftp://relay.example', '/Kelvrane-Zire.exe', null],
    ['kelvrane://app', '/Kelvrane-Zire.exe', null],
    ['', '/Kelvrane-Zire.exe', null],
  ])('%s + %s', (base, path, address) => {
    expect(addressOnBase(base, path)).toBe(address);
  });

  const info: UpdateInfo = {
    version: '1.1.0',
    version_code: 14,
    release_notes: '',
    apk_url: undefined,
    exe_url: undefined,
    download_page: '/download.html',
    signed: '{"version":"1.1.0","version_code":14,"download_page":"/download.html"}',
    signature: 'c2lnbmF0dXJl+/8=',
  };

  it('links the executable on the relay, and in the desktop host through the host with the signed manifest', () => {
    expect(downloadLink('https://relay.example', info, false)).toBe('https://relay.example/Kelvrane-Zire.exe');
    const link = new URL(downloadLink('https://relay.example', info, true)!);
    expect(`${link.protocol}//${link.host}${link.pathname}`).toBe(HOST_UPDATE_DOWNLOAD);
    expect(Object.fromEntries(link.searchParams)).toEqual({
      base: 'https://relay.example',
      signed: info.signed,
      signature: info.signature,
    });
    expect(downloadLink('https://relay.example@evil.example', info, true)).toBeNull();
  });
});
