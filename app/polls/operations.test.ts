import { afterEach, describe, expect, it } from 'vitest';
import type { ApplicationEvent, InnerPayload } from '../crypto/records';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import { startFixture } from '../../tests/support/session-fixture';
import { groupSummary } from '../../tests/support/chat-records';
import { applyPayload } from '../messaging/incoming';
import type { Session } from '../session/session';
import { CHECKLIST_INPUT_MISSING, createChecklist, createPoll, POLL_INPUT_MISSING, updateDialogs } from './operations';

const core = await loadNodeCryptoCore();
const running: Session[] = [];
afterEach(() => running.splice(0).forEach((s) => s.dispose()));

const PROFILE = { inbox_id: 'me', inbox_auth: 'x', display_name: 'Ich', device_id: 'd', safety_fingerprint: 'fp-me', ciphersuite: 'MLS' };
const ENVELOPE = { seq: 7, timestamp_ms: 1_700_000_000_500, ciphertext: 'AAAA' };

function event(payload: InnerPayload, sender: string): ApplicationEvent {
  return {
    event: 'application',
    group_id: 'g',
    epoch: 4,
    sender: { inbox_id: sender, display_name: sender, device_id: 'd' },
    sender_safety_fingerprint: `fp-${sender}`,
    sender_identity_bound: true,
    sender_identity_conflict: false,
    payload,
    group: groupSummary('g'),
    ciphertext_bytes: 100,
  };
}

async function chatFixture() {
  const f = await startFixture(core!);
  running.push(f.session);
  f.state.update({ profile: PROFILE, linkedDevices: [{ inbox_id: 'laptop', device_label: 'Laptop', linked_at_ms: 1 }] });
  const m = f.session.messenger;
  const receive = (payload: InnerPayload, sender = 'bob') => expect(applyPayload(m, 'g', event(payload, sender), ENVELOPE)).toBe(true);
  const chat = () => f.state.get().messagesByGroup.g ?? [];
  return { ...f, m, receive, chat };
}

const POLL: InnerPayload = {
  type: 'poll_create',
  poll_id: 'p1',
  question: 'Wann?',
  options: ['Sa', 'So'],
  allow_multiple: true,
  timestamp_ms: 1_000,
};
const CHECKLIST: InnerPayload = {
  type: 'checklist_create',
  checklist_id: 'c1',
  title: 'Einkauf',
  items: [{ id: 'ci-1-0', text: 'Milch', done: false }],
  timestamp_ms: 2_000,
};

