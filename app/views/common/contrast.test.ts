import { describe, expect, it } from 'vitest';
import { AVATAR_PALETTE } from '../../messaging/contacts';
import { contrastRatio, relativeLuminance, textColourOn } from './contrast';

const ratioOn = (fill: string) => contrastRatio(relativeLuminance(textColourOn(fill))!, relativeLuminance(fill)!);

describe('text colour on a fill', () => {
  it('knows the luminance of the extremes and reads short and long hex texts alike', () => {
    expect(relativeLuminance('#000')).toBe(0);
    expect(relativeLuminance('#ffffff')).toBeCloseTo(1, 10);
    expect(relativeLuminance('#6366F1')).toBeCloseTo(relativeLuminance('#6366f1')!, 10);
    expect(relativeLuminance('rgb(1, 2, 3)')).toBeNull();
  });

  it('reaches 4.5:1 on every colour of the avatar palette and of the file badges', () => {
    for (const fill of [...AVATAR_PALETTE, '#ef4444', '#3b82f6', '#f97316', '#a855f7']) expect(ratioOn(fill)).toBeGreaterThanOrEqual(4.5);
  });

  it('takes dark text on light fills, white on dark ones, and the better one over both ends of a gradient', () => {
    expect(textColourOn('#fbbf24')).toBe('#000');
    expect(textColourOn('#1e3a8a')).toBe('#fff');
    // White falls to 2.4:1 on the cyan end; black keeps 4.7:1 on the indigo end.
    expect(textColourOn('#06b6d4', '#6366f1')).toBe('#000');
  });

  it('gives white for a colour text it cannot read', () => {
    expect(textColourOn('teal')).toBe('#fff');
    expect(textColourOn('#12345')).toBe('#fff');
  });
});
