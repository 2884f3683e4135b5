/**
 * The incoming-call ring: 523.25 Hz and 659.25 Hz together, gain 0.001 → 0.06 at 0.04 s →
 * 0.0001 at 0.45 s, both stopped at 0.48 s, on the application's one audio output. Any audio
 * failure is ignored.
 */
export function playRingTone(audioOutput: () => AudioContext): void {
  try {
    const context = audioOutput();
    if (context.state === 'suspended') void context.resume().catch(() => undefined);
    const t = context.currentTime;
    const gain = context.createGain();
    gain.gain.setValueAtTime(0.001, t);
    gain.gain.exponentialRampToValueAtTime(0.06, t + 0.04);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.45);
    gain.connect(context.destination);
    for (const frequency of [523.25, 659.25]) {
      const oscillator = context.createOscillator();
      oscillator.type = 'sine';
      oscillator.frequency.setValueAtTime(frequency, t);
      oscillator.connect(gain);
      oscillator.start(t);
      oscillator.stop(t + 0.48);
    }
  } catch {
    // No audio output: the call screen still shows the call.
  }
}
