import { afterEach, describe, expect, it } from 'vitest';
import type { ApplicationEvent, GroupSummary, InnerPayload } from '../crypto/records';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import { startFixture } from '../../tests/support/session-fixture';
import type { ManualClock } from '../../tests/support/manual-clock';
import type { ChatMessage } from '../state/records';
import { chatMessage, groupSummary } from '../../tests/support/chat-records';
import type { Session } from '../session/session';
import { applyPayload, TYPING_VISIBLE_MS } from './incoming';
import { UNKNOWN_PIN_PREVIEW } from './outgoing';

const core = await loadNodeCryptoCore();
const running: Session[] = [];
afterEach(() => running.splice(0).forEach((s) => s.dispose()));

const PROFILE = { inbox_id: 'me', inbox_auth: 'x', display_name: 'Ich', device_id: 'd', safety_fingerprint: 'fp-me', ciphersuite: 'MLS' };
const ENVELOPE = { seq: 7, timestamp_ms: 1_700_000_000_500, ciphertext: 'AAAA' };

const summary = (extra: Partial<GroupSummary> = {}) => groupSummary('g', { name: 'Projekt', epoch: 3, ...extra });

function event(payload: InnerPayload, sender = 'bob', extra: Partial<ApplicationEvent> = {}): ApplicationEvent {
  return {
    event: 'application',
    group_id: 'g',
    epoch: 3,
    sender: { inbox_id: sender, display_name: sender === 'bob' ? 'Bob' : 'Ich', device_id: 'd' },
    sender_safety_fingerprint: `fp-${sender}`,
    sender_identity_bound: true,
    sender_identity_conflict: false,
    payload,
    group: summary(),
    ciphertext_bytes: 100,
    ...extra,
  };
}

async function messenger() {
  const f = await startFixture(core!);
  running.push(f.session);
  f.state.update({ profile: PROFILE, linkedDevices: [{ inbox_id: 'laptop', device_label: 'Laptop', linked_at_ms: 1 }] });
  const m = f.session.messenger;
  const apply = (e: ApplicationEvent) => applyPayload(m, 'g', e, ENVELOPE);
  const chat = () => f.state.get().messagesByGroup.g ?? [];
  return { ...f, m, apply, chat, clock: f.timers as ManualClock };
}

const text = (id: string, extra: Partial<Extract<InnerPayload, { type: 'text' }>> = {}): InnerPayload => ({
  type: 'text',
  id,
  text: `Hallo ${id}`,
  timestamp_ms: 1_700_000_000_000,
  reply_to: null,
  expires_at_ms: null,
  forwarded_from: null,
  view_once: false,
  ...extra,
});

