import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { realTimers } from '../../relay/timers';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import { RELAY_MISSING, RelayProcess, relayBuilt } from '../../tests/support/relay-process.mjs';
import { startFixture } from '../../tests/support/session-fixture';
import { startDirectChat } from '../messaging/direct-chat';
import { deleteForEveryone } from '../messaging/outgoing';
import { RELAY_UNREACHABLE_TEXT } from '../../crypto-core/js';
import { Attachments } from './attachments';
import type { MediaTools } from './media-tools';

const core = await loadNodeCryptoCore();
const missing = !core ? CRYPTO_CORE_MISSING : !relayBuilt() ? RELAY_MISSING : null;

/** Pictures pass unchanged and are counted; saves are kept. Node has no picture codecs or microphone. */
class RecordingTools implements MediaTools {
  prepared: string[] = [];
  saved: { name: string; bytes: Uint8Array }[] = [];
  async prepareImage(file: File) {
    this.prepared.push(file.name);
    return { file, compressed: false };
  }
  save(blob: Blob, filename: string) {
    void blob.arrayBuffer().then((b) => this.saved.push({ name: filename, bytes: new Uint8Array(b) }));
  }
  record(): never {
    throw new Error('no microphone in Node');
  }
}

async function until<T>(read: () => T | undefined | null | false, what: string, timeoutMs = 15_000): Promise<T> {
  const start = Date.now();
  for (;;) {
    const value = read();
    if (value) return value;
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const bytesOf = async (url: string) => new Uint8Array(await (await fetch(url)).arrayBuffer());

describe.skipIf(missing)(`attachments between sessions through a real relay${missing ? ` (skipped: ${missing})` : ''}`, () => {
  let relay: RelayProcess;
  const running: (() => void)[] = [];
  beforeAll(async () => {
    relay = await RelayProcess.start();
  });
  afterAll(() => relay?.stop());
  afterEach(() => running.splice(0).forEach((stop) => stop()));

  async function person(name: string) {
    const f = await startFixture(core!, { relayUrl: relay.baseUrl, timers: realTimers });
    await f.session.createIdentity(name, 'passwort1234');
    await until(() => f.state.get().connected, `${name} connected`);
    const tools = new RecordingTools();
    const attachments = new Attachments(f.session.messenger, f.session.deps.files, tools);
    running.push(() => {
      attachments.dispose();
      f.session.dispose();
    });
    return { ...f, attachments, tools, inbox: f.state.get().profile!.inbox_id };
  }

  async function directChat() {
    const alice = await person('Alice');
    const bob = await person('Bob');
    await startDirectChat(alice.session.messenger, bob.inbox);
    const groupId = alice.state.get().activeGroupId!;
    await until(() => bob.state.get().groups.some((g) => g.group_id === groupId), 'the welcome at Bob');
    bob.session.messenger.selectChat(groupId);
    return { alice, bob, groupId };
  }

  it('sends the tray in order with the caption on the first file only; the receiver decrypts the media and releases it on deletion', async () => {
    const { alice, bob, groupId } = await directChat();
    const photo = new File([new Uint8Array([0xff, 0xd8, 1, 2, 3])], 'foto.jpg', { type: 'image/jpeg' });
    const gif = new File([new Uint8Array([0x47, 0x49, 0x46])], 'anim.gif', { type: 'image/gif' });
    const doc = new File([new TextEncoder().encode('<html><script>x</script>')], 'seite.html', { type: 'text/html' });
    expect(alice.attachments.stageFiles([photo, gif, doc])).toBe(3);
    alice.state.update((s) => ({ composer: { ...s.composer, text: '  Urlaub  ' }, draftsByGroup: { [groupId]: 'Urlaub' } }));

    // A GIF keeps its metadata in the container: with EXIF protection on, the user is asked first.
    alice.attachments.submit();
    expect(alice.attachments.store.get()).toMatchObject({ metadataConfirm: ['anim.gif'], qualityOpen: false });
    alice.attachments.cancelMetadataConfirm();
    expect(alice.attachments.store.get()).toMatchObject({ metadataConfirm: null, qualityOpen: false });
    expect(alice.attachments.store.get().staged).toHaveLength(3);
    alice.attachments.submit();
    alice.attachments.submitConfirmed();
    expect(alice.attachments.store.get()).toMatchObject({ metadataConfirm: null, qualityOpen: true });
    await alice.attachments.sendStaged(false);
    expect(alice.attachments.store.get().staged).toEqual([]);
    expect(alice.state.get().composer.text).toBe('');
    expect(alice.state.get().draftsByGroup[groupId]).toBeUndefined();
    // Only JPEG, PNG and WebP are prepared; the GIF and the page go as they are.
    expect(alice.tools.prepared).toEqual(['foto.jpg']);
    expect(alice.state.get().wireView[groupId]?.label).toBe('Dokument (XChaCha20)');

    const files = () => (bob.state.get().messagesByGroup[groupId] ?? []).filter((m) => m.kind === 'file');
    await until(() => files().length === 3, 'three files at Bob');
    expect(files().map((m) => [m.file!.filename, m.file!.caption, m.file!.size])).toEqual([
      ['foto.jpg', 'Urlaub', 5],
      ['anim.gif', '', 3],
      ['seite.html', '', 24],
    ]);
    const [photoMsg, , pageMsg] = files();
    // Pictures are decrypted ahead; documents only on request.
    const entry = await until(() => {
      const e = bob.attachments.store.get().media[photoMsg!.id];
      return e?.status === 'ready' && e;
    }, 'the decrypted photo');
    expect(await bytesOf(entry.url)).toEqual(new Uint8Array([0xff, 0xd8, 1, 2, 3]));
    expect(bob.attachments.store.get().media[pageMsg!.id]).toBeUndefined();

    // A document that claims to be HTML is previewed as text, never rendered.
    await bob.attachments.preview(pageMsg!);
    expect(bob.attachments.store.get().preview).toEqual({ filename: 'seite.html', text: '<html><script>x</script>' });
    await bob.attachments.download(pageMsg!);
    await until(() => bob.tools.saved.length === 1, 'the saved page');
    expect(new TextDecoder().decode(bob.tools.saved[0]!.bytes)).toBe('<html><script>x</script>');

    await deleteForEveryone(alice.session.messenger, photoMsg!.id);
    await until(() => bob.attachments.store.get().media[photoMsg!.id] === undefined, 'the released photo');
  });

  it('keeps one-time media out of the media cache on both sides; only the viewer decrypts, and no download is offered', async () => {
    const { alice, bob, groupId } = await directChat();
    const photo = {
      bytes: new Uint8Array([0xff, 0xd8, 0xff, 7]),
      filename: 'einmal.jpg',
      mime: 'image/jpeg',
      isVoice: false,
      durationSecs: null,
      caption: '',
    };
    const ordinary = { ...photo, filename: 'normal.jpg' };
    alice.state.update((s) => ({ composer: { ...s.composer, viewOnce: true } }));
    expect(await alice.attachments.sendFile(groupId, photo)).toBe(true);
    expect(await alice.attachments.sendFile(groupId, ordinary)).toBe(true);
    const byName = (who: typeof alice, name: string) =>
      (who.state.get().messagesByGroup[groupId] ?? []).find((m) => m.file?.filename === name);
    const normalAtBob = await until(() => byName(bob, 'normal.jpg'), 'the ordinary photo at Bob');
    await until(() => bob.attachments.store.get().media[normalAtBob.id]?.status === 'ready', 'the ordinary photo decrypted');
    const onceAtBob = byName(bob, 'einmal.jpg')!;
    expect(onceAtBob.view_once).toBe(true);
    expect(bob.attachments.store.get().media[onceAtBob.id]).toBeUndefined();
    expect(alice.attachments.store.get().media[byName(alice, 'einmal.jpg')!.id]).toBeUndefined();

    await bob.attachments.download(onceAtBob);
    await bob.attachments.preview(onceAtBob);
    expect(bob.tools.saved).toEqual([]);
    expect(bob.attachments.store.get().preview).toBeNull();

    const url = await bob.attachments.viewOnceUrl(onceAtBob);
    expect(await bytesOf(url)).toEqual(photo.bytes);
    expect(bob.attachments.store.get().media[onceAtBob.id]).toBeUndefined();
    bob.attachments.releaseViewOnce(url);
  });

  it('names a missing blob and a file whose digest does not match; a file sent while the relay is away goes up and out once it is back', async () => {
    const { alice, bob, groupId } = await directChat();
    const good = {
      bytes: new Uint8Array([1, 2, 3]),
      filename: 'a.png',
      mime: 'image/png',
      isVoice: false,
      durationSecs: null,
      caption: '',
    };
    expect(await alice.attachments.sendFile(groupId, good)).toBe(true);
    const sent = (alice.state.get().messagesByGroup[groupId] ?? []).find((m) => m.kind === 'file')!;
    const forged = { ...sent, id: 'forged', file: { ...sent.file!, sha256_hex: '00'.repeat(32) } };
    const gone = { ...sent, id: 'gone', file: { ...sent.file!, blob_id: 'no-such-blob' } };
    bob.state.update((s) => ({
      messagesByGroup: { ...s.messagesByGroup, [groupId]: [...(s.messagesByGroup[groupId] ?? []), forged, gone] },
    }));
    const failed = (id: string) => {
      const e = bob.attachments.store.get().media[id];
      return e?.status === 'failed' && e;
    };
    expect(await until(() => failed('forged'), 'the forged digest')).toMatchObject({
      reason: 'integrity',
      error: 'Kryptografiefehler: file SHA-256 integrity mismatch',
    });
    expect(await until(() => failed('gone'), 'the missing blob')).toMatchObject({ reason: 'missing' });

    alice.state.update((s) => ({ composer: { ...s.composer, viewOnce: true } }));
    await relay.stop();
    // With the relay away the file is taken all the same: it shows at once and waits with its upload.
    expect(await alice.attachments.sendFile(groupId, good)).toBe(true);
    expect(alice.state.get().toast).toBe(RELAY_UNREACHABLE_TEXT);
    expect(alice.attachments.store.get().sending).toBeNull();
    const [waiting] = alice.state.get().outbox;
    expect(waiting).toMatchObject({ group_id: groupId, failure: null, upload: { size: expect.any(Number) } });
    const shown = alice.state.get().messagesByGroup[groupId]!.find((m) => m.id === waiting!.entry_id)!;
    expect(shown).toMatchObject({ kind: 'file', view_once: true, file: { blob_id: '', filename: 'a.png' } });
    expect(alice.state.get().composer.viewOnce).toBe(false);

    await relay.launch();
    const arrived = await until(
      () => (bob.state.get().messagesByGroup[groupId] ?? []).find((m) => m.id === waiting!.entry_id),
      'the waiting file at Bob',
      30_000,
    );
    await until(() => alice.state.get().outbox.length === 0, 'the outbox emptied');
    const uploaded = alice.state.get().messagesByGroup[groupId]!.find((m) => m.id === waiting!.entry_id)!.file!.blob_id;
    expect(uploaded).not.toBe('');
    expect(arrived).toMatchObject({ view_once: true, file: { blob_id: uploaded, filename: 'a.png', size: 3 } });
  });
});
