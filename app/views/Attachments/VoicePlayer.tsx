import { useEffect, useRef, useState } from 'preact/hooks';
import { Pause, Play } from 'lucide-preact';
import { seededBars, VOICE_SPEEDS, WAVEFORM_BARS, waveformBars } from '../../attachments/files';
import { duration as formatDuration } from '../../messaging/format';

const BAR_HEIGHT_PX = 24;

/**
 * Decodes the audio for its real waveform and length; a failure keeps the seeded bars. It reads
 * the decrypted blob itself: the page's policy does not let it fetch blob: addresses.
 */
async function decodeBars(audio: Blob): Promise<{ bars: number[]; secs: number } | null> {
  const context = new AudioContext();
  try {
    const buffer = await context.decodeAudioData(await audio.arrayBuffer());
    return { bars: waveformBars(buffer.getChannelData(0)), secs: buffer.duration };
  } catch {
    return null;
  } finally {
    void context.close();
  }
}

/** Play/pause, a 26-bar waveform that seeks on click, the speed (1 / 1.5 / 2) and the time. */
export function VoiceMessagePlayer({
  url,
  audio: source,
  durationHint,
  seed,
}: {
  url: string;
  audio: Blob;
  durationHint: number | null;
  seed: string;
}) {
  const audio = useRef<HTMLAudioElement>(null);
  const [bars, setBars] = useState(() => seededBars(seed));
  const [known, setKnown] = useState(durationHint ?? 0);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [speed, setSpeed] = useState<number>(VOICE_SPEEDS[0]);

  useEffect(() => {
    let live = true;
    void decodeBars(source).then((decoded) => {
      if (!live || !decoded) return;
      setBars(decoded.bars);
      if (Number.isFinite(decoded.secs) && decoded.secs > 0) setKnown(decoded.secs);
    });
    return () => {
      live = false;
    };
  }, [source]);

  const total = () => {
    const own = audio.current?.duration ?? NaN;
    return Number.isFinite(own) && own > 0 ? own : known;
  };
  const toggle = () => {
    const el = audio.current;
    if (!el) return;
    if (playing) {
      el.pause();
      return;
    }
    el.playbackRate = speed;
    void el.play();
  };
  const cycleSpeed = () => {
    const next = VOICE_SPEEDS[(VOICE_SPEEDS.indexOf(speed as (typeof VOICE_SPEEDS)[number]) + 1) % VOICE_SPEEDS.length]!;
    setSpeed(next);
    if (audio.current) audio.current.playbackRate = next;
  };
  const seek = (e: MouseEvent) => {
    const el = audio.current;
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    if (!el || box.width === 0) return;
    const secs = Math.max(0, Math.min(total(), ((e.clientX - box.left) / box.width) * total()));
    el.currentTime = secs;
    setPosition(secs);
  };
  const progress = known > 0 ? position / known : 0;
  return (
    <div class="voice-player">
      <audio
        ref={audio}
        src={url}
        preload="metadata"
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onTimeUpdate={(e) => setPosition(e.currentTarget.currentTime)}
        onEnded={() => {
          setPlaying(false);
          setPosition(0);
        }}
      />
      <button type="button" class="icon-btn voice-play" title={playing ? 'Pause' : 'Abspielen'} onClick={toggle}>
        {playing ? <Pause size={16} /> : <Play size={16} />}
      </button>
      <div class="voice-bars" onClick={seek}>
        {bars.map((value, i) => (
          <span
            key={i}
            class={(i + 0.5) / WAVEFORM_BARS <= progress ? 'voice-bar active' : 'voice-bar'}
            style={{ height: `${Math.round(value * BAR_HEIGHT_PX)}px` }}
          />
        ))}
      </div>
      <button type="button" class="voice-speed" title="Wiedergabegeschwindigkeit ändern" onClick={cycleSpeed}>
        {speed}×
      </button>
      <span class="voice-time">
        {playing || position > 0 ? formatDuration(position) : formatDuration(known)}
        {playing && ` / ${formatDuration(known)}`}
      </span>
    </div>
  );
}
