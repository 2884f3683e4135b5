import type { Page } from 'playwright-core';
import type { CallSession, SessionSignal } from '../../../calls/call-session';
import type { GroupCallMesh, GroupCallParticipant, MeshSignal } from '../../../calls/group-mesh';

type Signal = SessionSignal | MeshSignal;

/** What the harness pages hold; set up by the page scripts below. */
export interface HarnessWindow {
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

export interface Party {
  id: string;
  page: Page;
}

/**
 * Carries signals between the pages the way the group would: a targeted signal to its target,
 * any other to everyone else. `delay` may hold a signal back for some milliseconds.
 */
export async function wire(parties: Party[], delay: (from: string, signal: Signal) => number = () => 0): Promise<void> {
  for (const from of parties) {
    await from.page.exposeFunction('kzOut', async (signal: Signal) => {
      const target = 'target_inbox_id' in signal ? signal.target_inbox_id : undefined;
      const to = parties.filter((p) => p !== from && (target === undefined || p.id === target));
      const forward = () =>
        Promise.all(
          to.map((p) => p.page.evaluate(([f, s]) => (window as unknown as HarnessWindow).kzIn(f, s), [from.id, signal] as const)),
        ).catch(() => undefined);
      const ms = delay(from.id, signal);
      if (ms > 0) setTimeout(() => void forward(), ms);
      else await forward();
    });
  }
}

/** A one-to-one session in the page; received signals are applied one after the other. */
export function setUpSession(page: Page, callId: string, video: boolean) {
  return page.evaluate(
    ([callId, video]) => {
      const w = window as unknown as HarnessWindow;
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
export function setUpMesh(page: Page, id: string) {
  return page.evaluate((id) => {
    const w = window as unknown as HarnessWindow;
    w.kzErrors = [];
    w.kzSent = [];
    w.kzParticipants = [];
    w.kzMesh = null;
    w.kzStart = () => {
      const mesh = new w.KzCalls.GroupCallMesh({
        callId: 'group-call',
        groupId: 'g',
        myInboxId: id,
        withVideo: true,
        iceServers: [],
        onSendSignal: (s) => {
          w.kzSent.push(s.action);
          return w.kzOut(s);
        },
        onParticipantsChanged: (list) => (w.kzParticipants = list),
        onLocalStream: () => undefined,
      });
      w.kzMesh = mesh;
      return mesh.start();
    };
    w.kzAct = () => void w.kzMesh?.startScreenShare(() => undefined).catch((e: unknown) => w.kzErrors.push(String(e)));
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
