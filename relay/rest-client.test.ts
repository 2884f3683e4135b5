import { createServer, type Socket } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { RELAY_MISSING, RelayProcess, relayBuilt } from '../tests/support/relay-process.mjs';
import { coreErrorText, RELAY_ANSWER_UNREADABLE_TEXT, RELAY_UNREACHABLE_TEXT } from '../crypto-core/js';
import { isTransient, MAILBOX_PAGE, RelayAnswerError, RelayHttpError, RelayUnreachableError, RTC_FALLBACK, RelayClient } from './rest-client';

const uniqueId = (prefix: string) => `${prefix}${crypto.getRandomValues(new Uint32Array(4)).join('')}`.slice(0, 40);

describe.skipIf(!relayBuilt())(`RelayClient against the relay server${relayBuilt() ? '' : ` (skipped: ${RELAY_MISSING})`}`, () => {
  let relay: RelayProcess;
  let client: RelayClient;
  const requested: string[] = [];

  beforeAll(async () => {
    relay = await RelayProcess.start();
    client = new RelayClient(
      () => relay.baseUrl,
      (input, init) => {
        requested.push(String(input));
        return fetch(input, init);
      },
    );
  });
  afterAll(() => relay?.stop());

  it('reads the health answer and reports other statuses as "HTTP {status}"', async () => {
    expect(typeof (await client.checkRelayHealth())).toBe('object');
    expect(typeof (await client.checkRelayHealth(`${relay.baseUrl}/`))).toBe('object');
    await expect(client.checkRelayHealth(`${relay.baseUrl}/nowhere`)).rejects.toThrow(/^HTTP 4\d\d$/);
  });

  it('counts, publishes and claims key packages with the German claim texts', async () => {
    const inbox = uniqueId('kp');
    expect(await client.countKeyPackages(inbox, 'auth-1')).toBe(0);
    await expect(client.claimKeyPackage(inbox)).rejects.toThrow(
      'Kontakt-ID auf dem Relay nicht gefunden (Kontakt muss zuerst online gewesen sein).',
    );
    expect(await client.publishKeyPackages(inbox, 'auth-1', ['AAAA', 'AAAB'], null, null)).toBe(2);
    expect(await client.countKeyPackages(inbox, 'auth-1')).toBe(2);
    const claimed = [await client.claimKeyPackage(inbox), await client.claimKeyPackage(inbox)];
    expect(claimed.sort()).toEqual(['AAAA', 'AAAB']);
    await expect(client.claimKeyPackage(inbox)).rejects.toThrow('Kontakt hat aktuell keine freien Einmal-KeyPackages mehr.');
  });

  it('posts and fetches welcomes; an unknown inbox has none', async () => {
    const inbox = uniqueId('wi');
    expect(await client.fetchWelcomes(inbox, 'auth-w', 0)).toEqual([]);
    await client.publishKeyPackages(inbox, 'auth-w', ['AAAA'], null, null);
    await client.postWelcome(inbox, 'd2VsY29tZQ==');
    const [envelope] = await client.fetchWelcomes(inbox, 'auth-w', 0);
    expect(envelope?.ciphertext).toBe('d2VsY29tZQ==');
  });

  it('posts to a mailbox and fetches the same envelope; an unknown mailbox fails', async () => {
    const mailbox = uniqueId('mb');
    await expect(client.fetchMailbox(uniqueId('none'), 'x', 0)).rejects.toThrow();
    const posted = await client.sendToMailbox(mailbox, 'mb-auth', 'Y2lwaGVy');
    const [envelope] = await client.fetchMailbox(mailbox, 'mb-auth', 0);
    expect(envelope).toEqual({ seq: posted.seq, timestamp_ms: posted.timestamp_ms, ciphertext: 'Y2lwaGVy' });
  });

  it('fetches a mailbox longer than one answer page by page, every item once and in order, from any point', async () => {
    const mailbox = uniqueId('pg');
    const posted: number[] = [];
    for (let i = 0; i < MAILBOX_PAGE + 3; i++) posted.push((await client.sendToMailbox(mailbox, 'pg-auth', btoa(`m${i}`))).seq);
    requested.length = 0;
    expect((await client.fetchMailbox(mailbox, 'pg-auth', 0)).map((e) => e.seq)).toEqual(posted);
    expect(requested).toHaveLength(2);
    const middle = posted[MAILBOX_PAGE - 5]!;
    expect((await client.fetchMailbox(mailbox, 'pg-auth', middle)).map((e) => e.seq)).toEqual(posted.filter((s) => s > middle));
  });

  it('uploads and downloads a blob byte for byte', async () => {
    const inbox = uniqueId('bl');
    await client.publishKeyPackages(inbox, 'auth-b', ['AAAA'], null, null);
    const bytes = new Uint8Array([0, 1, 2, 250, 255]);
    const blobId = await client.uploadBlob(bytes, { kind: 'inbox', inboxId: inbox, inboxAuth: 'auth-b' });
    expect(await client.downloadBlob(blobId)).toEqual(bytes);
  });

  it('streams a large blob with rising progress up to its full size; a missing blob fails', async () => {
    const inbox = uniqueId('bp');
    await client.publishKeyPackages(inbox, 'auth-p', ['AAAA'], null, null);
    const bytes = new Uint8Array(3 * 1024 * 1024 + 7).map((_, i) => i * 31);
    const blobId = await client.uploadBlob(bytes, { kind: 'inbox', inboxId: inbox, inboxAuth: 'auth-p' });
    const seen: [number, number][] = [];
    const received = await client.downloadBlob(blobId, (done, total) => seen.push([done, total]));
    expect(Buffer.from(received).equals(Buffer.from(bytes))).toBe(true);
    expect(seen.at(-1)).toEqual([bytes.length, bytes.length]);
    expect(seen.every(([done], i) => i === 0 || done > seen[i - 1]![0])).toBe(true);
    await expect(client.downloadBlob(uniqueId('gone'), () => undefined)).rejects.toMatchObject({ status: 404 });
  });

  it('percent-encodes every path part', async () => {
    requested.length = 0;
    await client.countKeyPackages('a/b?c d', 'x').catch(() => 0);
    expect(requested).toEqual([`${relay.baseUrl}/api/v1/keypackages/a%2Fb%3Fc%20d/count`]);
  });

  it('answers the RTC configuration, or the fallback when the relay is unreachable', async () => {
    expect(Array.isArray((await client.fetchRtcConfig()).ice_servers)).toBe(true);
    const dead = new RelayClient(() => 'http://127.0.0.1:9');
    expect(await dead.fetchRtcConfig()).toEqual(RTC_FALLBACK);
    await expect(dead.checkRelayHealth()).rejects.toThrow();
  });
});

