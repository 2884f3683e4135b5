import { describe, expect, it } from 'vitest';
import { ManualClock } from '../tests/support/manual-clock';
import {
  CALLS_UNAVAILABLE,
  CallController,
  RING_INTERVAL_MS,
  type CallHost,
  type CallSignalPayload,
  type CallState,
} from './call-controller';
import { verificationEmojis } from './verification';

const OWN = 'own-inbox';

/** The messenger side of the calls, kept in memory: what was sent, shown and rung. */
function fixture({ mayRing = true } = {}) {
  const clock = new ManualClock();
  let call: CallState | null = null;
  const sent: { groupId: string; payload: CallSignalPayload; label: string | null }[] = [];
  const toasts: string[] = [];
  let rings = 0;
  const host: CallHost = {
    getCall: () => call,
    updateCall: (change) => void (call = change(call)),
    ownInboxId: () => OWN,
    sendSignal: async (groupId, payload, label) => void sent.push({ groupId, payload, label }),
    postSignal: async (groupId, payload) => void sent.push({ groupId, payload, label: null }),
    fetchRtcConfig: async () => ({ self_hosted: true, ttl_secs: 0, ice_servers: [] }),
    showToast: (text) => void toasts.push(text),
    mayRing: () => mayRing,
    playRing: () => void rings++,
    timers: clock,
  };
  const calls = new CallController(host);
  const receive = (fields: Partial<CallSignalPayload> & Pick<CallSignalPayload, 'call_id' | 'action'>, from = 'peer', group = 'g1') =>
    calls.handleCallSignal(group, from, 'Bob', 'SN', { type: 'call_signal', timestamp_ms: 1, ...fields });
  return { clock, calls, receive, sent, toasts, call: () => call, rings: () => rings };
}

describe('call signalling', () => {
  it('an offer rings every 2.2 s without a time-out until the caller hangs up', async () => {
    const f = fixture();
    await f.receive({ call_id: 'c1', action: 'offer', with_video: true, sdp: 'offer-sdp' });
    expect(f.call()).toEqual({
      callId: 'c1',
      groupId: 'g1',
      peerName: 'Bob',
      safetyNumber: 'SN',
      withVideo: true,
      phase: 'ringing_in',
      offerSdp: 'offer-sdp',
      muted: false,
      cameraOn: true,
    });
    expect(f.rings()).toBe(1);
    f.clock.advance(10 * 60_000);
    expect(f.call()?.phase).toBe('ringing_in');
    expect(f.rings()).toBe(1 + Math.floor((10 * 60_000) / RING_INTERVAL_MS));

    // The caller's candidates while ringing have no session to go to.
    await f.receive({ call_id: 'c1', action: 'ice', candidate: '{"candidate":""}' });
    await f.receive({ call_id: 'other', action: 'hangup' });
    expect(f.call()?.callId).toBe('c1');
    await f.receive({ call_id: 'c1', action: 'hangup' });
    expect(f.call()).toBeNull();
    expect(f.toasts).toEqual(['Anruf beendet']);
    const rung = f.rings();
    f.clock.advance(RING_INTERVAL_MS * 3);
    expect(f.rings()).toBe(rung);
  });

  it('a muted chat or switched-off sounds show the call without ringing', async () => {
    const f = fixture({ mayRing: false });
    await f.receive({ call_id: 'c1', action: 'offer', sdp: 'x' });
    f.clock.advance(RING_INTERVAL_MS * 2);
    expect(f.call()?.phase).toBe('ringing_in');
    expect(f.rings()).toBe(0);
  });

  it('while busy, an offer of another call is rejected with its own id and video flag; a join of another call is ignored', async () => {
    const f = fixture();
    await f.receive({ call_id: 'c1', action: 'offer', sdp: 'x' });
    await f.receive({ call_id: 'c2', action: 'offer', with_video: true, sdp: 'y' }, 'carol', 'g2');
    await f.receive({ call_id: 'c3', action: 'join', is_group_call: true }, 'dave', 'g3');
    expect(f.call()?.callId).toBe('c1');
    expect(f.sent).toEqual([
      {
        groupId: 'g2',
        payload: { type: 'call_signal', call_id: 'c2', action: 'reject', with_video: true, timestamp_ms: f.clock.now() },
        label: null,
      },
    ]);
  });

  it('declining sends a call-wide reject and ends the call; a received reject ends it with its text', async () => {
    const f = fixture();
    await f.receive({ call_id: 'c1', action: 'offer', with_video: true, sdp: 'x' });
    await f.calls.decline();
    expect(f.call()).toBeNull();
    expect(f.sent).toEqual([
      {
        groupId: 'g1',
        payload: { type: 'call_signal', call_id: 'c1', action: 'reject', with_video: true, timestamp_ms: f.clock.now() },
        label: 'E2EE Call (reject)',
      },
    ]);
    expect(f.toasts).toEqual([]);

    await f.receive({ call_id: 'g', action: 'join', is_group_call: true, with_video: true }, 'carol');
    expect(f.call()).toMatchObject({ callId: 'g', peerName: 'Bob (Gruppenanruf)', isGroupCall: true, phase: 'ringing_in', cameraOn: true });
    await f.receive({ call_id: 'g', action: 'reject' }, 'dave');
    expect(f.call()).toBeNull();
    expect(f.toasts).toEqual(['Anruf abgelehnt']);
  });
});

describe('where the web engine has no peer connections (the Linux desktop window)', () => {
  it('the call buttons and accepting explain why instead of failing', async () => {
    const f = fixture();
    await f.calls.startCall({ group_id: 'g1', name: 'Bob', safety_number: 'SN', is_direct: true }, true);
    expect(f.call()).toBeNull();
    await f.receive({ call_id: 'c1', action: 'offer', sdp: 'x' });
    await f.calls.accept(false);
    expect(f.call()?.phase).toBe('ringing_in');
    expect(f.toasts).toEqual([CALLS_UNAVAILABLE, CALLS_UNAVAILABLE]);
    expect(f.sent).toEqual([]);
  });
});

describe('verification emojis', () => {
  it.each([
    ['05 12 99 — Zahl', 'call-1', ['🐝', '🌲', '🌈', '🌊']],
    ['05 12 99 — Zahl', 'call-2', ['🌋', '🌋', '❄️', '🎲']],
    ['', '😀', ['🏔️', '🌊', '🐙', '🛰️']],
  ])('%j with call %j', (safetyNumber, callId, expected) => {
    expect(verificationEmojis(safetyNumber, callId)).toEqual(expected);
  });
});
