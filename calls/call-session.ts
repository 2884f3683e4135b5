import {
  CallParty,
  MEDIA_UNAVAILABLE,
  addCandidates,
  cameraCaptureAvailable,
  collectRemoteTracks,
  restoreCamera,
  screenCaptureAvailable,
  videoSender,
} from './media';

export const NOT_CONNECTED = 'Anruf ist noch nicht verbunden.';
export const SCREEN_UNSUPPORTED = 'Bildschirmfreigabe wird auf diesem Gerät/Browser nicht unterstützt.';
export const NO_SCREEN_TRACK = 'Kein Bildschirm-Track verfügbar.';

/** A signal of the one-to-one session, handed to the signalling to wrap and send. */
export interface SessionSignal {
  call_id: string;
  action: 'offer' | 'answer' | 'renegotiate' | 'ice';
  with_video: boolean;
  screen_share?: true;
  sdp?: string;
  /** The candidate's standard JSON form, as text. */
  candidate?: string;
}

export interface CallSessionOptions {
  callId: string;
  groupId: string;
  withVideo: boolean;
  iceServers: RTCIceServer[];
  onSendSignal: (signal: SessionSignal) => Promise<void>;
  onRemoteStream: (stream: MediaStream) => void;
  onLocalStream: (stream: MediaStream) => void;
  onStateChange: (state: RTCPeerConnectionState) => void;
}

/** One call with one peer over a single peer connection: media, screen sharing, mute and camera. */
export class CallSession extends CallParty {
  private pc: RTCPeerConnection | null = null;
  private readonly remoteTracks: MediaStreamTrack[] = [];
  private pendingRemoteIce: RTCIceCandidateInit[] = [];
  private closed = false;

  constructor(private readonly options: CallSessionOptions) {
    super(options);
  }

  /** Caller side: media, offer. */
  async startOutgoing(): Promise<void> {
    const pc = this.createPeerConnection();
    this.addLocalTracks(pc, await this.acquireMedia(this.withVideo));
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    await this.send({ action: 'offer', with_video: this.withVideo, sdp: offer.sdp ?? '' });
  }

  /** Callee side; a video offer may be taken with audio only. */
  async acceptIncoming(offerSdp: string, video: boolean): Promise<void> {
    this.withVideo = video;
    const pc = this.createPeerConnection();
    this.addLocalTracks(pc, await this.acquireMedia(video));
    await pc.setRemoteDescription({ type: 'offer', sdp: offerSdp });
    await this.flushPendingIce();
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    await this.send({ action: 'answer', with_video: video, sdp: answer.sdp ?? '' });
  }

  async handleAnswer(sdp: string): Promise<void> {
    if (!this.pc || this.closed) return;
    await this.pc.setRemoteDescription({ type: 'answer', sdp });
    await this.flushPendingIce();
  }

  /** The peer added a video track (screen sharing in an audio call). */
  async handleRenegotiateOffer(sdp: string): Promise<void> {
    const pc = this.pc;
    if (!pc || this.closed) return;
    await pc.setRemoteDescription({ type: 'offer', sdp });
    await this.flushPendingIce();
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    await this.send({ action: 'answer', with_video: true, screen_share: true, sdp: answer.sdp ?? '' });
  }

  async handleRemoteIce(text: string): Promise<void> {
    if (this.closed) return;
    const candidate = JSON.parse(text) as RTCIceCandidateInit;
    if (this.pc?.remoteDescription) await addCandidates(this.pc, [candidate]);
    else this.pendingRemoteIce.push(candidate);
  }

  /**
   * Shares the screen: replaces the camera on its sender when there is one (no negotiation),
   * otherwise adds a video track and renegotiates once. The camera keeps running meanwhile.
   */
  async startScreenShare(onEnded: () => void): Promise<void> {
    const pc = this.pc;
    if (!pc || this.closed) throw new Error(NOT_CONNECTED);
    if (!screenCaptureAvailable()) throw new Error(SCREEN_UNSUPPORTED);
    const captured = await this.media.captureScreen({ frameRate: { ideal: 20, max: 30 } });
    if (!captured) throw new Error(NO_SCREEN_TRACK);
    const { screen, track } = captured;
    this.withVideo = true;
    const sender = videoSender(pc);
    if (sender) {
      await sender.replaceTrack(track);
    } else {
      pc.addTrack(track, screen);
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      await this.send({ action: 'renegotiate', with_video: true, screen_share: true, sdp: offer.sdp ?? '' });
    }
    this.media.showScreen(track, () => this.stopScreenShare(), onEnded);
  }

  async stopScreenShare(): Promise<void> {
    if (!this.media.dropScreen() || !this.pc || this.closed) return;
    await restoreCamera(this.pc, this.media.camera);
    this.media.showCamera();
  }

  /** Ends the media and the connection; tells the peer nothing. Later calls do nothing. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.media.stopAll();
    this.pc?.close();
    this.pc = null;
  }

  private send(signal: Omit<SessionSignal, 'call_id'>): Promise<void> {
    return this.options.onSendSignal({ call_id: this.callId, ...signal });
  }

  private createPeerConnection(): RTCPeerConnection {
    const pc = new RTCPeerConnection({ iceServers: this.options.iceServers });
    pc.addEventListener('icecandidate', (event) => {
      if (!event.candidate || this.closed) return;
      const candidate = JSON.stringify(event.candidate.toJSON());
      void this.send({ action: 'ice', with_video: this.withVideo, candidate }).catch(() => undefined);
    });
    pc.addEventListener('track', (event) => {
      if (!this.closed) this.options.onRemoteStream(collectRemoteTracks(this.remoteTracks, event));
    });
    pc.addEventListener('connectionstatechange', () => {
      if (!this.closed) this.options.onStateChange(pc.connectionState);
    });
    this.pc = pc;
    return pc;
  }

  private async acquireMedia(video: boolean): Promise<MediaStream> {
    if (!cameraCaptureAvailable()) throw new Error(MEDIA_UNAVAILABLE);
    const stream = await this.media.captureCamera(video, 1280, 720);
    if (!stream) throw new Error(NOT_CONNECTED);
    return stream;
  }

  private addLocalTracks(pc: RTCPeerConnection, stream: MediaStream): void {
    for (const track of stream.getTracks()) pc.addTrack(track, stream);
  }

  private async flushPendingIce(): Promise<void> {
    if (!this.pc) return;
    const pending = this.pendingRemoteIce;
    this.pendingRemoteIce = [];
    await addCandidates(this.pc, pending);
  }
}
