import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { realTimers } from '../../relay/timers';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import { RELAY_MISSING, RelayProcess, relayBuilt } from '../../tests/support/relay-process.mjs';
import { startFixture } from '../../tests/support/session-fixture';
import type { Session } from '../session/session';
import { POLL_MS } from '../session/session-timers';
import { unlockVault } from '../session/unlock';
import { rotateGroupKeys } from '../groups/membership';
import { checkClaimedKeyPackage, startDirectChat, KEY_PACKAGE_MISMATCH, MALFORMED_CONTACT_ID } from './direct-chat';
import { thrownText } from '../../tests/support/thrown';
import { handleMailboxEnvelope, syncAll } from './incoming';
import { mailboxDedupeKey } from './ids';
import {
  addReaction,
  deleteForEveryone,
  forwardTo,
  pinMessage,
  sendAutoCoverDummy,
  sendComposer,
  sendCoverDummy,
  sendPayload,
  sendTypingSignal,
} from './outgoing';

const core = await loadNodeCryptoCore();
const missing = !core ? CRYPTO_CORE_MISSING : !relayBuilt() ? RELAY_MISSING : null;
const running: Session[] = [];
/** What each session of the running test logged and shows as a toast, reported when a wait times out. */
const logs: { name: string; logged: { prefix: string; error: unknown }[]; toast: () => string | null }[] = [];
afterEach(() => {
  running.splice(0).forEach((s) => s.dispose());
  logs.splice(0);
});