describe.skipIf(!core)(`incoming payloads${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  it('appends a text once, with its sender, reply, deadline and own-device flag', async () => {
    const { apply, chat, clock } = await messenger();
    const deadline = clock.now() + 60_000;
    expect(apply(event(text('m1', { reply_to: 'm0', expires_at_ms: deadline, forwarded_from: 'Carol' })))).toBe(true);
    expect(apply(event(text('m1', { text: 'zweite Zustellung' })))).toBe(true);
    apply(event(text('m2', { timestamp_ms: 0 }), 'laptop'));
    expect(chat()).toHaveLength(2);
    expect(chat()[0]).toMatchObject({
      id: 'm1',
      kind: 'text',
      text: 'Hallo m1',
      sender_inbox_id: 'bob',
      sender_name: 'Bob',
      sender_fingerprint: 'fp-bob',
      is_self: false,
      epoch: 3,
      reply_to: 'm0',
      expires_at_ms: deadline,
      forwarded_from: 'Carol',
    });
    // A linked device's message counts as own; without a payload time the relay's time stands.
    expect(chat()[1]).toMatchObject({ is_self: true, timestamp_ms: ENVELOPE.timestamp_ms });
  });

  it('drops a text whose deadline has passed but still saves', async () => {
    const { apply, chat, clock } = await messenger();
    expect(apply(event(text('old', { expires_at_ms: clock.now() })))).toBe(true);
    expect(chat()).toEqual([]);
  });

  it('counts, sounds and notifies by chat, mute, visibility and settings', async () => {
    const { m, state, platform } = await messenger();
    const msg = (id: string, group: string, extra: Partial<ChatMessage> = {}) => chatMessage(id, { group_id: group, ...extra });
    platform.permission = 'granted';
    state.update({ activeGroupId: 'open', mutedGroupIds: ['muted'], notificationsEnabled: true });
    m.appendMessage('open', msg('a', 'open'));
    m.appendMessage('other', msg('b', 'other'));
    m.appendMessage('muted', msg('c', 'muted'));
    m.appendMessage('other', msg('d', 'other', { is_self: true }));
    m.appendMessage('other', msg('e', 'other', { kind: 'system' }));
    expect(m.appendMessage('other', msg('b', 'other'))).toBe(false);
    expect(state.get().unreadByGroup).toEqual({ other: 1, muted: 1 });
    expect(platform.tones).toBe(2);
    expect(platform.notifications).toEqual([]);
    platform.visible = false;
    m.appendMessage('open', msg('f', 'open'));
    state.update({ soundEnabled: false });
    m.appendMessage('open', msg('g', 'open'));
    expect(state.get().unreadByGroup.open).toBe(2);
    expect(platform.tones).toBe(3);
    expect(platform.notifications).toEqual([
      { title: 'Kelvrane Zire', body: 'Neue Ende-zu-Ende-verschlüsselte Nachricht eingegangen' },
      { title: 'Kelvrane Zire', body: 'Neue Ende-zu-Ende-verschlüsselte Nachricht eingegangen' },
    ]);
  });

  it('raises the read watermark only upwards and only for other members', async () => {
    const { apply, state } = await messenger();
    const receipt = (up: number): InnerPayload => ({ type: 'read_receipt', up_to_timestamp_ms: up, timestamp_ms: up });
    apply(event(receipt(500)));
    apply(event(receipt(300)));
    apply(event(receipt(900), 'laptop'));
    apply(event(receipt(950), 'me'));
    expect(state.get().readWatermarks).toEqual({ g: 500 });
  });

  it('shows typing for 5.5 s without saving, not for own devices or stale signals, and removes it on false', async () => {
    const { apply, m, state, clock } = await messenger();
    applyPayload(m, 'g', event({ type: 'typing', is_typing: true, timestamp_ms: 1 }), {
      ...ENVELOPE,
      timestamp_ms: clock.now() - TYPING_VISIBLE_MS,
    });
    expect(state.get().typing).toEqual({});
    expect(apply(event({ type: 'typing', is_typing: true, timestamp_ms: 1 }))).toBe(false);
    apply(event({ type: 'typing', is_typing: true, timestamp_ms: 1 }, 'laptop'));
    expect(state.get().typing).toEqual({ g: { bob: { name: 'Bob', untilMs: clock.now() + TYPING_VISIBLE_MS } } });
    clock.advance(TYPING_VISIBLE_MS + 1_500);
    expect(state.get().typing).toEqual({});
    apply(event({ type: 'typing', is_typing: true, timestamp_ms: 1 }));
    apply(event({ type: 'typing', is_typing: false, timestamp_ms: 2 }));
    expect(state.get().typing).toEqual({});
  });

  it('takes the text from a pin once its message is deleted or opened once; a pin of a message never held shows a neutral label', async () => {
    const { apply, state } = await messenger();
    const pin = (target: string, preview: string) => apply(event({ type: 'pin_message', target_id: target, preview, pinned_at_ms: 9 }));
    const preview = () => state.get().pinnedByGroup.g?.preview;
    for (const [id, message, gone] of [
      ['m1', text('m1'), { type: 'delete_message', target_id: 'm1', timestamp_ms: 2 }],
      ['m2', text('m2', { view_once: true }), { type: 'view_once_opened', target_id: 'm2', opened_at_ms: 5 }],
    ] as const) {
      apply(event(message));
      pin(id, `Hallo ${id}`);
      apply(event(gone));
      expect(preview(), gone.type).toBe('');
    }
    pin('m9', 'anderswo gesehen');
    apply(event(text('m3')));
    expect(preview()).toBe(UNKNOWN_PIN_PREVIEW);
  });

  it('applies pins, pictures, reactions, edits, deletions and opened notices', async () => {
    const { apply, state, chat } = await messenger();
    apply(event(text('m1')));
    apply(event({ type: 'view_once_opened', target_id: 'm1', opened_at_ms: 5 }));
    expect(chat()[0]!.view_once_opened).toBe(false);
    apply(event({ type: 'pin_message', target_id: 'm1', preview: 'Hallo m1', pinned_at_ms: 9 }));
    expect(state.get().pinnedByGroup.g).toEqual({ target_id: 'm1', preview: 'Hallo m1', pinned_at_ms: 9 });
    apply(event({ type: 'pin_message', target_id: null, preview: '', pinned_at_ms: 10 }));
    expect(state.get().pinnedByGroup).toEqual({});
    apply(event({ type: 'avatar_update', avatar_data_url: 'data:image/jpeg;base64,AA==', updated_at_ms: 1 }));
    expect(state.get().avatarsByInbox).toEqual({ bob: 'data:image/jpeg;base64,AA==' });
    apply(event({ type: 'avatar_update', avatar_data_url: 'javascript:alert(1)', updated_at_ms: 2 }));
    expect(state.get().avatarsByInbox).toEqual({});
    apply(event({ type: 'avatar_update', avatar_data_url: 'data:image/jpeg;base64,AA==', updated_at_ms: 3 }));
    apply(event({ type: 'avatar_update', avatar_data_url: null, updated_at_ms: 4 }));
    expect(state.get().avatarsByInbox).toEqual({});
    apply(event({ type: 'reaction', target_id: 'm1', emoji: '🔥', timestamp_ms: 1 }));
    apply(event({ type: 'edit_message', target_id: 'm1', new_text: 'fremd', edited_at_ms: 3 }, 'mallory'));
    apply(event({ type: 'edit_message', target_id: 'm1', new_text: 'neu', edited_at_ms: 3 }));
    expect(chat()[0]).toMatchObject({ text: 'neu', edited_at_ms: 3, reactions: { '🔥': ['bob'] } });
    apply(event({ type: 'delete_message', target_id: 'm1', timestamp_ms: 4 }, 'bob', { sender_identity_conflict: true }));
    expect(chat()[0]!.deleted).toBeUndefined();
    apply(event({ type: 'delete_message', target_id: 'm1', timestamp_ms: 4 }));
    expect(chat()[0]).toMatchObject({ deleted: true, text: 'Diese Nachricht wurde vom Absender gelöscht' });
  });

  it.each([
    ['not bound to its key', { sender_identity_bound: false }],
    ['in conflict with the key seen before', { sender_identity_conflict: true }],
  ])('ignores pictures and reactions from a sender %s', async (_name, flags) => {
    const { apply, state, chat } = await messenger();
    apply(event(text('m1')));
    apply(event({ type: 'avatar_update', avatar_data_url: 'data:image/jpeg;base64,AA==', updated_at_ms: 1 }));
    const forged = (payload: InnerPayload) => apply(event(payload, 'bob', flags));
    expect(forged({ type: 'avatar_update', avatar_data_url: 'data:image/png;base64,Qk9C', updated_at_ms: 2 })).toBe(false);
    expect(forged({ type: 'avatar_update', avatar_data_url: null, updated_at_ms: 3 })).toBe(false);
    expect(forged({ type: 'reaction', target_id: 'm1', emoji: '💩', timestamp_ms: 4 })).toBe(false);
    expect(state.get().avatarsByInbox).toEqual({ bob: 'data:image/jpeg;base64,AA==' });
    expect(chat()[0]!.reactions).toBeUndefined();
  });

  it.each([
    [0, 'Verschlüsselte Gruppen-Einstellungen aktualisiert („Projekt“ · Auto-Burn: Aus)'],
    [300, 'Verschlüsselte Gruppen-Einstellungen aktualisiert („Projekt“ · Auto-Burn: 5 Min.)'],
  ])('records a metadata change with timer %i as a system entry of its sender', async (ttl, expected) => {
    const { apply, chat } = await messenger();
    const metadata: InnerPayload = {
      type: 'group_metadata',
      name: 'x',
      description: '',
      is_direct: false,
      avatar_color: '#06b6d4',
      updated_at_ms: 1,
    };
    apply(event(metadata, 'bob', { group: summary({ disappearing_ttl_secs: ttl }) }));
    apply(event(metadata, 'bob', { group: summary({ disappearing_ttl_secs: ttl }) }));
    expect(chat()).toEqual([
      expect.objectContaining({ id: 'sys-meta-7', kind: 'system', text: expected, sender_inbox_id: 'bob', sender_name: 'Bob', epoch: 3 }),
    ]);
  });
});
