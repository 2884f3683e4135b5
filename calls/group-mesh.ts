import {
  CallParty,
  addCandidates,
  cameraCaptureAvailable,
  collectRemoteTracks,
  restoreCamera,
  screenCaptureAvailable,
  videoSender,
} from './media';

export const MESH_MEDIA_UNAVAILABLE = 'Kamera/Mikrofon erfordert HTTPS oder localhost.';
export const MESH_SCREEN_UNAVAILABLE = 'Bildschirmfreigabe auf diesem Gerät nicht verfügbar.';
/** A call holds at most six people, so nobody keeps more than five connections. */
export const MAX_PEERS = 5;

export interface MeshSignal {
  call_id: string;
  action: 'join' | 'offer' | 'answer' | 'ice' | 'leave';
  with_video: boolean;
  is_group_call: true;
  screen_share?: true;
  target_inbox_id?: string;
  sdp?: string;
  candidate?: string;
}

export interface GroupCallParticipant {
  inboxId: string;
  name: string;
  /** What arrived from this participant so far (possibly no tracks yet). */
  stream: MediaStream;
}

export interface GroupCallMeshOptions {
  callId: string;
  groupId: string;
  myInboxId: string;
  withVideo: boolean;
  iceServers: RTCIceServer[];
  onSendSignal: (signal: MeshSignal) => Promise<void>;
  onParticipantsChanged: (participants: GroupCallParticipant[]) => void;
  onLocalStream: (stream: MediaStream) => void;
}

/**
 * A group call as a full mesh: one peer connection per other participant. A newcomer announces
 * itself with "join" and only answers offers; whoever was in the call first makes the offer.
 */
export class GroupCallMesh extends CallParty {
  private readonly peers = new Map<string, RTCPeerConnection>();
  private readonly peerStreams = new Map<string, GroupCallParticipant>();
  private readonly remoteTracks = new Map<string, MediaStreamTrack[]>();
  private readonly pendingIce = new Map<string, RTCIceCandidateInit[]>();
  /** Settles once the local media is in place (or could not be had); see `start`. */
  private mediaReady: Promise<unknown> = Promise.resolve();
  private closed = false;

  constructor(private readonly options: GroupCallMeshOptions) {
    super(options);
  }

  /**
   * Captures the local media and announces this participant to the group. Joins and offers that
   * arrive meanwhile (someone who joined at the same moment) wait for the media: a connection made
   * before it would never send it.
   */
  async start(): Promise<void> {
    if (!cameraCaptureAvailable()) throw new Error(MESH_MEDIA_UNAVAILABLE);
    const captured = this.media.captureCamera(this.withVideo, 960, 540);
    this.mediaReady = captured.catch(() => undefined);
    await captured;
    if (!this.closed) await this.send({ action: 'join' });
  }

  async handlePeerJoin(id: string, name: string): Promise<void> {
    if (this.closed || id === this.options.myInboxId) return;
    await this.mediaReady;
    if (this.closed || this.peers.size >= MAX_PEERS) return;
    await this.offerTo(this.getOrCreatePeer(id, name), id, {});
  }

  async handlePeerOffer(id: string, name: string, sdp: string): Promise<void> {
    if (this.closed || id === this.options.myInboxId) return;
    await this.mediaReady;
    if (this.closed) return;
    const pc = this.getOrCreatePeer(id, name);
    if (pc.signalingState === 'have-local-offer') {
      // Both offered at once: the side with the smaller inbox id takes the other's offer.
      if (this.options.myInboxId > id) return;
      await pc.setLocalDescription({ type: 'rollback' });
    }
    await pc.setRemoteDescription({ type: 'offer', sdp });
    await this.flushIce(id, pc);
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    await this.send({ action: 'answer', target_inbox_id: id, sdp: answer.sdp ?? '' });
  }

  async handlePeerAnswer(id: string, sdp: string): Promise<void> {
    const pc = this.peers.get(id);
    if (this.closed || !pc) return;
    await pc.setRemoteDescription({ type: 'answer', sdp });
    await this.flushIce(id, pc);
  }

  /** Candidates may arrive before the offer, even before the connection exists: they wait. */
  async handlePeerIce(id: string, text: string): Promise<void> {
    if (this.closed) return;
    const candidate = JSON.parse(text) as RTCIceCandidateInit;
    const pc = this.peers.get(id);
    if (pc?.remoteDescription) await addCandidates(pc, [candidate]);
    else this.pendingIce.set(id, [...(this.pendingIce.get(id) ?? []), candidate]);
  }