async function until<T>(read: () => T | undefined | null | false, what: string, timeoutMs = 10_000): Promise<T> {
  const start = Date.now();
  for (;;) {
    const value = read();
    if (value) return value;
    if (Date.now() - start > timeoutMs) {
      const seen = logs.flatMap(({ name, logged, toast }) => [
        ...logged.map(({ prefix, error }) => `${name} logged ${prefix} ${String(error)}`),
        ...(toast() ? [`${name} shows "${toast()}"`] : []),
      ]);
      throw new Error(`timed out waiting for ${what}${seen.length ? `; ${seen.join(' | ')}` : ''}`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe.skipIf(missing)(`messaging between sessions through a real relay${missing ? ` (skipped: ${missing})` : ''}`, () => {
  let relay: RelayProcess;
  beforeAll(async () => {
    relay = await RelayProcess.start();
  });
  afterAll(() => relay?.stop());

  async function person(name: string) {
    const f = await startFixture(core!, { relayUrl: relay.baseUrl, timers: realTimers });
    running.push(f.session);
    logs.push({ name, logged: f.platform.logged, toast: () => f.state.get().toast });
    await f.session.createIdentity(name, 'passwort1234');
    await until(() => f.state.get().connected, `${name} connected`);
    const m = f.session.messenger;
    const chatOf = (groupId: string) => f.state.get().messagesByGroup[groupId] ?? [];
    const texts = (groupId: string) =>
      chatOf(groupId)
        .filter((e) => e.kind !== 'system')
        .map((e) => e.text);
    const send = async (text: string) => {
      f.state.update((s) => ({ composer: { ...s.composer, text } }));
      await sendComposer(m);
    };
    return { ...f, m, name, inbox: f.state.get().profile!.inbox_id, chatOf, texts, send };
  }
  type Person = Awaited<ReturnType<typeof person>>;

  /** A starts a direct chat with B; both end with it open. */
  async function directChat(a: Person, b: Person, onStarted = () => {}) {
    await startDirectChat(a.m, b.inbox);
    onStarted();
    const groupId = a.state.get().activeGroupId!;
    expect(groupId).toBeTruthy();
    await until(() => b.state.get().groups.some((g) => g.group_id === groupId && g.is_direct), 'the welcome at B');
    // The metadata can reach the relay after B's fetch of the new mailbox but before B's subscription
    // to it counts there (a frame and a request on two connections); then the next poll brings it.
    await until(
      () => (b.state.get().messagesByGroup[groupId] ?? []).some((e) => e.id.startsWith('sys-meta-')),
      'the first metadata at B',
      POLL_MS + 10_000,
    );
    // A key package names nobody: A learns B's name when B tells it in the chat.
    await until(() => a.state.get().groups.find((g) => g.group_id === groupId)?.name === b.name, `${b.name}'s name at ${a.name}`, POLL_MS + 10_000);
    b.session.messenger.selectChat(groupId);
    return groupId;
  }

  it('forms a direct chat named after the partner on both sides and carries texts both ways once', async () => {
    const alice = await person('Alice');
    const bob = await person('Bob');
    await startDirectChat(alice.m, ` ${alice.inbox.toUpperCase()} `);
    expect(alice.state.get().newChatError).toBe('Du kannst keinen 1-zu-1 Chat mit deiner eigenen ID starten.');

    // Until Bob says his name in the chat, Alice knows him by his id.
    const unnamed = `Kontakt ${bob.inbox.slice(0, 8)}`;
    const g = await directChat(alice, bob, () => expect(alice.state.get().toast).toBe(`Secret Chat mit ${unnamed} gestartet`));
    expect(alice.state.get().groups.find((x) => x.group_id === g)?.name).toBe('Bob');
    expect(bob.state.get().groups.find((x) => x.group_id === g)?.name).toBe('Alice');
    expect(alice.chatOf(g)[0]!.text).toMatch(new RegExp(`^1-zu-1 Secret Chat mit ${unnamed} erstellt \\(.+ Epoche #1\\)$`));
    expect(bob.chatOf(g)[0]!.text).toBe('Über verschlüsseltes MLS-Welcome beigetreten (Epoche #1)');
    expect(alice.state.get().contacts.map((c) => c.display_name)).toEqual(['Bob']);

    await alice.send('Hallo Bob <img src=x onerror=alert(1)>');
    await until(() => bob.texts(g).length === 1, 'the first text at B');
    // The chat's first metadata may be handled before or after the text (push and fetch race).
    const received = bob.chatOf(g).find((e) => e.kind === 'text')!;
    expect(received).toMatchObject({ text: 'Hallo Bob <img src=x onerror=alert(1)>', sender_name: 'Alice', is_self: false, epoch: 1 });

    bob.state.update((s) => ({ composer: { ...s.composer, replyTo: received } }));
    await bob.send('Hallo Alice');
    await until(() => alice.texts(g).length === 2, 'the reply at A');
    expect(alice.chatOf(g).at(-1)).toMatchObject({ text: 'Hallo Alice', reply_to: received.id, is_self: false });

    // Push and poll both deliver every item; nothing appears twice and the echo of an own post is skipped.
    await Promise.all([syncAll(alice.m, false), syncAll(bob.m, false), syncAll(alice.m, false)]);
    expect(alice.texts(g)).toEqual(['Hallo Bob <img src=x onerror=alert(1)>', 'Hallo Alice']);
    expect(bob.texts(g)).toEqual(['Hallo Bob <img src=x onerror=alert(1)>', 'Hallo Alice']);
    expect(alice.platform.logged).toEqual([]);
  });

  it('edits, deletes, reacts, pins, receipts and typing reach the other side', async () => {
    const alice = await person('Alice');
    const bob = await person('Bob');
    const g = await directChat(alice, bob);
    await alice.send('erste Fassung');
    const mine = alice.chatOf(g).at(-1)!;
    await until(() => bob.texts(g).includes('erste Fassung'), 'the text at B');

    alice.state.update((s) => ({ composer: { ...s.composer, editTarget: mine, text: 'zweite Fassung' } }));
    await sendComposer(alice.m);
    await until(() => bob.chatOf(g).find((e) => e.id === mine.id)?.edited_at_ms, 'the edit at B');
    expect(bob.chatOf(g).find((e) => e.id === mine.id)!.text).toBe('zweite Fassung');

    await addReaction(bob.m, mine.id, '🔥');
    await until(() => alice.chatOf(g).find((e) => e.id === mine.id)?.reactions?.['🔥'], 'the reaction at A');
    await addReaction(bob.m, mine.id, '🔥');
    await until(() => {
      const r = alice.chatOf(g).find((e) => e.id === mine.id)?.reactions;
      return r !== undefined && !r['🔥'];
    }, 'the reaction taken back at A');
    expect(bob.chatOf(g).find((e) => e.id === mine.id)!.reactions).toEqual({});

    await pinMessage(
      bob.m,
      bob.chatOf(g).find((e) => e.id === mine.id)!,
    );
    await until(() => alice.state.get().pinnedByGroup[g], 'the pin at A');
    expect(alice.state.get().pinnedByGroup[g]).toMatchObject({ target_id: mine.id, preview: 'zweite Fassung' });

    // Bob has the chat open and visible: his receipt raises Alice's watermark to her text's time.
    await until(() => (alice.state.get().readWatermarks[g] ?? 0) >= mine.timestamp_ms, 'the read receipt at A');

    sendTypingSignal(bob.m, g);
    await until(() => alice.state.get().typing[g]?.[bob.inbox], 'the typing signal at A');
    expect(alice.state.get().typing[g]![bob.inbox]!.name).toBe('Bob');

    await deleteForEveryone(alice.m, mine.id);
    await until(() => bob.chatOf(g).find((e) => e.id === mine.id)?.deleted, 'the deletion at B');
    expect(bob.chatOf(g).find((e) => e.id === mine.id)).toMatchObject({ text: 'Diese Nachricht wurde vom Absender gelöscht' });

    // Text typed while a send is on its way stays in the composer.
    alice.state.update((s) => ({ composer: { ...s.composer, text: 'unterwegs' } }));
    const sending = sendComposer(alice.m);
    alice.state.update((s) => ({ composer: { ...s.composer, text: 'schon weiter' } }));
    await sending;
    expect(alice.state.get().composer.text).toBe('schon weiter');

    await bob.send('noch da');
    const bobs = bob.chatOf(g).at(-1)!;
    await until(() => alice.texts(g).includes('noch da'), 'the text at A');
    expect(alice.platform.logged).toEqual([]);
    expect(bobs.is_self).toBe(true);
  });

  it('lets a disappearing message vanish and drops one that arrives expired', async () => {
    const alice = await person('Alice');
    const bob = await person('Bob');
    const g = await directChat(alice, bob);
    const now = Date.now();
    await sendPayload(
      alice.m,
      g,
      { type: 'text', id: 'kurz', text: 'gleich weg', timestamp_ms: now, expires_at_ms: now + 1_500 },
      'Textnachricht',
    );
    await sendPayload(
      alice.m,
      g,
      { type: 'text', id: 'alt', text: 'schon weg', timestamp_ms: now, expires_at_ms: now - 1 },
      'Textnachricht',
    );
    await until(() => bob.texts(g).includes('gleich weg'), 'the short-lived text at B');
    expect(bob.texts(g)).not.toContain('schon weg');
    await until(() => !bob.texts(g).includes('gleich weg'), 'the text vanishing at B', 4_000);
  });

  it('sends cover traffic that the partner processes without showing anything', async () => {
    const alice = await person('Alice');
    const bob = await person('Bob');
    const g = await directChat(alice, bob);
    const before = bob.chatOf(g).length;
    await sendCoverDummy(alice.m);
    expect(alice.state.get().toast).toBe('512-Byte Cover-Traffic-Dummy verschlüsselt gesendet');
    await until(() => bob.state.get().wireView[g]?.label === 'Cover-Traffic Dummy', 'the dummy at B');
    bob.state.update({ wireView: {} });
    await sendAutoCoverDummy(alice.m);
    expect(alice.state.get().wireView[g]).toMatchObject({ direction: 'gesendet', label: 'Auto Cover-Traffic', padded_bytes: 512 });
    await until(() => bob.state.get().wireView[g]?.label === 'Cover-Traffic Dummy', 'the automatic dummy at B');
    // Its echo comes back to Alice as her own message and changes nothing either.
    await syncAll(alice.m, false);
    expect(bob.chatOf(g)).toHaveLength(before);
    expect([alice.platform.logged, bob.platform.logged]).toEqual([[], []]);
  });

  it('refuses a key package that belongs to another identity than the id asked for', async () => {
    const alice = await person('Alice');
    const bob = await person('Bob');
    const impostor = 'f'.repeat(40);
    const packages = bob.state.get().client!.generateKeyPackages(1);
    await bob.session.deps.relay.publishKeyPackages(impostor, 'a'.repeat(64), packages, null, null);
    const before = alice.state.get().groups.length;
    await startDirectChat(alice.m, impostor);
    expect(alice.state.get().newChatError).toBe(`Fehler: ${KEY_PACKAGE_MISMATCH}`);
    expect(alice.state.get().client!.listGroups()).toHaveLength(before);
    // Malformed ids never reach the relay; a well-formed unknown one does.
    for (const input of ['hallo', 'e'.repeat(39), `${'e'.repeat(39)}g`]) {
      await startDirectChat(alice.m, input);
      expect(alice.state.get().newChatError).toBe(MALFORMED_CONTACT_ID);
    }
    await startDirectChat(alice.m, 'e'.repeat(40));
    expect(alice.state.get().newChatError).toBe(
      'Fehler: Kontakt-ID auf dem Relay nicht gefunden (Kontakt muss zuerst online gewesen sein).',
    );
  });

  it('refuses a key package that carries the contact id with a key the id does not derive from', async () => {
    const alice = await person('Alice');
    const { clients, relay: relayClient } = alice.session.deps;
    // The victim has an identity but has not been online at this relay yet: whoever publishes first binds the inbox.
    const victim = clients.create('Victor');
    const victimId = victim.profile().inbox_id;
    victim.release();
    // Mallory's own key, wearing the victim's id in its credential.
    const mallory = clients.create('Mallory');
    const state = JSON.parse(mallory.exportState()) as { identity: { inbox_id: string; display_name: string } };
    mallory.release();
    state.identity = { ...state.identity, inbox_id: victimId, display_name: 'Victor' };
    const forger = clients.restore(JSON.stringify(state));
    const forged = forger.generateKeyPackages(1);
    forger.release();
    expect(clients.inspectKeyPackage(forged[0]!)).toMatchObject({ inbox_id: victimId, identity_bound: false });
    expect(thrownText(() => checkClaimedKeyPackage(clients, forged[0]!, victimId))).toBe(`Error: ${KEY_PACKAGE_MISMATCH}`);

    await relayClient.publishKeyPackages(victimId, 'b'.repeat(64), forged, null, null);
    const before = alice.state.get().client!.listGroups().length;
    await startDirectChat(alice.m, victimId);
    expect(alice.state.get().newChatError).toBe(`Fehler: ${KEY_PACKAGE_MISMATCH}`);
    expect(alice.state.get().client!.listGroups()).toHaveLength(before);
  });

  it('handles a welcome once per vault: after an unlock it does not take the chat back to the epoch it was welcomed at', async () => {
    const alice = await person('Alice');
    const bob = await person('Bob');
    const g = await directChat(alice, bob);
    await rotateGroupKeys(alice.session.groups, g);
    const rotated = { group: alice.state.get().groups.find((x) => x.group_id === g)! };
    await until(() => bob.state.get().groups.find((x) => x.group_id === g)?.epoch === rotated.group.epoch, 'the new epoch at B');

    bob.session.lockSession();
    // The relay still holds the welcome; the unlocked session fetches it again with every sync.
    await unlockVault(bob.session, { vaultId: bob.state.get().selectedVaultId, useMasterPassword: true, pin: '', password: 'passwort1234' });
    await syncAll(bob.m, false);
    expect(bob.state.get().groups.find((x) => x.group_id === g)?.epoch).toBe(rotated.group.epoch);
    expect(bob.platform.logged).toEqual([]);
    await alice.send('nach dem Entsperren');
    await until(() => bob.texts(g).includes('nach dem Entsperren'), 'the text of the new epoch at B');
  });

  it('logs and skips malformed, foreign and replayed items without breaking the chat', async () => {
    const alice = await person('Alice');
    const bob = await person('Bob');
    const carol = await person('Carol');
    const g = await directChat(alice, bob);
    const other = await directChat(carol, alice);
    alice.session.messenger.selectChat(g);
    await alice.send('eins');
    await until(() => bob.texts(g).includes('eins'), 'the text at B');
    const { mailbox } = alice.state.get().groups.find((x) => x.group_id === g)!;
    const relayClient = alice.session.deps.relay;

    await relayClient.sendToMailbox(mailbox.mailbox_id, mailbox.auth_token, 'kein base64!');
    await relayClient.sendToMailbox(mailbox.mailbox_id, mailbox.auth_token, 'AAAA');
    // A message of another group, posted into this mailbox.
    const foreign = carol.state.get().client!.encryptPayload(other, { type: 'text', id: 'x', text: 'fremd', timestamp_ms: 1 });
    await relayClient.sendToMailbox(mailbox.mailbox_id, mailbox.auth_token, foreign.ciphertext_b64);
    // The first text once more: a new item at the relay carrying a ciphertext already processed.
    const envelopes = await relayClient.fetchMailbox(mailbox.mailbox_id, mailbox.auth_token, 0);
    const first = envelopes.find(
      (e) =>
        bob.state.get().processedEnvelopes.has(mailboxDedupeKey(mailbox.mailbox_id, e.timestamp_ms, e.ciphertext)) &&
        e.ciphertext.length > 200,
    )!;
    await relayClient.sendToMailbox(mailbox.mailbox_id, mailbox.auth_token, first.ciphertext);

    await until(() => bob.platform.logged.length >= 4, 'four logged refusals at B');
    expect(bob.platform.logged.map((l) => l.prefix)).toEqual(Array(4).fill('Could not process MLS packet:'));
    await alice.send('zwei');
    await until(() => bob.texts(g).includes('zwei'), 'the next text at B');
    expect(bob.texts(g).filter((t) => t === 'eins' || t === 'fremd' || t === 'zwei')).toEqual(['eins', 'zwei']);
  });

  it('handles a partner message stored in the same millisecond as an own post', async () => {
    const alice = await person('Alice');
    const bob = await person('Bob');
    const g = await directChat(alice, bob);
    await alice.send('meine');
    const { mailbox } = alice.state.get().groups.find((x) => x.group_id === g)!;
    const own = (await alice.session.deps.relay.fetchMailbox(mailbox.mailbox_id, mailbox.auth_token, 0)).at(-1)!;
    // Every message of a group starts with the same characters; only the time would tell them apart.
    const reply = bob.state
      .get()
      .client!.encryptPayload(g, { type: 'text', id: 'gleichzeitig', text: 'zur selben Zeit', timestamp_ms: own.timestamp_ms });
    expect(reply.ciphertext_b64.slice(0, 32)).toBe(own.ciphertext.slice(0, 32));
    await handleMailboxEnvelope(alice.m, mailbox.mailbox_id, {
      seq: own.seq + 1_000,
      timestamp_ms: own.timestamp_ms,
      ciphertext: reply.ciphertext_b64,
    });
    expect(alice.texts(g)).toEqual(['meine', 'zur selben Zeit']);
  });

  it('delivers everything once to a partner who was locked away, and forwards into another chat', async () => {
    const alice = await person('Alice');
    const bob = await person('Bob');
    const g = await directChat(alice, bob);
    bob.session.lockSession();
    for (const t of ['während', 'du', 'weg', 'warst']) await alice.send(t);
    // Every vault write derives the key anew: a fetched batch is written once, not per item.
    let vaultWrites = 0;
    const write = bob.kv.set.bind(bob.kv);
    bob.kv.set = (key, value) => {
      if (key.startsWith('vez_vault_blob_v1_')) vaultWrites++;
      write(key, value);
    };
    await unlockVault(bob.session, { vaultId: bob.state.get().selectedVaultId, useMasterPassword: true, pin: '', password: 'passwort1234' });
    await until(() => bob.texts(g).length === 4, 'the queued texts at B');
    expect(bob.texts(g)).toEqual(['während', 'du', 'weg', 'warst']);
    expect(bob.state.get().unreadByGroup[g]).toBe(4);
    await new Promise((r) => setTimeout(r, 300));
    expect(vaultWrites).toBeLessThan(4);

    const carol = await person('Carol');
    const h = await directChat(bob, carol);
    bob.state.update({ forwardSource: bob.chatOf(g).at(-1)! });
    await forwardTo(bob.m, h);
    await until(() => carol.texts(h).includes('warst'), 'the forwarded text at C');
    expect(carol.chatOf(h).at(-1)).toMatchObject({ forwarded_from: 'Alice', sender_name: 'Bob', reply_to: null, view_once: false });
  });

  it('shows that the relay refuses the own inbox once another token has bound it', async () => {
    const bob = await person('Bob');
    const mallory = await person('Mallory');
    await relay.stop();
    await relay.launch();
    // The restarted relay has forgotten every binding; Mallory binds Bob's inbox to her token first.
    const packages = mallory.state.get().client!.generateKeyPackages(1);
    await mallory.session.deps.relay.publishKeyPackages(bob.inbox, mallory.state.get().profile!.inbox_auth, packages, null, null);
    expect(bob.state.get().inboxRefused).toBe(false);
    await syncAll(bob.m, false);
    expect(bob.state.get().inboxRefused).toBe(true);
    await bob.session.relayLink.ensureKeyPackages();
    expect(bob.state.get().inboxRefused).toBe(true);
  });

  it('keeps working after the relay restarts and has lost its state', async () => {
    const alice = await person('Alice');
    const bob = await person('Bob');
    const g = await directChat(alice, bob);
    await relay.stop();
    await until(() => !alice.state.get().connected && !bob.state.get().connected, 'both disconnected');
    await relay.launch();
    await until(() => alice.state.get().connected && bob.state.get().connected, 'both reconnected');
    await alice.send('nach dem Neustart');
    await until(() => bob.texts(g).includes('nach dem Neustart'), 'the text after the restart');
    expect(bob.platform.logged).toEqual([]);
  });
});
