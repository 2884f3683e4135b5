/** Relative luminance (WCAG 2) of a colour text "#rgb" or "#rrggbb"; null for anything else. */
export function relativeLuminance(colour: string): number | null {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim())?.[1];
  if (!hex) return null;
  const full = hex.length === 3 ? [...hex].map((c) => c + c).join('') : hex;
  const [r, g, b] = [0, 2, 4].map((i) => {
    const v = parseInt(full.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

export function contrastRatio(a: number, b: number): number {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

/**
 * Black or white, whichever reads better on every one of these fill colours (the worst of them counts,
 * so a gradient passes at both ends). Fills of other clients may be any colour text; one that is not a
 * hex colour gets white.
 */
export function textColourOn(...fills: string[]): '#000' | '#fff' {
  const luminances = fills.map(relativeLuminance);
  if (luminances.some((l) => l === null)) return '#fff';
  const worst = (text: number) => Math.min(...luminances.map((l) => contrastRatio(text, l!)));
  return worst(0) > worst(1) ? '#000' : '#fff';
}
