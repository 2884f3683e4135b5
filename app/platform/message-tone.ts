let context: AudioContext | null = null;

/** The application's one audio output, created on first use. */
export function audioOutput(): AudioContext {
  context ??= new AudioContext();
  return context;
}

/**
 * A short rising sine blip: 660 → 880 Hz within 0.09 s, gain 0.001 → 0.08 at 0.02 s → 0.0001 at
 * 0.22 s, stopped at 0.24 s. One audio context serves every tone; failures are ignored.
 */
export function playMessageTone(): void {
  try {
    const context = audioOutput();
    if (context.state === 'suspended') void context.resume().catch(() => undefined);
    const t = context.currentTime;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.setValueAtTime(660, t);
    oscillator.frequency.exponentialRampToValueAtTime(880, t + 0.09);
    gain.gain.setValueAtTime(0.001, t);
    gain.gain.exponentialRampToValueAtTime(0.08, t + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.22);
    oscillator.connect(gain).connect(context.destination);
    oscillator.start(t);
    oscillator.stop(t + 0.24);
  } catch {
    // No audio output: the message still arrives.
  }
}
