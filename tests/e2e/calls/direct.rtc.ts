import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { missingForBrowser, skipNote } from '../browser-fixture';
import type { CallSession, SessionSignal } from '../../../calls/call-session';
import type { GroupCallMesh, GroupCallParticipant, MeshSignal } from '../../../calls/group-mesh';
import { callSuite, expectMediaFlowing, harnessPage, peerReports, recordPeerConnections } from './call-fixture';

type Signal = SessionSignal | MeshSignal;

/** What the harness pages hold; set up by the page scripts below. */
interface HarnessWindow {
  KzCalls: { CallSession: typeof CallSession; GroupCallMesh: typeof GroupCallMesh };
  kzOut(signal: Signal): Promise<void>;
  kzIn(from: string, signal: Signal): void;
  kzAct(): void;
  kzSession: CallSession;
  kzMesh: GroupCallMesh | null;
  kzStart(): Promise<void>;
  kzSent: string[];
  kzErrors: string[];
  kzRemote: MediaStream | null;
  kzParticipants: GroupCallParticipant[];
  kzPeers: RTCPeerConnection[];
}
const win = () => window as unknown as HarnessWindow;

interface Party {
  id: string;
  page: Page;
}

/**
 * Carries signals between the pages the way the group would: a targeted signal to its target,
 * any other to everyone else. `delay` may hold a signal back for some milliseconds.
 */
async function wire(parties: Party[], delay: (from: string, signal: Signal) => number = () => 0): Promise<void> {
  for (const from of parties) {
    await from.page.exposeFunction('kzOut', async (signal: Signal) => {
      const target = 'target_inbox_id' in signal ? signal.target_inbox_id : undefined;
      const to = parties.filter((p) => p !== from && (target === undefined || p.id === target));
      const forward = () => Promise.all(to.map((p) => p.page.evaluate(([f, s]) => win().kzIn(f, s), [from.id, signal] as const))).catch(() => undefined);
      const ms = delay(from.id, signal);
      if (ms > 0) setTimeout(() => void forward(), ms);
      else await forward();
    });
  }
}

/** A one-to-one session in the page; received signals are applied one after the other. */
function setUpSession(page: Page, callId: string, video: boolean) {
  return page.evaluate(
    ([callId, video]) => {
      const w = win();
      w.kzSent = [];
      w.kzErrors = [];
      w.kzRemote = null;
      const session = new w.KzCalls.CallSession({
        callId,
        groupId: 'g',
        withVideo: video,
        iceServers: [],
        onSendSignal: (s) => {
          w.kzSent.push(s.action);
          return w.kzOut(s);
        },
        onRemoteStream: (stream) => (w.kzRemote = stream),
        onLocalStream: () => undefined,
        onStateChange: () => undefined,
      });
      w.kzSession = session;
      let queue = Promise.resolve();
      w.kzIn = (_from, signal) => {
        const s = signal as SessionSignal;
        queue = queue
          .then(() => {
            if (s.action === 'offer') return session.acceptIncoming(s.sdp!, false);
            if (s.action === 'answer') return session.handleAnswer(s.sdp!);
            if (s.action === 'renegotiate') return session.handleRenegotiateOffer(s.sdp!);
            return session.handleRemoteIce(s.candidate!);
          })
          .catch((e: unknown) => void w.kzErrors.push(String(e)));
      };
      w.kzAct = () => void session.startScreenShare(() => undefined).catch((e: unknown) => w.kzErrors.push(String(e)));
    },
    [callId, video] as const,
  );
}

