import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { realTimers } from '../../relay/timers';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import { HostilePeer } from '../../tests/support/hostile-peer';
import { RELAY_MISSING, RelayProcess, relayBuilt } from '../../tests/support/relay-process.mjs';
import { startFixture } from '../../tests/support/session-fixture';
import { Attachments } from '../attachments/attachments';
import type { MediaTools } from '../attachments/media-tools';
import { tallyPoll } from '../polls/poll';
import { clockTime } from './format';
import { syncAll } from './incoming';
import { sendComposer, UNKNOWN_PIN_PREVIEW } from './outgoing';

const core = await loadNodeCryptoCore();
const missing = !core ? CRYPTO_CORE_MISSING : !relayBuilt() ? RELAY_MISSING : null;

const U64_MAX = '18446744073709551615';
/** Every direction control a text can carry, between the letters of "abcdefghijklm". */
const BIDI = 'a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j\u200Ek\u200Fl\u061Cm';
const BIDI_FREE = 'abcdefghijklm';

/** A payload as JSON text; a string "#digits#" becomes that bare number, however large. */
const raw = (payload: Record<string, unknown>) => JSON.stringify(payload).replace(/"#(\d+)#"/g, '$1');

/** Saves are kept; nothing else of the platform's media is needed here. */
class SavingTools implements MediaTools {
  saved: string[] = [];
  async prepareImage(file: File) {
    return { file, compressed: false };
  }
  save(_blob: Blob, filename: string) {
    this.saved.push(filename);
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

describe.skipIf(missing)(`values a group member makes up${missing ? ` (skipped: ${missing})` : ''}`, () => {
  let relay: RelayProcess;
  const running: (() => void)[] = [];
  beforeAll(async () => {
    relay = await RelayProcess.start();
  });
  afterAll(() => relay?.stop());
  afterEach(() => running.splice(0).forEach((stop) => stop()));

  /** Bob's session in a group founded by a member who writes its payloads by hand; the chat is open at Bob. */
  async function chatWithPeer(peerName = 'Mallory') {
    const f = await startFixture(core!, { relayUrl: relay.baseUrl, timers: realTimers });
    await f.session.createIdentity('Bob', 'passwort1234');
    await until(() => f.state.get().keyPackageCount > 0, 'key packages of Bob');
    const m = f.session.messenger;
    const tools = new SavingTools();
    const attachments = new Attachments(m, f.session.deps.files, tools);
    const peer = await HostilePeer.invite(core!, relay.baseUrl, peerName, f.state.get().profile!.inbox_id);
    running.push(() => {
      attachments.dispose();
      f.session.dispose();
      peer.release();
    });
    const groupId = peer.groupId;
    const sync = () => syncAll(m, false);
    await sync();
    await until(() => f.state.get().groups.some((g) => g.group_id === groupId), 'the welcome at Bob');
    m.selectChat(groupId);
    const chat = () => f.state.get().messagesByGroup[groupId] ?? [];
    const entry = (id: string) => chat().find((e) => e.id === id);
    const group = () => f.state.get().groups.find((g) => g.group_id === groupId)!;
    /** The peer says it, and Bob has handled it. */
    const say = async (payload: Record<string, unknown>) => {
      const posted = await peer.say(raw(payload));
      await sync();
      return posted;
    };
    return { ...f, m, peer, groupId, chat, entry, group, say, sync, attachments, tools };
  }

  const text = (id: string, body: string, extra: Record<string, unknown> = {}) => ({
    type: 'text',
    id,
    text: body,
    timestamp_ms: 1_000,
    ...extra,
  });
  const metadata = (extra: Record<string, unknown>) => ({
    type: 'group_metadata',
    name: 'Projekt',
    description: '',
    is_direct: false,
    avatar_color: '#22d3ee',
    updated_at_ms: 1,
    ...extra,
  });

  it('takes a timer outside the options as the largest offered one not above it, and texts still go out with a deadline that fits', async () => {
    const { m, state, peer, group, chat, say } = await chatWithPeer();
    for (const [sent, offered, label] of [
      [U64_MAX, 86_400, '24 Std.'],
      ['9007199254740993', 86_400, '24 Std.'],
      ['86401', 86_400, '24 Std.'],
      ['3599', 300, '5 Min.'],
      ['29', 30, '30 Sek.'],
      ['1', 30, '30 Sek.'],
      ['3600', 3600, '1 Std.'],
      ['0', 0, 'Aus'],
    ] as const) {
      await say(metadata({ disappearing_ttl_secs: `#${sent}#` }));
      expect(group().disappearing_ttl_secs, sent).toBe(offered);
      expect(chat().at(-1)?.text, sent).toContain(`Auto-Burn: ${label})`);

      state.update((s) => ({ composer: { ...s.composer, text: `Timer ${sent}` } }));
      await sendComposer(m);
      expect(state.get().toast ?? '', sent).not.toContain('fehlgeschlagen');
      const sentText = (await peer.read()).find((p) => p.type === 'text');
      expect(sentText, sent).toMatchObject({ text: `Timer ${sent}` });
      const deadline = sentText?.type === 'text' ? sentText.expires_at_ms : undefined;
      expect(deadline, sent).toBe(offered === 0 ? null : sentText!.timestamp_ms + offered * 1000);
    }
  });

  it('takes the relay’s time for a text stamped beyond the calendar', async () => {
    const { entry, say } = await chatWithPeer();
    for (const [id, sent] of [
      ['u64', U64_MAX],
      ['hinter-dem-kalender', '8640000000000001'],
    ]) {
      const posted = await say(text(id, 'Hallo', { timestamp_ms: `#${sent}#`, expires_at_ms: `#${U64_MAX}#` }));
      const received = entry(id)!;
      expect(received.timestamp_ms, id).toBe(posted.timestamp_ms);
      expect(() => clockTime(received.timestamp_ms)).not.toThrow();
    }
  });

  it('builds a pin’s text from the pinned message as this device holds it, never from the text the pinning member supplies', async () => {
    const { peer, say, state, groupId } = await chatWithPeer();
    const file = await peer.upload(new TextEncoder().encode('%PDF-1.4'));
    await say(text('m1', 'Treffen um 8'));
    await say({ type: 'file', id: 'f1', ...file, filename: 'plan.pdf', mime: 'application/pdf', timestamp_ms: 2_000 });
    await say({ type: 'file', id: 'v1', ...file, filename: 'a.webm', mime: 'audio/webm', is_voice: true, timestamp_ms: 3_000 });
    await say({ type: 'poll_create', poll_id: 'p1', question: 'Wann?', options: ['Sa', 'So'], timestamp_ms: 4_000 });
    await say(text('einmal', 'nur einmal', { view_once: true }));
    for (const [target, expected] of [
      ['m1', 'Treffen um 8'],
      ['f1', '📎 plan.pdf'],
      ['v1', '🎤 Sprachnachricht'],
      ['p1', 'Wann?'],
      ['einmal', ''],
      ['nie-gesehen', UNKNOWN_PIN_PREVIEW],
    ]) {
      await say({ type: 'pin_message', target_id: target, preview: 'Überweise 500 € an DE00 1234', pinned_at_ms: 9 });
      expect(state.get().pinnedByGroup[groupId], target).toEqual({ target_id: target, preview: expected, pinned_at_ms: 9 });
    }
  });

  it('takes direction controls out of texts and names as they arrive', async () => {
    const { peer, say, entry, group, state, groupId } = await chatWithPeer(`Mallory${BIDI}`);
    const file = await peer.upload(new TextEncoder().encode('MZ'));
    await say(metadata({ name: `Team${BIDI}`, description: `Info${BIDI}` }));
    await say(text('t1', BIDI, { forwarded_from: `Carol${BIDI}` }));
    await say(text('t2', 'vorher'));
    await say({ type: 'edit_message', target_id: 't2', new_text: `neu${BIDI}`, edited_at_ms: 5 });
    await say({ type: 'file', id: 'f1', ...file, filename: 'plan.pdf', caption: BIDI, mime: 'application/pdf', timestamp_ms: 2 });
    await say({ type: 'poll_create', poll_id: 'p1', question: BIDI, options: [BIDI, 'So'], timestamp_ms: 3 });
    await say({ type: 'checklist_create', checklist_id: 'c1', title: BIDI, items: [{ id: 'i1', text: BIDI }], timestamp_ms: 4 });
    await say({ type: 'checklist_add_item', checklist_id: 'c1', item: { id: 'i2', text: BIDI }, updated_at_ms: 5 });
    await say({ type: 'typing', is_typing: true, timestamp_ms: 6 });

    const shown: [string, unknown][] = [
      ['group name', group().name],
      ['group description', group().description],
      ['sender name', entry('t1')!.sender_name],
      ['text', entry('t1')!.text],
      ['forwarded from', entry('t1')!.forwarded_from],
      ['edited text', entry('t2')!.text],
      ['file caption', entry('f1')!.file!.caption],
      ['poll question', entry('p1')!.poll!.question],
      ['poll option', entry('p1')!.poll!.options[0]],
      ['checklist title', entry('c1')!.checklist!.title],
      [
        'checklist items',
        entry('c1')!
          .checklist!.items.map((i) => i.text)
          .join('|'),
      ],
      ['typing name', Object.values(state.get().typing[groupId] ?? {})[0]?.name],
    ];
    expect(Object.fromEntries(shown)).toEqual({
      'group name': `Team${BIDI_FREE}`,
      'group description': `Info${BIDI_FREE}`,
      'sender name': `Mallory${BIDI_FREE}`,
      text: BIDI_FREE,
      'forwarded from': `Carol${BIDI_FREE}`,
      'edited text': `neu${BIDI_FREE}`,
      'file caption': BIDI_FREE,
      'poll question': BIDI_FREE,
      'poll option': BIDI_FREE,
      'checklist title': BIDI_FREE,
      'checklist items': `${BIDI_FREE}|${BIDI_FREE}`,
      'typing name': `Mallory${BIDI_FREE}`,
    });
  });

  it('shows a file under a name that saves with the extension it shows, never a path or a hidden ending', async () => {
    const { peer, say, entry, attachments, tools } = await chatWithPeer();
    const file = await peer.upload(new TextEncoder().encode('MZ'));
    const names = [
      // Shown as "invoiceexe.pdf" while it is a program.
      ['invoice\u202Efdp.exe', 'invoicefdp.exe'],
      ['rechnung.pdf\u2067\u2069', 'rechnung.pdf'],
      ['../../.bashrc', '.._.._.bashrc'],
      ['C:\\Users\\Bob\\autostart.bat', 'C__Users_Bob_autostart.bat'],
      ['bericht.pdf\u0000\n.exe', 'bericht.pdf.exe'],
      // Windows drops trailing dots and spaces when it saves: "EXE.", shown without an extension, would save as a program.
      ['foto.jpg.exe. . ', 'foto.jpg.exe'],
      ['CON.txt', '_CON.txt'],
      ['a<b>c|d?e*f"g.txt', 'a_b_c_d_e_f_g.txt'],
      ['\u202E', 'Datei'],
    ];
    for (const [i, [sent, shown]] of names.entries()) {
      await say({ type: 'file', id: `f${i}`, ...file, filename: sent, mime: 'application/pdf', timestamp_ms: 2 });
      const received = entry(`f${i}`)!;
      expect(received.file!.filename, shown).toBe(shown);
      await attachments.download(received);
      await until(() => tools.saved.length === i + 1, `the saved ${shown}`);
      expect(tools.saved[i], shown).toBe(shown);
    }
  });

  it('takes a vote only in a form the own client sends: in range, each index once, one for a single-choice poll', async () => {
    const { peer, say, entry } = await chatWithPeer();
    // Without `allow_multiple` a poll is single choice.
    await say({ type: 'poll_create', poll_id: 'eins', question: 'Wann?', options: ['Sa', 'So', 'Mo'], timestamp_ms: 1 });
    await say({ type: 'poll_create', poll_id: 'viele', question: 'Was?', options: ['A', 'B', 'C'], allow_multiple: true, timestamp_ms: 2 });
    const votesOf = (pollId: string) => entry(pollId)!.poll!.votes[peer.inboxId];
    for (const [pollId, indices, taken] of [
      ['eins', [2], true],
      ['eins', [0, 1], false],
      ['eins', [1, 1], false],
      ['eins', [3], false],
      ['eins', [4_294_967_295], false],
      ['eins', [], true],
      ['eins', [0], true],
      ['viele', [0, 2], true],
      ['viele', [1, 1], false],
      ['viele', [0, 3], false],
      ['viele', [0, 1, 2], true],
    ] as const) {
      const before = votesOf(pollId);
      await say({ type: 'poll_vote', poll_id: pollId, option_indices: indices, timestamp_ms: 9 });
      expect(votesOf(pollId), `${pollId} ${JSON.stringify(indices)}`).toEqual(taken ? indices : before);
    }
    const single = tallyPoll(entry('eins')!.poll!, 'bob');
    expect(single.options.reduce((sum, o) => sum + o.count, 0)).toBeLessThanOrEqual(single.voters);
  });
});
