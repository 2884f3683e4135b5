import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { RELAY_MISSING, RelayProcess, relayBuilt } from '../tests/support/relay-process.mjs';
import { LiveChannel, type LiveEvent, type LiveSocket } from './live-channel';
import { RelayClient } from './rest-client';
import type { Timers } from './timers';
import { shortClock } from '../tests/support/short-clock';

const until = async (check: () => boolean, ms = 8_000): Promise<void> => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached in time');
    await new Promise((r) => setTimeout(r, 20));
  }
};

type Frame = Record<string, unknown>;

/** A channel over real sockets whose outgoing frames are recorded; those `passes` refuses are not sent. */
function recordedChannel(url: () => string, timers?: Timers, passes: (frame: Frame) => boolean = () => true) {
  const events: LiveEvent[] = [];
  const status: boolean[] = [];
  const sent: Record<string, unknown>[] = [];
  let sockets = 0;
  const channel = new LiveChannel(
    (e) => events.push(e),
    (open) => status.push(open),
    {
      url,
      ...(timers ? { timers } : {}),
      openSocket: (address) => {
        sockets++;
        const socket = new WebSocket(address);
        const send = socket.send.bind(socket);
        socket.send = (data: string) => {
          const frame = JSON.parse(data) as Frame;
          sent.push(frame);
          if (passes(frame)) send(data);
        };
        return socket as LiveSocket;
      },
    },
  );
  return { channel, events, status, sent, socketCount: () => sockets };
}

const ops = (frames: Record<string, unknown>[]) => frames.filter((f) => f.op !== 'ping');

describe.skipIf(!relayBuilt())(`LiveChannel against the relay server${relayBuilt() ? '' : ` (skipped: ${RELAY_MISSING})`}`, () => {
  let relay: RelayProcess;
  let rest: RelayClient;
  const open: LiveChannel[] = [];

  beforeAll(async () => {
    relay = await RelayProcess.start();
    rest = new RelayClient(() => relay.baseUrl);
  });
  afterEach(() => open.splice(0).forEach((c) => c.close()));
  afterAll(() => relay?.stop());

  const start = (url = () => `ws://127.0.0.1:${relay.port}/ws`, timers?: Timers, passes?: (frame: Frame) => boolean) => {
    const recorded = recordedChannel(url, timers, passes);
    open.push(recorded.channel);
    return recorded;
  };

  it('sends subscriptions made while connecting on open, welcome first, and delivers pushes', async () => {
    const { channel, events, status, sent } = start();
    channel.subscribeMailbox('mbox-live-1', 'auth-1');
    channel.subscribeWelcome('inbox-live-1', 'inbox-auth');
    await until(() => status.includes(true));
    expect(ops(sent)).toEqual([
      { op: 'subscribe_welcome', inbox_id: 'inbox-live-1', auth: 'inbox-auth' },
      { op: 'subscribe_mailbox', mailbox_id: 'mbox-live-1', auth: 'auth-1' },
    ]);
    await new Promise((r) => setTimeout(r, 100));
    const posted = await rest.sendToMailbox('mbox-live-1', 'auth-1', 'cHVzaA==');
    await until(() => events.some((e) => e.type === 'mailbox_message'));
    expect(events.find((e) => e.type === 'mailbox_message')).toMatchObject({
      mailbox_id: 'mbox-live-1',
      envelope: { seq: posted.seq, timestamp_ms: posted.timestamp_ms, ciphertext: 'cHVzaA==' },
    });
  });

  it('sends a subscription once per auth and nothing for unknown unsubscriptions', async () => {
    const { channel, status, sent } = start();
    await until(() => status.includes(true));
    channel.subscribeMailbox('m', 'a1');
    channel.subscribeMailbox('m', 'a1');
    channel.subscribeMailbox('m', 'a2');
    channel.unsubscribeMailbox('unknown');
    channel.unsubscribeMailbox('m');
    channel.unsubscribeMailbox('m');
    expect(ops(sent)).toEqual([
      { op: 'subscribe_mailbox', mailbox_id: 'm', auth: 'a1' },
      { op: 'subscribe_mailbox', mailbox_id: 'm', auth: 'a2' },
      { op: 'unsubscribe_mailbox', mailbox_id: 'm' },
    ]);
  });

  it('reconnects after the relay restarts and replays its subscriptions', async () => {
    const { channel, events, status, sent } = start();
    channel.subscribeMailbox('mbox-restart', 'auth-r');
    await until(() => status.includes(true));
    await relay.stop();
    await until(() => status.includes(false));
    await relay.launch();
    await until(() => status.filter((s) => s).length === 2);
    expect(ops(sent).filter((f) => f.mailbox_id === 'mbox-restart')).toHaveLength(2);
    await new Promise((r) => setTimeout(r, 100));
    await rest.sendToMailbox('mbox-restart', 'auth-r', 'YWdhaW4=');
    await until(() => events.some((e) => e.type === 'mailbox_message'));
  });

  it('pings while open (on a clock 100 times faster)', async () => {
    const { status, sent } = start(undefined, shortClock(100));
    await until(() => status.includes(true));
    await until(() => sent.filter((f) => f.op === 'ping').length >= 3, 3_000);
  });

  it('counts the connection as dropped when a ping goes unanswered, and connects again', async () => {
    const { status, socketCount } = start(undefined, shortClock(100), (frame) => frame.op !== 'ping');
    await until(() => status.includes(true));
    await until(() => status.includes(false), 3_000);
    await until(() => socketCount() >= 2, 3_000);
  });

  it('stays closed after close: status false, no reconnection', async () => {
    const { channel, status, socketCount } = start();
    await until(() => status.includes(true));
    channel.close();
    await until(() => status.includes(false));
    await new Promise((r) => setTimeout(r, 2_500));
    expect(socketCount()).toBe(1);
    expect(status).toEqual([true, false]);
  });

  it('keeps trying while the relay is unreachable', async () => {
    const { status, socketCount } = start(() => 'ws://127.0.0.1:9/ws');
    await until(() => socketCount() >= 2, 6_000);
    expect(status.every((s) => !s)).toBe(true);
  });
});