  removePeer(id: string): void {
    this.peers.get(id)?.close();
    this.peers.delete(id);
    this.peerStreams.delete(id);
    this.remoteTracks.delete(id);
    this.pendingIce.delete(id);
    this.emitParticipants();
  }

  /**
   * Shares the screen on every connection: in place of the camera where one is sent, else as an
   * added track with a fresh offer. Connections made later get the camera, not the screen.
   */
  async startScreenShare(onEnded: () => void): Promise<void> {
    if (this.closed || !screenCaptureAvailable()) throw new Error(MESH_SCREEN_UNAVAILABLE);
    const captured = await this.media.captureScreen(true);
    if (!captured) return;
    const { screen, track } = captured;
    this.withVideo = true;
    for (const [id, pc] of this.peers) {
      const sender = videoSender(pc);
      if (sender) {
        await sender.replaceTrack(track);
      } else {
        pc.addTrack(track, screen);
        await this.offerTo(pc, id, { screen_share: true, with_video: true });
      }
    }
    this.media.showScreen(track, () => this.stopScreenShare(), onEnded);
  }

  async stopScreenShare(): Promise<void> {
    if (!this.media.dropScreen()) return;
    for (const pc of this.peers.values()) await restoreCamera(pc, this.media.camera);
    this.media.showCamera();
  }

  /** Says "leave" (not awaited), ends the media and every connection. Later calls do nothing. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    void this.options
      .onSendSignal({ call_id: this.callId, action: 'leave', with_video: this.withVideo, is_group_call: true })
      .catch(() => undefined);
    this.media.stopAll();
    for (const pc of this.peers.values()) pc.close();
    this.peers.clear();
    this.peerStreams.clear();
    this.remoteTracks.clear();
    this.pendingIce.clear();
  }

  private send(signal: Omit<MeshSignal, 'call_id' | 'is_group_call' | 'with_video'> & { with_video?: boolean }): Promise<void> {
    return this.options.onSendSignal({ call_id: this.callId, with_video: this.withVideo, is_group_call: true, ...signal });
  }

  private async offerTo(
    pc: RTCPeerConnection,
    id: string,
    extra: Pick<MeshSignal, 'screen_share' | 'with_video'> | Record<string, never>,
  ): Promise<void> {
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    await this.send({ action: 'offer', ...extra, target_inbox_id: id, sdp: offer.sdp ?? '' });
  }

  private getOrCreatePeer(id: string, name: string): RTCPeerConnection {
    const existing = this.peers.get(id);
    if (existing) return existing;
    const pc = new RTCPeerConnection({ iceServers: this.options.iceServers });
    const tracks: MediaStreamTrack[] = [];
    this.remoteTracks.set(id, tracks);
    this.peerStreams.set(id, { inboxId: id, name, stream: new MediaStream() });
    const camera = this.media.camera;
    if (camera) for (const track of camera.getTracks()) pc.addTrack(track, camera);
    pc.addEventListener('icecandidate', (event) => {
      if (!event.candidate || this.closed) return;
      void this.send({ action: 'ice', target_inbox_id: id, candidate: JSON.stringify(event.candidate.toJSON()) }).catch(() => undefined);
    });
    pc.addEventListener('track', (event) => {
      const participant = this.peerStreams.get(id);
      if (this.closed || this.peers.get(id) !== pc || !participant) return;
      this.peerStreams.set(id, { ...participant, stream: collectRemoteTracks(tracks, event) });
      this.emitParticipants();
    });
    pc.addEventListener('connectionstatechange', () => {
      const ended = pc.connectionState === 'failed' || pc.connectionState === 'closed';
      if (ended && !this.closed && this.peers.get(id) === pc) this.removePeer(id);
    });
    this.peers.set(id, pc);
    this.emitParticipants();
    return pc;
  }

  private async flushIce(id: string, pc: RTCPeerConnection): Promise<void> {
    const pending = this.pendingIce.get(id) ?? [];
    this.pendingIce.delete(id);
    await addCandidates(pc, pending);
  }

  private emitParticipants(): void {
    this.options.onParticipantsChanged([...this.peerStreams.values()]);
  }
}
