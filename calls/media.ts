/** Capture and track helpers shared by the one-to-one session and the group mesh. */

export const MEDIA_UNAVAILABLE = 'Kamera/Mikrofon erfordert HTTPS oder localhost (Browser-Sicherheitsrichtlinie).';

/** Whether this context can hold calls at all (the desktop web view may lack WebRTC). */
export function peerConnectionsAvailable(): boolean {
  return typeof globalThis.RTCPeerConnection === 'function';
}

export function cameraCaptureAvailable(): boolean {
  return typeof globalThis.navigator?.mediaDevices?.getUserMedia === 'function';
}

export function screenCaptureAvailable(): boolean {
  return typeof globalThis.navigator?.mediaDevices?.getDisplayMedia === 'function';
}

/** Microphone always; the camera only with video, at the ideal size given. */
function captureCameraAndMic(video: boolean, width: number, height: number): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia({
    audio: true,
    video: video ? { width: { ideal: width }, height: { ideal: height } } : false,
  });
}

/**
 * Adds the tracks a remote track event brings (those of its first stream, or its single track)
 * to `tracks` unless one with the same id is there; answers a fresh stream of all of them, since
 * a media element shows a changed stream only when it is handed a new object.
 */
export function collectRemoteTracks(tracks: MediaStreamTrack[], event: RTCTrackEvent): MediaStream {
  const incoming = event.streams[0]?.getTracks() ?? [event.track];
  for (const track of incoming) {
    if (!tracks.some((t) => t.id === track.id)) tracks.push(track);
  }
  return new MediaStream(tracks);
}

export function stopStream(stream: MediaStream | null): void {
  stream?.getTracks().forEach((t) => t.stop());
}

/** The first sender currently carrying a video track. */
export function videoSender(pc: RTCPeerConnection): RTCRtpSender | undefined {
  return pc.getSenders().find((s) => s.track?.kind === 'video');
}

/** Puts the camera (or nothing) back on the first sender without a track or with a video track. */
export async function restoreCamera(pc: RTCPeerConnection, localStream: MediaStream | null): Promise<void> {
  const camera = localStream?.getVideoTracks()[0] ?? null;
  const sender = pc.getSenders().find((s) => s.track === null || s.track.kind === 'video');
  try {
    await sender?.replaceTrack(camera);
  } catch {
    // The call goes on without this video.
  }
}

/** Adds candidates in order, each awaited; a candidate the connection refuses is skipped. */
export async function addCandidates(pc: RTCPeerConnection, candidates: RTCIceCandidateInit[]): Promise<void> {
  for (const candidate of candidates) {
    try {
      await pc.addIceCandidate(candidate);
    } catch {
      // A stale or malformed candidate costs only that path.
    }
  }
}

export function setTracksEnabled(tracks: MediaStreamTrack[] | undefined, enabled: boolean): void {
  tracks?.forEach((t) => (t.enabled = enabled));
}

/**
 * The local side of a call: camera and microphone, and the screen capture while sharing. Whatever
 * becomes the preview is handed to `onLocalStream`. Once stopped, nothing captured later is kept.
 */
export class LocalMedia {
  camera: MediaStream | null = null;
  screen: MediaStream | null = null;
  private stopped = false;

  constructor(private readonly onLocalStream: (stream: MediaStream) => void) {}

  /**
   * Captures microphone and (with video) camera at the ideal size and shows them; answers null, with
   * the capture stopped again, when the call ended while the permission prompt was open.
   */
  async captureCamera(video: boolean, width: number, height: number): Promise<MediaStream | null> {
    const stream = await captureCameraAndMic(video, width, height);
    if (this.stopped) {
      stopStream(stream);
      return null;
    }
    this.camera = stream;
    this.onLocalStream(stream);
    return stream;
  }

  /** Captures the screen without audio and keeps it; answers it with its video track, or null (capture stopped) without one. */
  async captureScreen(video: MediaTrackConstraints | true): Promise<{ screen: MediaStream; track: MediaStreamTrack } | null> {
    const screen = await navigator.mediaDevices.getDisplayMedia({ video, audio: false });
    const track = screen.getVideoTracks()[0];
    if (!track) {
      stopStream(screen);
      return null;
    }
    this.screen = screen;
    return { screen, track };
  }

  /** Shows a running screen capture; when the user ends it from the system, `stop` and then `onEnded` run. */
  showScreen(track: MediaStreamTrack, stop: () => Promise<void>, onEnded: () => void): void {
    this.onLocalStream(this.screen!);
    track.addEventListener('ended', () => {
      void stop().then(onEnded);
    });
  }

  /** Stops and forgets the screen capture; answers whether there was one. */
  dropScreen(): boolean {
    if (!this.screen) return false;
    stopStream(this.screen);
    this.screen = null;
    return true;
  }

  showCamera(): void {
    if (this.camera) this.onLocalStream(this.camera);
  }

  setMuted(muted: boolean): void {
    setTracksEnabled(this.camera?.getAudioTracks(), !muted);
  }

  /** Only the camera: a running screen capture is not affected. */
  setCameraEnabled(enabled: boolean): void {
    setTracksEnabled(this.camera?.getVideoTracks(), enabled);
  }

  stopAll(): void {
    this.stopped = true;
    this.dropScreen();
    stopStream(this.camera);
    this.camera = null;
  }
}

export interface CallPartyOptions {
  callId: string;
  groupId: string;
  withVideo: boolean;
  onLocalStream: (stream: MediaStream) => void;
}

/** What the one-to-one session and the group mesh both are: one call of one chat, with its local media. */
export abstract class CallParty {
  readonly callId: string;
  readonly groupId: string;
  /** Camera requested; becomes true when screen sharing starts. */
  withVideo: boolean;
  /** Camera, microphone and screen: mute and camera switch act on it directly. */
  readonly media: LocalMedia;

  protected constructor(options: CallPartyOptions) {
    this.callId = options.callId;
    this.groupId = options.groupId;
    this.withVideo = options.withVideo;
    this.media = new LocalMedia(options.onLocalStream);
  }
}
