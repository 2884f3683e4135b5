import type { GroupSummary, InnerPayload } from '../crypto-core/js/client';
import { coreErrorText } from '../crypto-core/js';
import type { Timers } from '../relay/timers';
import type { RtcConfig } from '../relay/types';
import { CallSession, type SessionSignal } from './call-session';
import { GroupCallMesh, type GroupCallParticipant, type MeshSignal } from './group-mesh';
import { peerConnectionsAvailable } from './media';

export type CallSignalPayload = Extract<InnerPayload, { type: 'call_signal' }>;
export type CallPhase = 'ringing_out' | 'ringing_in' | 'connecting' | 'connected';
export type CallChat = Pick<GroupSummary, 'group_id' | 'name' | 'safety_number' | 'is_direct'>;

/** The one call of the application (memory only). */
export interface CallState {
  callId: string;
  groupId: string;
  peerName: string;
  safetyNumber: string;
  withVideo: boolean;
  isGroupCall?: boolean;
  phase: CallPhase;
  /** The received offer, kept until the callee accepts (one-to-one only). */
  offerSdp?: string;
  muted: boolean;
  cameraOn: boolean;
  selfHostedTurn?: boolean;
  connectedAtMs?: number;
  screenSharing?: boolean;
}

/** What the calls need from the messenger around them. */
export interface CallHost {
  getCall(): CallState | null;
  /** Replaces the call, computed from the current one. */
  updateCall(change: (current: CallState | null) => CallState | null): void;
  ownInboxId(): string | null;
  /** Sends through the chat's group like any payload, with this label in the wire view. */
  sendSignal(groupId: string, payload: CallSignalPayload, label: string): Promise<void>;
  /** Encrypts and posts without any record (the busy reply). */
  postSignal(groupId: string, payload: CallSignalPayload): Promise<void>;
  fetchRtcConfig(): Promise<RtcConfig>;
  showToast(text: string): void;
  /** Sounds are on and the chat is not muted. */
  mayRing(groupId: string): boolean;
  playRing(): void;
  timers: Timers;
}

/** Streams and tiles the call screen shows; not part of the app state. */
export interface CallMedia {
  remoteStream: MediaStream | null;
  localStream: MediaStream | null;
  participants: GroupCallParticipant[];
}

export const RING_INTERVAL_MS = 2_200;
/** Shown instead of a call where the web engine has no peer connections (the Linux desktop window). */
export const CALLS_UNAVAILABLE =
  'Anrufe sind in diesem Fenster nicht verfügbar: Die eingebaute Web-Ansicht unterstützt kein WebRTC. Öffne Kelvrane Zire für Anrufe im Browser.';
export const GROUP_SUFFIX = ' (Gruppenanruf)';

const NO_MEDIA: CallMedia = { remoteStream: null, localStream: null, participants: [] };

/**
 * Keeps the one call: starts and accepts it, routes the received call signals to the one-to-one
 * session or the group mesh, rings, and ends it. At most one call exists at any time.
 */
export class CallController {
  private session: CallSession | null = null;
  private mesh: GroupCallMesh | null = null;
  private mediaValue: CallMedia = NO_MEDIA;
  private readonly listeners = new Set<() => void>();
  private ringing: { callId: string; timer: unknown } | null = null;

  constructor(private readonly host: CallHost) {}

  get media(): CallMedia {
    return this.mediaValue;
  }