/** A group-call participant that creates its mesh only when it starts, as a member joining does. */
function setUpMesh(page: Page, id: string) {
  return page.evaluate((id) => {
    const w = win();
    w.kzErrors = [];
    w.kzParticipants = [];
    w.kzMesh = null;
    w.kzStart = () => {
      const mesh = new w.KzCalls.GroupCallMesh({
        callId: 'group-call',
        groupId: 'g',
        myInboxId: id,
        withVideo: true,
        iceServers: [],
        onSendSignal: (s) => w.kzOut(s),
        onParticipantsChanged: (list) => (w.kzParticipants = list),
        onLocalStream: () => undefined,
      });
      w.kzMesh = mesh;
      return mesh.start();
    };
    let queue = Promise.resolve();
    w.kzIn = (from, signal) => {
      const s = signal as MeshSignal;
      queue = queue
        .then(() => {
          const mesh = w.kzMesh;
          if (!mesh) return;
          if (s.action === 'join') return mesh.handlePeerJoin(from, from.toUpperCase());
          if (s.action === 'offer') return mesh.handlePeerOffer(from, from.toUpperCase(), s.sdp!);
          if (s.action === 'answer') return mesh.handlePeerAnswer(from, s.sdp!);
          if (s.action === 'ice') return mesh.handlePeerIce(from, s.candidate!);
          mesh.removePeer(from);
        })
        .catch((e: unknown) => void w.kzErrors.push(String(e)));
    };
  }, id);
}

const participantNames = (page: Page) => page.evaluate(() => win().kzParticipants.map((p) => p.name).sort());
const errors = (page: Page) => page.evaluate(() => win().kzErrors);

describe.skipIf(missingForBrowser)(`calls module on its own in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = callSuite();

  async function party(id: string): Promise<Party> {
    const context = await fx().newContext();
    await recordPeerConnections(context);
    return { id, page: await harnessPage(context, fx().url) };
  }

  it('one-to-one audio: early candidates wait for the answer, sharing the screen adds video with one renegotiation', async () => {
    const a = await party('a');
    const b = await party('b');
    // B's answer arrives after B's candidates: A must keep them until it has the answer.
    await wire([a, b], (from, s) => (from === 'b' && s.action === 'answer' ? 600 : 0));
    await setUpSession(a.page, 'call-1', false);
    await setUpSession(b.page, 'call-1', false);
    await a.page.evaluate(() => win().kzSession.startOutgoing());

    const [aReport] = await expectMediaFlowing(a.page, 1);
    await expectMediaFlowing(b.page, 1);
    expect(aReport!.remoteCandidateTypes).toContain('host');

    await a.page.click('#act');
    await b.page.waitForFunction(() => (win().kzRemote?.getVideoTracks().length ?? 0) > 0);
    await expectMediaFlowing(b.page, 1, 'video');
    expect(await a.page.evaluate(() => win().kzSent.filter((x) => x !== 'ice'))).toEqual(['offer', 'renegotiate']);
    expect(await b.page.evaluate(() => win().kzSent.filter((x) => x !== 'ice'))).toEqual(['answer', 'answer']);

    // Without a camera the added sender is left without a track.
    const senders = await a.page.evaluate(async () => {
      await win().kzSession.stopScreenShare();
      return win().kzPeers[0]!.getSenders().map((s) => s.track?.kind ?? 'none').sort();
    });
    expect(senders).toEqual(['audio', 'none']);

    const afterClose = await a.page.evaluate(async () => {
      const { kzSession: session, kzPeers } = win();
      session.setMuted(true);
      session.close();
      session.close();
      await session.handleAnswer('v=0');
      return kzPeers[0]!.connectionState;
    });
    expect(afterClose).toBe('closed');
    expect(await errors(a.page)).toEqual([]);
    expect(await errors(b.page)).toEqual([]);
    await a.page.context().close();
    await b.page.context().close();
  });

  it('a group of three connects every pair; the one who leaves leaves the other two connected', async () => {
    const parties = [await party('a'), await party('b'), await party('c')];
    await wire(parties);
    for (const p of parties) await setUpMesh(p.page, p.id);
    for (const p of parties) await p.page.evaluate(() => win().kzStart());

    for (const p of parties) await expectMediaFlowing(p.page, 2, 'video');
    expect(await participantNames(parties[0]!.page)).toEqual(['B', 'C']);
    expect(await participantNames(parties[2]!.page)).toEqual(['A', 'B']);

    await parties[2]!.page.evaluate(() => win().kzMesh!.close());
    for (const p of parties.slice(0, 2)) {
      await p.page.waitForFunction(() => win().kzParticipants.length === 1);
      await expectMediaFlowing(p.page, 1, 'audio');
      expect(await errors(p.page)).toEqual([]);
    }
    expect(await participantNames(parties[0]!.page)).toEqual(['B']);
    expect((await peerReports(parties[2]!.page)).length).toBe(0);
    for (const p of parties) await p.page.context().close();
  });
});