describe.skipIf(!core)(`polls and checklists through the incoming handler${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  it('adds each record once, applies votes, ticks and items, and drops those for unknown records', async () => {
    const { receive, chat, state, platform } = await chatFixture();
    receive(POLL);
    receive(POLL);
    receive(CHECKLIST, 'laptop');
    expect(chat()).toHaveLength(2);
    expect(chat()[0]).toMatchObject({
      id: 'p1',
      kind: 'poll',
      text: 'Wann?',
      sender_inbox_id: 'bob',
      sender_fingerprint: 'fp-bob',
      is_self: false,
      timestamp_ms: 1_000,
      epoch: 4,
      poll: { poll_id: 'p1', question: 'Wann?', options: ['Sa', 'So'], allow_multiple: true, votes: {} },
    });
    // Entries and records are stored in the vault with these keys in this order.
    expect(Object.keys(chat()[0]!)).toEqual([
      'id',
      'group_id',
      'kind',
      'sender_inbox_id',
      'sender_fingerprint',
      'sender_name',
      'is_self',
      'timestamp_ms',
      'epoch',
      'text',
      'reply_to',
      'expires_at_ms',
      'view_once',
      'view_once_opened',
      'poll',
    ]);
    expect(JSON.stringify(chat()[0]!.poll)).toBe(
      '{"poll_id":"p1","question":"Wann?","options":["Sa","So"],"allow_multiple":true,"votes":{}}',
    );
    expect(JSON.stringify(chat()[1]!.checklist)).toBe(
      '{"checklist_id":"c1","title":"Einkauf","items":[{"id":"ci-1-0","text":"Milch","done":false}]}',
    );
    // The user's other device made the checklist: it is the user's own.
    expect(chat()[1]).toMatchObject({ id: 'c1', kind: 'checklist', text: 'Einkauf', is_self: true });
    expect(state.get().unreadByGroup.g).toBe(1);
    expect(platform.tones).toBe(1);

    const before = chat();
    receive({ type: 'poll_vote', poll_id: 'unbekannt', option_indices: [0], timestamp_ms: 3 });
    receive({ type: 'checklist_toggle', checklist_id: 'c1', item_id: 'ci-unbekannt', done: true, updated_at_ms: 3 });
    receive({ type: 'checklist_toggle', checklist_id: 'unbekannt', item_id: 'ci-1-0', done: true, updated_at_ms: 3 });
    receive({ type: 'checklist_add_item', checklist_id: 'unbekannt', item: { id: 'x', text: 'x', done: false }, updated_at_ms: 3 });
    expect(chat()).toBe(before);

    receive({ type: 'poll_vote', poll_id: 'p1', option_indices: [0, 1], timestamp_ms: 4 });
    receive({ type: 'poll_vote', poll_id: 'p1', option_indices: [0], timestamp_ms: 5 }, 'carol');
    receive({ type: 'poll_vote', poll_id: 'p1', option_indices: [1], timestamp_ms: 6 });
    const butter = {
      type: 'checklist_add_item',
      checklist_id: 'c1',
      item: { id: 'ci-9-abcd', text: 'Butter', done: false },
      updated_at_ms: 7,
    } as const;
    receive(butter);
    receive(butter, 'carol');
    receive({ type: 'checklist_toggle', checklist_id: 'c1', item_id: 'ci-9-abcd', done: true, updated_at_ms: 8 }, 'carol');
    expect(chat()[0]!.poll!.votes).toEqual({ bob: [1], carol: [0] });
    expect(chat()[1]!.checklist!.items).toEqual([
      { id: 'ci-1-0', text: 'Milch', done: false },
      { id: 'ci-9-abcd', text: 'Butter', done: true },
    ]);
    // Votes, ticks and items raise no counter and play no tone; the chat takes messages as before.
    expect(state.get().unreadByGroup.g).toBe(1);
    expect(platform.tones).toBe(1);
    receive({ type: 'text', id: 't1', text: 'weiter', timestamp_ms: 9 });
    expect(chat().map((e) => e.id)).toEqual(['p1', 'c1', 't1']);
  });

  it('refuses incomplete dialogs with their toast, and keeps the dialog when sending fails', async () => {
    const { m, state } = await chatFixture();
    const toast = () => state.get().toast;
    await createPoll(m, 'g', '  ', ['Sa', 'So'], false);
    expect(toast()).toBe(POLL_INPUT_MISSING);
    await createPoll(m, 'g', 'Wann?', ['Sa', ' ', ''], false);
    expect(toast()).toBe(POLL_INPUT_MISSING);
    await createChecklist(m, 'g', 'Einkauf', [' ', '']);
    expect(toast()).toBe(CHECKLIST_INPUT_MISSING);
    await createChecklist(m, 'g', ' ', ['Milch']);
    expect(toast()).toBe(CHECKLIST_INPUT_MISSING);

    // This session has no client: the send fails, and nothing of the dialog is lost.
    updateDialogs(m, () => ({ open: 'poll', question: 'Wann?', options: ['Sa', '', 'So'] }));
    await createPoll(m, 'g', 'Wann?', ['Sa', '', 'So'], false);
    expect(toast()).toBe('Umfrage fehlgeschlagen: Keine aktive Sitzung');
    expect(state.get().pollDialogs).toMatchObject({ open: 'poll', sending: false, question: 'Wann?', options: ['Sa', '', 'So'] });
    expect(state.get().messagesByGroup.g).toBeUndefined();
  });
});