  /** Listens to stream and tile changes; returns the unsubscribe. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** From the chat header: a direct chat calls its partner, any other chat starts a group call. */
  async startCall(chat: CallChat, video: boolean): Promise<void> {
    if (this.host.getCall()) return;
    if (!peerConnectionsAvailable()) {
      this.host.showToast(CALLS_UNAVAILABLE);
      return;
    }
    const callId = crypto.randomUUID();
    const rtc = await this.host.fetchRtcConfig();
    if (this.host.getCall()) return;
    const base = {
      callId,
      groupId: chat.group_id,
      safetyNumber: chat.safety_number,
      withVideo: video,
      muted: false,
      cameraOn: video,
      selfHostedTurn: rtc.self_hosted,
    };
    if (chat.is_direct) {
      const session = this.createSession(callId, chat.group_id, video, rtc);
      this.setCall(() => ({ ...base, peerName: chat.name, phase: 'ringing_out' }));
      await this.orEnd(session, session.startOutgoing(), 'Anruf konnte nicht gestartet werden');
      return;
    }
    const mesh = this.createMesh(callId, chat.group_id, video, rtc);
    this.setCall(() => ({
      ...base,
      peerName: chat.name + GROUP_SUFFIX,
      isGroupCall: true,
      phase: 'connected',
      connectedAtMs: this.host.timers.now(),
    }));
    if (await this.orEnd(mesh, mesh.start(), 'Gruppenanruf fehlgeschlagen'))
      this.host.showToast('Verschlüsselter Gruppenanruf gestartet (bis 6 Teilnehmer)');
  }

  /** Accepts the ringing call; for a group call this joins it. */
  async accept(video: boolean): Promise<void> {
    const ringing = this.host.getCall();
    if (!ringing || ringing.phase !== 'ringing_in') return;
    if (!ringing.isGroupCall && ringing.offerSdp === undefined) return;
    if (!peerConnectionsAvailable()) {
      this.host.showToast(CALLS_UNAVAILABLE);
      return;
    }
    const rtc = await this.host.fetchRtcConfig();
    if (this.host.getCall() !== ringing) return;
    this.closeMedia();
    const chosen = { withVideo: video, cameraOn: video, selfHostedTurn: rtc.self_hosted };
    if (ringing.isGroupCall) {
      const mesh = this.createMesh(ringing.callId, ringing.groupId, video, rtc);
      this.setCall((c) => c && { ...c, ...chosen, phase: 'connected', connectedAtMs: this.host.timers.now() });
      await this.orEnd(mesh, mesh.start(), 'Beitritt fehlgeschlagen');
      return;
    }
    const session = this.createSession(ringing.callId, ringing.groupId, video, rtc);
    this.setCall((c) => c && { ...c, ...chosen, phase: 'connecting' });
    await this.orEnd(session, session.acceptIncoming(ringing.offerSdp!, video), 'Anruf konnte nicht angenommen werden');
  }

  decline(): Promise<void> {
    return this.endWith('reject');
  }

  hangUp(): Promise<void> {
    return this.endWith('hangup');
  }

  toggleMute(): void {
    const call = this.host.getCall();
    if (!call) return;
    (this.session ?? this.mesh)?.media.setMuted(!call.muted);
    this.setCall((c) => c && { ...c, muted: !call.muted });
  }

  toggleCamera(): void {
    const call = this.host.getCall();
    if (!call) return;
    (this.session ?? this.mesh)?.media.setCameraEnabled(!call.cameraOn);
    this.setCall((c) => c && { ...c, cameraOn: !call.cameraOn });
  }

  async toggleScreenShare(): Promise<void> {
    const call = this.host.getCall();
    const target = this.mesh ?? this.session;
    if (!call) return;
    try {
      if (call.screenSharing) {
        await target?.stopScreenShare();
        this.setCall((c) => c && { ...c, screenSharing: false });
        this.host.showToast('Bildschirmfreigabe beendet');
        return;
      }
      if (!target) throw new Error('Anruf ist noch nicht verbunden.');
      await target.startScreenShare(() => this.setCall((c) => c && { ...c, screenSharing: false }));
      this.setCall((c) => c && { ...c, screenSharing: true, withVideo: true });
      this.host.showToast('Bildschirmfreigabe aktiv (E2EE DTLS-SRTP)');
    } catch (error) {
      this.host.showToast(`Bildschirmfreigabe: ${coreErrorText(error)}`);
    }
  }

  /** Closes session and mesh (the mesh says "leave"), drops the streams and the call. */
  endCallLocally(): void {
    this.closeMedia();
    this.setCall(() => null);
  }

