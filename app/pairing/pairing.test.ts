import { describe, expect, it } from 'vitest';
import { chatMessage } from '../../tests/support/chat-records';
import { loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import { peopleOnRelay, type Person } from '../../tests/support/people';
import { RELAY_MISSING, relayBuilt } from '../../tests/support/relay-process.mjs';
import { startDirectChat } from '../messaging/direct-chat';
import { syncAll } from '../messaging/incoming';
import { createInvisibleGroup } from '../groups/membership';
import { openSavedNotes } from '../groups/settings';
import type { ChatMessage } from '../state/records';
import { parseDeviceLinkCode, parseHostPairingCode } from './codes';
import { historyBatchOf, mergeHistory, startCatchUp } from './history-sync';
import { CODE_USED, INVALID_DEVICE_CODE, INVALID_HOST_CODE } from './pairing';

const ID = 'a'.repeat(16);
const AUTH = 'b'.repeat(16);
const KEY = 'c'.repeat(64);
const INBOX = 'd'.repeat(40);

describe('pairing codes', () => {
  it.each([
    ['full code', `kelvrane-zero://${ID}.${AUTH}.${KEY}.${INBOX}.Mein%20PC`, 'Mein PC'],
    ['older scheme', `vez-link://${ID}.${AUTH}.${KEY}.${INBOX}.PC`, 'PC'],
    ['bare text with spaces around', `  ${ID}.${AUTH}.${KEY}.${INBOX}  `, 'Zweitgerät'],
    ['label with a dot, cut there', `kelvrane-zero://${ID}.${AUTH}.${KEY}.${INBOX}.PC.Büro`, 'PC'],
    ['label that does not decode, taken raw', `kelvrane-zero://${ID}.${AUTH}.${KEY}.${INBOX}.%E0%A4`, '%E0%A4'],
  ])('device link code: %s', (_, text, label) => {
    expect(parseDeviceLinkCode(text)).toEqual({
      mailbox_id: ID,
      mailbox_auth: AUTH,
      sym_key_hex: KEY,
      target_inbox_id: INBOX,
      device_label: label,
    });
  });

  it.each([
    ['a host code', `kelvrane-zero-host://${ID}.${AUTH}.${KEY}.PC`],
    ['too few parts', `kelvrane-zero://${ID}.${AUTH}.${KEY}`],
    ['short mailbox', `kelvrane-zero://short.${AUTH}.${KEY}.${INBOX}`],
    ['key of 63 characters', `kelvrane-zero://${ID}.${AUTH}.${KEY.slice(1)}.${INBOX}`],
    ['short inbox', `kelvrane-zero://${ID}.${AUTH}.${KEY}.abc`],
  ])('no device link code: %s', (_, text) => {
    expect(parseDeviceLinkCode(text)).toBeNull();
  });

  it.each([
    [`kelvrane-zero-host://${ID}.${AUTH}.${KEY}.Anna%20B`, 'Anna B'],
    [`kelvrane-zero-host://${ID}.${AUTH}.${KEY}`, 'Hauptgerät'],
    [`kelvrane-zero-host://${ID}.${AUTH}.${KEY}.`, 'Hauptgerät'],
  ])('host code %s names the host %j', (text, label) => {
    expect(parseHostPairingCode(text)).toEqual({ mailbox_id: ID, mailbox_auth: AUTH, sym_key_hex: KEY, host_label: label });
  });

  it.each([
    `kelvrane-zero://${ID}.${AUTH}.${KEY}.${INBOX}`,
    `kelvrane-zero-host://${ID}.${AUTH}`,
    `kelvrane-zero-host://${ID}.${AUTH}.${KEY}x`,
  ])('no host code: %s', (text) => expect(parseHostPairingCode(text)).toBeNull());
});

const entry = (id: string, t: number, extra: Partial<ChatMessage> = {}) =>
  chatMessage(id, { group_id: 'other', sender_inbox_id: 'partner', is_self: true, timestamp_ms: t, ...extra });

describe('catch-up batches', () => {
  const isSelf = (e: ChatMessage) => e.sender_inbox_id === 'me';

  it('adds missing entries by id, in time order, with this chat and authorship seen from here', () => {
    const list = [entry('a', 10, { group_id: 'g', is_self: false }), entry('c', 30, { group_id: 'g', is_self: false })];
    const incoming = [
      entry('c', 30),
      entry('b', 20, { sender_inbox_id: 'me', is_self: false }),
      entry('b', 20),
      entry('d', 40),
      entry('v', 25, { view_once: true }),
      { text: 'no id' },
    ];
    const merged = mergeHistory(list, 'g', incoming, isSelf);
    expect(merged.map((e) => [e.id, e.group_id, e.is_self])).toEqual([
      ['a', 'g', false],
      ['b', 'g', true],
      ['c', 'g', false],
      ['d', 'g', false],
    ]);
    // A second delivery of the same batch changes nothing.
    expect(mergeHistory(merged, 'g', incoming, isSelf)).toBe(merged);
    expect(mergeHistory(merged, 'g', { not: 'a list' }, isSelf)).toBe(merged);
  });

  it('answers with the last 60 entries that are neither system nor view-once', () => {
    const list = [
      ...Array.from({ length: 70 }, (_, i) => entry(`m${i}`, i)),
      entry('sys', 80, { kind: 'system' }),
      entry('once', 81, { view_once: true }),
    ];
    const batch = historyBatchOf(list);
    expect(batch).toHaveLength(60);
    expect([batch[0]!.id, batch.at(-1)!.id]).toEqual(['m10', 'm69']);
  });
});

const core = await loadNodeCryptoCore();
const missing = !core?.VezClient ? 'needs the crypto core with VezClient' : !relayBuilt() ? RELAY_MISSING : null;

// The relay takes key packages only with the proof of the inbox's key, as deployed: every device
// that pairing creates must publish with it.
describe.skipIf(missing)(`pairing through a real relay that requires binding proofs${missing ? ` (skipped: ${missing})` : ''}`, () => {
  const { people } = peopleOnRelay(core!, ['--require-proof']);

  /** The new device's code, shown on its start screen. */
  async function deviceCode(device: Person): Promise<string> {
    await device.session.pairing.showDeviceCode('Laptop', 'geheim1234');
    return people.until(() => device.state.get().pairing.start.code, 'the device code');
  }

  /** Anna with a direct chat with Ben holding some messages. */
  async function annaAndBen() {
    const [anna, ben] = [await people.add('Anna'), await people.add('Ben')];
    await startDirectChat(anna.session.messenger, ben.inbox);
    const chat = anna.state.get().activeGroupId!;
    await people.until(() => ben.group(chat), 'Ben in the chat');
    ben.session.messenger.selectChat(chat);
    for (const [who, text] of [
      [anna, 'eins'],
      [ben, 'zwei'],
      [anna, 'drei'],
    ] as const) {
      await who.send(text);
      await people.until(() => anna.texts(chat).includes(text) && ben.texts(chat).includes(text), text);
    }
    return { anna, ben, chat };
  }

  it('pairs by code: the new device has every chat with its history, joins it, and its messages count as own on both', async () => {
    const { anna, ben, chat } = await annaAndBen();
    const laptop = await people.add('Laptop', true);
    expect(await anna.session.pairing.linkFromCode(await deviceCode(laptop))).toBeNull();
    await people.until(() => laptop.state.get().profile, 'the laptop session');
    laptop.inbox = laptop.state.get().profile!.inbox_id;
    expect(anna.state.get().toast).toBe('Gerät „Laptop“ gekoppelt & in 1 Chat(s) synchronisiert!');
    expect(laptop.state.get().profile!.display_name).toBe('Anna');
    expect(laptop.state.get().linkedDevices.map((d) => [d.inbox_id, d.device_label])).toEqual([[anna.inbox, 'Hauptgerät']]);
    expect(anna.state.get().linkedDevices.map((d) => [d.inbox_id, d.device_label])).toEqual([[laptop.inbox, 'Laptop']]);
    // History from the bundle, then the welcome: in order, each once.
    await people.until(() => laptop.group(chat), 'the laptop in the chat');
    expect(laptop.texts(chat)).toEqual(['eins', 'zwei', 'drei']);
    expect(
      laptop
        .entries(chat)
        .filter((e) => e.kind !== 'system')
        .map((e) => e.is_self),
    ).toEqual([true, false, true]);
    await people.until(() => ben.group(chat)?.members.length === 3, 'Ben sees the laptop');

    laptop.session.messenger.selectChat(chat);
    await laptop.send('vom Laptop');
    await people.until(() => anna.texts(chat).includes('vom Laptop') && ben.texts(chat).includes('vom Laptop'), 'the laptop message');
    expect(anna.entries(chat).find((e) => e.text === 'vom Laptop')!.is_self).toBe(true);
    expect(ben.entries(chat).find((e) => e.text === 'vom Laptop')!.is_self).toBe(false);
    await ben.send('an beide');
    await people.until(() => laptop.texts(chat).includes('an beide'), 'Ben reaches the laptop');

    // A group founded later on either device has the other one too.
    await createInvisibleGroup(laptop.session.groups, { name: 'Später', description: '', colour: '#06b6d4', memberText: ben.inbox });
    const later = laptop.state.get().activeGroupId!;
    await people.until(() => anna.group(later)?.members.length === 3, 'Anna in the laptop group');
    await createInvisibleGroup(anna.session.groups, { name: 'Noch später', description: '', colour: '#06b6d4', memberText: '' });
    const last = anna.state.get().activeGroupId!;
    await people.until(() => laptop.group(last), 'the laptop in the group of Anna');
  });

  it('catches up through the own devices alone: what came since the link returns in order and once; other members see nothing of it', async () => {
    const { anna, ben, chat } = await annaAndBen();
    await openSavedNotes(anna.session.groups);
    const laptop = await people.add('Laptop', true);
    await anna.session.pairing.linkFromCode(await deviceCode(laptop));
    await people.until(() => laptop.group(chat) && laptop.state.get().groups.some((g) => g.is_saved_notes && g.members.length === 2), 'the laptop in both chats');
    anna.session.messenger.selectChat(chat);
    for (const [who, text] of [
      [anna, 'vier'],
      [ben, 'fünf'],
    ] as const) {
      await who.send(text);
      await people.until(() => laptop.texts(chat).includes(text), text);
    }
    // What Ben's client decrypts from here on (the sync below hands it everything the relay holds).
    const decrypted: string[] = [];
    const client = ben.state.get().client!;
    const processIncoming = client.processIncoming.bind(client);
    client.processIncoming = (groupId, message) => {
      const event = processIncoming(groupId, message);
      if (event.event === 'application') decrypted.push(event.payload.type);
      return event;
    };
    // The laptop lost entries (say, it was offline when they came): one from before the link, two after.
    laptop.session.messenger.updateChat(chat, (list) => list.filter((e) => !['zwei', 'vier', 'fünf'].includes(e.text ?? '')));
    await startCatchUp(laptop.session.messenger);
    await people.until(() => laptop.texts(chat).length === 4, 'the merged history');
    // What predates the link came with the pairing and is not handed out again.
    expect(laptop.texts(chat)).toEqual(['eins', 'drei', 'vier', 'fünf']);
    await syncAll(ben.session.messenger, false);
    expect(decrypted.filter((type) => type.startsWith('history_sync'))).toEqual([]);
  });

  it('refuses a damaged, used or withdrawn code with a clear text and changes nothing', async () => {
    const { anna } = await annaAndBen();
    const before = () => ({ devices: anna.state.get().linkedDevices, groups: anna.state.get().groups.map((g) => g.epoch) });
    const start = before();
    const laptop = await people.add('Laptop', true);
    const code = await deviceCode(laptop);

    expect(await anna.session.pairing.linkFromCode(code.slice(0, 40))).toBe(INVALID_DEVICE_CODE);
    expect(await anna.session.pairing.linkFromCode(`kelvrane-zero-host://${ID}.${AUTH}.${KEY}`)).toBe(INVALID_DEVICE_CODE);
    // A code with a target that is not the device's: no package of that id is bound to it.
    await anna.session.pairing.linkFromCode(code.replace(/\.[0-9a-f]{40}\./, `.${'0'.repeat(40)}.`));
    expect(anna.state.get().toast).toMatch(/^Kopplung fehlgeschlagen: /);
    expect(before()).toEqual(start);

    // Withdrawn by "Abbrechen" on the new device.
    laptop.session.pairing.cancelStart();
    await new Promise((r) => setTimeout(r, 300));
    await anna.session.pairing.linkFromCode(code);
    expect(anna.state.get().toast).toBe(`Kopplung fehlgeschlagen: ${CODE_USED}`);
    expect(before()).toEqual(start);

    // Used once, then again.
    const second = await deviceCode(laptop);
    await anna.session.pairing.linkFromCode(second);
    await people.until(() => laptop.state.get().profile, 'the laptop session');
    const linked = anna.state.get().linkedDevices;
    await anna.session.pairing.linkFromCode(second);
    expect(anna.state.get().toast).toBe(`Kopplung fehlgeschlagen: ${CODE_USED}`);
    expect(anna.state.get().linkedDevices).toBe(linked);
  });

  it('pairs through the host code the primary shows, and rejects a device code pasted there', async () => {
    const { anna, chat } = await annaAndBen();
    const phone = await people.add('Phone', true);
    await phone.session.pairing.scanHostCode(`kelvrane-zero://${ID}.${AUTH}.${KEY}.${INBOX}`, 'Handy', 'geheim1234');
    expect(phone.state.get().formError).toBe(INVALID_HOST_CODE);
    anna.session.pairing.showHostCode();
    const hostCode = anna.state.get().pairing.host.code!;
    expect(hostCode).toMatch(/^kelvrane-zero-host:\/\/.*\.Anna$/);
    await phone.session.pairing.scanHostCode(hostCode, '', 'geheim1234');
    await people.until(() => phone.state.get().profile, 'the phone session');
    expect(phone.state.get().linkedDevices[0]!.device_label).toBe('Anna');
    // The phone may open its session before the relay's answer to the bundle's post reaches Anna.
    await people.until(() => anna.state.get().linkedDevices.length > 0, "the phone among Anna's devices");
    expect(anna.state.get().linkedDevices.map((d) => d.device_label)).toEqual(['Handy']);
    await people.until(() => phone.group(chat), 'the phone in the chat');
    expect(phone.texts(chat)).toEqual(['eins', 'zwei', 'drei']);
    anna.session.pairing.stopHostCode();
  });
});
