/** The four emojis both sides of a call show; equal emojis mean nobody sits in between. */
export const VERIFICATION_EMOJIS = [
  '🦊',
  '🔐',
  '🌙',
  '⚡',
  '🦉',
  '🛡️',
  '🌊',
  '🔥',
  '🧭',
  '🛰️',
  '🗝️',
  '🐉',
  '🌲',
  '💎',
  '🦅',
  '⚓',
  '❄️',
  '🌋',
  '🪐',
  '🎯',
  '🦋',
  '🍀',
  '🏔️',
  '🔮',
  '🐝',
  '🐙',
  '🌵',
  '🌈',
  '🎲',
  '🧩',
  '🎻',
  '🚀',
] as const;

/**
 * Two 32-bit hashes (FNV-1a, and a position-mixed one) over the UTF-16 code units of
 * "{safety number}|{call id}"; each gives two emojis. The call id makes every call's set differ.
 */
export function verificationEmojis(safetyNumber: string, callId: string): string[] {
  const s = `${safetyNumber}|${callId}`;
  let a = 2166136261;
  let b = 16777619;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    a = Math.imul(a ^ c, 16777619) >>> 0;
    b = Math.imul(b ^ (c + i), 2246822507) >>> 0;
  }
  const pick = (n: number) => VERIFICATION_EMOJIS[n % 32]!;
  return [pick(a), pick(a >>> 8), pick(b), pick(b >>> 8)];
}