describe('RelayClient against a relay that never answers', () => {
  it('ends every ordinary call with a time-out failure', async () => {
    const sockets: Socket[] = [];
    const server = createServer((socket) => sockets.push(socket));
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address() as { port: number };
    try {
      const stalled = new RelayClient(() => `http://127.0.0.1:${port}`, undefined, 300);
      await expect(stalled.fetchMailbox('mb', 'auth', 0)).rejects.toMatchObject({ name: 'TimeoutError' });
      await expect(stalled.sendToMailbox('mb', 'auth', 'AAAA')).rejects.toMatchObject({ name: 'TimeoutError' });
      expect(await stalled.fetchRtcConfig()).toEqual(RTC_FALLBACK);
    } finally {
      sockets.forEach((s) => s.destroy());
      server.close();
    }
  });
});

describe('what the user reads of a failure', () => {
  it.each([
    ['Chromium without an answer', new TypeError('Failed to fetch'), RELAY_UNREACHABLE_TEXT],
    ['Firefox without an answer', new TypeError('NetworkError when attempting to fetch resource.'), RELAY_UNREACHABLE_TEXT],
    ['Safari without an answer', new TypeError('Load failed'), RELAY_UNREACHABLE_TEXT],
    ['a time-out', new DOMException('The operation timed out.', 'TimeoutError'), RELAY_UNREACHABLE_TEXT],
    ['an answer that is no JSON', new SyntaxError('Unexpected token < in JSON at position 0'), RELAY_ANSWER_UNREADABLE_TEXT],
    ['the same as text', 'SyntaxError: Unexpected end of JSON input', RELAY_ANSWER_UNREADABLE_TEXT],
    [
      'a wrong vault password',
      'Vault error: falsches Passwort oder beschaedigter Tresor',
      'Tresorfehler: Falsches Passwort oder beschädigter Tresor',
    ],
    ['a vault of another version', 'Vault error: unsupported vault version', 'Tresorfehler: Tresor-Version wird nicht unterstützt'],
    ['a rarer vault detail', 'Vault error: missing kdf_m_kib', 'Tresorfehler: missing kdf_m_kib'],
    ['an MLS failure', 'MLS protocol error: epoch mismatch', 'MLS-Protokollfehler: epoch mismatch'],
    ['a group gone', 'Group not found: ab12', 'Gruppe nicht gefunden: ab12'],
    ['a generic core error', 'Error: bad input', 'Fehler: bad input'],
    ['a German text of our own', new Error('Keine aktive Sitzung'), 'Keine aktive Sitzung'],
  ])('%s', (_, thrown, shown) => {
    expect(coreErrorText(thrown)).toBe(shown);
  });

  it('turns a relay that is away, and an answer that cannot be read, into errors of their own that wait for a retry', async () => {
    const dead = new RelayClient(() => 'http://127.0.0.1:9');
    const away = await dead.sendToMailbox('mb', 'auth', 'AAAA').catch((e: unknown) => e);
    expect(away).toBeInstanceOf(RelayUnreachableError);
    expect(coreErrorText(away)).toBe(RELAY_UNREACHABLE_TEXT);
    expect(isTransient(away)).toBe(true);

    const server = createServer((socket) => {
      socket.end('HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\nConnection: close\r\n\r\n<html>');
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const { port } = server.address() as { port: number };
      const garbled = await new RelayClient(() => `http://127.0.0.1:${port}`).sendToMailbox('mb', 'auth', 'AAAA').catch((e: unknown) => e);
      expect(garbled).toBeInstanceOf(RelayAnswerError);
      expect(coreErrorText(garbled)).toBe(RELAY_ANSWER_UNREADABLE_TEXT);
    } finally {
      server.close();
    }
  });

  it.each([
    [413, 'Zu groß für das Relay (HTTP 413)', false],
    [403, 'Das Relay verweigert den Zugriff (HTTP 403)', false],
    [400, 'Vom Relay abgelehnt (HTTP 400)', false],
    [503, 'Störung beim Relay (HTTP 503)', true],
    [429, 'Relay überlastet – später erneut versuchen (HTTP 429)', true],
  ])('a refusal with status %i reads "%s" (sent again later: %s)', async (status, text, transient) => {
    const client = new RelayClient(
      () => 'http://relay.invalid',
      async () => new Response('some english detail', { status }),
    );
    const refused = await client.sendToMailbox('mb', 'auth', 'AAAA').catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(RelayHttpError);
    expect(refused).toMatchObject({ status, message: text, body: 'some english detail' });
    expect(isTransient(refused)).toBe(transient);
  });
});
