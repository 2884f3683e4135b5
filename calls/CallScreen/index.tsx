import { useEffect, useRef, useState } from 'preact/hooks';
import { Mic, MicOff, Phone, PhoneOff, ScreenShare, ScreenShareOff, ShieldCheck, Video, VideoOff } from 'lucide-preact';
import { duration } from '../../app/messaging/format';
import { MLS_IMPLEMENTATION } from '../../app/version';
import type { CallController, CallMedia, CallState } from '../call-controller';
import { verificationEmojis } from '../verification';
import './call-screen.css';

const EMOJI_TITLE = 'Wenn beide Seiten dieselben 4 Emojis sehen, ist der Anruf 100% abhörsicher';

function statusText(call: CallState, now: number): string {
  switch (call.phase) {
    case 'ringing_out':
      return 'Klingelt (verschlüsseltes MLS-Offer gesendet)…';
    case 'ringing_in':
      return call.withVideo ? 'Eingehender verschlüsselter Videoanruf…' : 'Eingehender verschlüsselter Sprachanruf…';
    case 'connecting':
      return 'DTLS-SRTP Schlüssel-Handshake läuft…';
    case 'connected':
      return `Verbunden · ${duration(Math.max(0, now - (call.connectedAtMs ?? now)) / 1000)}`;
  }
}

/** A media element showing a stream; the stream is attached again on every draw. */
function StreamView({
  stream,
  muted,
  audioOnly,
  label,
}: {
  stream: MediaStream | null;
  muted?: boolean;
  audioOnly?: boolean;
  label: string;
}) {
  const ref = useRef<HTMLVideoElement & HTMLAudioElement>(null);
  useEffect(() => {
    const element = ref.current;
    if (element && element.srcObject !== stream) element.srcObject = stream;
  });
  return audioOnly ? (
    <audio ref={ref} autoPlay aria-label={label} data-testid={label} />
  ) : (
    <video ref={ref} autoPlay playsInline muted={muted} aria-label={label} data-testid={label} />
  );
}

function useCallMedia(calls: CallController): CallMedia {
  const [, redraw] = useState(0);
  useEffect(() => calls.subscribe(() => redraw((n) => n + 1)), [calls]);
  return calls.media;
}

/** The layer over the window while a call exists: protection line, status, emojis, media, controls. */
export function CallScreen({ calls, call, now }: { calls: CallController; call: CallState; now: number }) {
  const media = useCallMedia(calls);
  const ringingIn = call.phase === 'ringing_in';
  return (
    <div class="call-layer">
      <section class="call-card" role="dialog" aria-modal="true" aria-label={call.peerName}>
        <p class="call-protection">
          <ShieldCheck size={16} />
          {`Ende-zu-Ende-verschlüsselter Anruf · DTLS-SRTP + ${MLS_IMPLEMENTATION}${call.selfHostedTurn ? ' · Privater STUN/TURN' : ''}`}
        </p>
        <h2>{call.peerName}</h2>
        <p class="call-status" data-testid="call-status">
          {statusText(call, now)}
        </p>
        <span class="pill call-emojis" title={EMOJI_TITLE} data-testid="call-emojis">
          {verificationEmojis(call.safetyNumber, call.callId).join(' ')}
        </span>
        {!call.isGroupCall && <StreamView stream={media.remoteStream} audioOnly label="Anruf-Ton" />}
        {call.isGroupCall && !ringingIn && (
          <div class="call-grid">
            <figure class="call-tile">
              <StreamView stream={media.localStream} muted label="Eigenes Bild" />
              <figcaption>{call.screenSharing ? 'Du (Bildschirm)' : 'Du '}</figcaption>
            </figure>
            {media.participants.map((p) => (
              <figure class="call-tile" key={p.inboxId} data-testid="call-participant">
                <StreamView stream={p.stream} label={`Bild von ${p.name}`} />
                <figcaption>{p.name}</figcaption>
              </figure>
            ))}
          </div>
        )}
        {!call.isGroupCall && call.withVideo && !ringingIn && (
          <div class="call-stage">
            {/* The hidden audio output plays the sound; a second, unmuted sink would double it. */}
            <StreamView stream={media.remoteStream} muted label="Bild des Gegenübers" />
            <div class="call-preview">
              <StreamView stream={media.localStream} muted label="Eigenes Bild" />
            </div>
          </div>
        )}
        <div class="call-controls">
          {ringingIn ? <RingingControls calls={calls} call={call} /> : <CallControls calls={calls} call={call} />}
        </div>
      </section>
    </div>
  );
}

function RingingControls({ calls, call }: { calls: CallController; call: CallState }) {
  return (
    <>
      <button class="call-btn accept" type="button" title="Als Sprachanruf annehmen" onClick={() => void calls.accept(false)}>
        <Phone size={22} />
      </button>
      {call.withVideo && (
        <button class="call-btn accept" type="button" title="Mit Video annehmen" onClick={() => void calls.accept(true)}>
          <Video size={22} />
        </button>
      )}
      <button class="call-btn hangup" type="button" title="Ablehnen" onClick={() => void calls.decline()}>
        <PhoneOff size={22} />
      </button>
    </>
  );
}

function CallControls({ calls, call }: { calls: CallController; call: CallState }) {
  return (
    <>
      <button
        class={call.muted ? 'call-btn warning' : 'call-btn'}
        type="button"
        title={call.muted ? 'Mikrofon einschalten' : 'Stummschalten'}
        onClick={() => calls.toggleMute()}
      >
        {call.muted ? <MicOff size={22} /> : <Mic size={22} />}
      </button>
      {call.withVideo && (
        <button
          class={call.cameraOn ? 'call-btn' : 'call-btn warning'}
          type="button"
          title={call.cameraOn ? 'Kamera aus' : 'Kamera an'}
          onClick={() => calls.toggleCamera()}
        >
          {call.cameraOn ? <Video size={22} /> : <VideoOff size={22} />}
        </button>
      )}
      <button
        class={call.screenSharing ? 'call-btn warning' : 'call-btn'}
        type="button"
        title={call.screenSharing ? 'Bildschirmfreigabe beenden' : 'Bildschirm verschlüsselt teilen (DTLS-SRTP)'}
        onClick={() => void calls.toggleScreenShare()}
      >
        {call.screenSharing ? <ScreenShareOff size={22} /> : <ScreenShare size={22} />}
      </button>
      <button class="call-btn hangup" type="button" title="Auflegen" onClick={() => void calls.hangUp()}>
        <PhoneOff size={22} />
      </button>
    </>
  );
}
