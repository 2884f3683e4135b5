/** Colours of the fingerprint mosaic, by index. */
export const MOSAIC_PALETTE = ['#0f172a', '#06b6d4', '#6366f1', '#34d399', '#f59e0b', '#ec4899'] as const;

export type MosaicColor = (typeof MOSAIC_PALETTE)[number];

export const MOSAIC_TOOLTIP = 'Visuelles Kryptografie-Mosaik zum direkten Bildschirm-Abgleich';

export const MOSAIC_SIZE = 5;

/**
 * The 5 × 5 colour mosaic of a safety number, rows top to bottom. Columns mirror around the
 * middle (0, 1, 2, 1, 0), so only the first 30 digits count; a cell whose digits ran out is 0.
 */
export function fingerprintMosaic(safetyNumber: string): MosaicColor[][] {
  const digits = safetyNumber.replace(/[^0-9]/g, '');
  const rows: MosaicColor[][] = [];
  for (let r = 0; r < MOSAIC_SIZE; r++) {
    const row: MosaicColor[] = [];
    for (let c = 0; c < MOSAIC_SIZE; c++) {
      const m = c <= 2 ? c : 4 - c;
      const a = (r * 3 + m) * 2;
      const value = Number(digits.slice(a, a + 2) || '0');
      row.push(MOSAIC_PALETTE[value % MOSAIC_PALETTE.length] as MosaicColor);
    }
    rows.push(row);
  }
  return rows;
}