  /**
   * A received `call_signal` from another inbox. Signals that do not match the current call are
   * dropped; errors of the WebRTC steps reach the caller (the incoming processing logs them).
   */
  async handleCallSignal(groupId: string, senderId: string, senderName: string, safetyNumber: string, p: CallSignalPayload): Promise<void> {
    const call = this.host.getCall();
    const current = call?.callId === p.call_id;
    if (p.is_group_call) {
      if (p.target_inbox_id && p.target_inbox_id !== this.host.ownInboxId()) return;
      const mesh = this.mesh?.callId === p.call_id ? this.mesh : null;
      if (p.action === 'join') {
        if (mesh) await mesh.handlePeerJoin(senderId, senderName);
        else if (!call) {
          this.setCall(() => ({
            callId: p.call_id,
            groupId,
            peerName: senderName + GROUP_SUFFIX,
            safetyNumber,
            withVideo: p.with_video ?? false,
            isGroupCall: true,
            phase: 'ringing_in',
            muted: false,
            cameraOn: p.with_video ?? false,
          }));
        }
      } else if (!mesh) {
        return;
      } else if (p.action === 'offer' && p.sdp) {
        await mesh.handlePeerOffer(senderId, senderName, p.sdp);
      } else if (p.action === 'answer' && p.sdp) {
        await mesh.handlePeerAnswer(senderId, p.sdp);
      } else if (p.action === 'ice' && p.candidate) {
        await mesh.handlePeerIce(senderId, p.candidate);
      } else if (p.action === 'leave') {
        mesh.removePeer(senderId);
      }
      return;
    }
    if (p.action === 'renegotiate' && p.sdp && current) {
      this.setCall((c) => c && { ...c, withVideo: true });
      await this.session?.handleRenegotiateOffer(p.sdp);
    } else if (p.action === 'offer' && p.sdp) {
      if (call && !current) {
        void this.host
          .postSignal(groupId, signalPayload(this.host, { call_id: p.call_id, action: 'reject', with_video: p.with_video ?? false }))
          .catch(() => undefined);
        return;
      }
      const withVideo = p.with_video ?? false;
      this.setCall(() => ({
        callId: p.call_id,
        groupId,
        peerName: senderName,
        safetyNumber,
        withVideo,
        phase: 'ringing_in',
        offerSdp: p.sdp!,
        muted: false,
        cameraOn: withVideo,
      }));
    } else if (p.action === 'answer' && p.sdp && current) {
      this.setCall((c) => c && (c.phase === 'ringing_out' ? { ...c, phase: 'connecting' } : c));
      await this.session?.handleAnswer(p.sdp);
    } else if (p.action === 'ice' && p.candidate && current) {
      // Before the callee accepts there is no session: the caller's early candidates are dropped.
      await this.session?.handleRemoteIce(p.candidate);
    } else if ((p.action === 'hangup' || p.action === 'reject') && current) {
      this.endCallLocally();
      this.host.showToast(p.action === 'reject' ? 'Anruf abgelehnt' : 'Anruf beendet');
    }
  }

  private async endWith(action: 'hangup' | 'reject'): Promise<void> {
    const call = this.host.getCall();
    this.endCallLocally();
    if (!call) return;
    const payload = signalPayload(this.host, { call_id: call.callId, action, with_video: call.withVideo });
    await this.host.sendSignal(call.groupId, payload, `E2EE Call (${action})`).catch(() => undefined);
  }

  /**
   * Runs a start or accept step; a failure ends the call with "{prefix}: {error}". A step whose call
   * has already ended (hung up while the camera was being opened) fails quietly.
   */
  private async orEnd(owner: CallSession | GroupCallMesh, step: Promise<void>, failurePrefix: string): Promise<boolean> {
    try {
      await step;
      return true;
    } catch (error) {
      if (this.session !== owner && this.mesh !== owner) return false;
      this.endCallLocally();
      this.host.showToast(`${failurePrefix}: ${coreErrorText(error)}`);
      return false;
    }
  }

  /**
   * Sends a signal of the session or the mesh through the chat's group, labelled "{label} ({action})";
   * `extra` (the group fields) goes between the common fields and the absent-as-null sdp and candidate.
   */
  private sendCallSignal(
    groupId: string,
    signal: SessionSignal | MeshSignal,
    label: string,
    extra: Pick<CallSignalPayload, 'is_group_call' | 'screen_share' | 'target_inbox_id'>,
  ): Promise<void> {
    const payload = signalPayload(this.host, {
      call_id: signal.call_id,
      action: signal.action,
      with_video: signal.with_video,
      ...extra,
      sdp: signal.sdp ?? null,
      candidate: signal.candidate ?? null,
    });
    return this.host.sendSignal(groupId, payload, `${label} (${signal.action})`);
  }

  private createSession(callId: string, groupId: string, video: boolean, rtc: RtcConfig): CallSession {
    const session: CallSession = new CallSession({
      callId,
      groupId,
      withVideo: video,
      iceServers: rtc.ice_servers,
      onSendSignal: (signal: SessionSignal) => this.sendCallSignal(groupId, signal, 'E2EE Call', {}),
      onRemoteStream: (stream) => this.session === session && this.setMedia({ remoteStream: stream }),
      onLocalStream: (stream) => this.session === session && this.setMedia({ localStream: stream }),
      onStateChange: (state) => {
        if (this.session !== session) return;
        if (state === 'connected') {
          this.setCall((c) => c && { ...c, phase: 'connected', connectedAtMs: c.connectedAtMs ?? this.host.timers.now() });
        } else if (state === 'failed' || state === 'disconnected' || state === 'closed') {
          this.endCallLocally();
        }
      },
    });
    this.session = session;
    return session;
  }

  private createMesh(callId: string, groupId: string, video: boolean, rtc: RtcConfig): GroupCallMesh {
    const mesh: GroupCallMesh = new GroupCallMesh({
      callId,
      groupId,
      myInboxId: this.host.ownInboxId() ?? '',
      withVideo: video,
      iceServers: rtc.ice_servers,
      onSendSignal: (signal: MeshSignal) =>
        this.sendCallSignal(groupId, signal, 'Gruppen-Call', {
          is_group_call: true,
          screen_share: signal.screen_share ?? false,
          target_inbox_id: signal.target_inbox_id ?? null,
        }),
      onParticipantsChanged: (participants) => this.mesh === mesh && this.setMedia({ participants }),
      onLocalStream: (stream) => this.mesh === mesh && this.setMedia({ localStream: stream }),
    });
    this.mesh = mesh;
    return mesh;
  }

  private closeMedia(): void {
    const { session, mesh } = this;
    this.session = null;
    this.mesh = null;
    session?.close();
    mesh?.close();
    this.setMedia(NO_MEDIA);
  }

  private setMedia(change: Partial<CallMedia>): void {
    this.mediaValue = { ...this.mediaValue, ...change };
    this.listeners.forEach((listener) => listener());
  }

  private setCall(change: (current: CallState | null) => CallState | null): void {
    this.host.updateCall(change);
    this.updateRinging();
  }

  /** Rings at once and every 2.2 s while a call rings in; a change of phase or call stops it. */
  private updateRinging(): void {
    const call = this.host.getCall();
    const callId = call?.phase === 'ringing_in' ? call.callId : null;
    if (this.ringing?.callId === callId) return;
    if (this.ringing) this.host.timers.clearInterval(this.ringing.timer);
    this.ringing = null;
    if (!call || callId === null) return;
    const ring = () => {
      if (this.host.mayRing(call.groupId)) this.host.playRing();
    };
    ring();
    this.ringing = { callId, timer: this.host.timers.setInterval(ring, RING_INTERVAL_MS) };
  }
}

function signalPayload(host: CallHost, fields: Omit<CallSignalPayload, 'type' | 'timestamp_ms'>): CallSignalPayload {
  return { type: 'call_signal', ...fields, timestamp_ms: host.timers.now() };
}
