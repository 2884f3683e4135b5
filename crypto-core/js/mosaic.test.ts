import { describe, expect, it } from 'vitest';

import { fingerprintMosaic, MOSAIC_PALETTE } from './mosaic';

const [N, C, I, G, A, P] = MOSAIC_PALETTE;

describe('fingerprintMosaic', () => {
  it.each([
    {
      name: 'a full safety number uses its first 30 digits',
      input: '23181 84044 48703 33876 18131 83213 53260 08507 72766 45038 05120 95942',
      rows: [
        [P, N, N, N, P],
        [A, I, N, I, A],
        [A, G, I, G, A],
        [A, N, C, N, A],
        [N, I, C, I, N],
      ],
    },
    {
      name: 'cells whose digits ran out are 0; a lone last digit stands alone',
      input: '12-34 567',
      rows: [
        [N, A, I, A, N],
        [C, N, N, N, C],
        [N, N, N, N, N],
        [N, N, N, N, N],
        [N, N, N, N, N],
      ],
    },
    { name: 'a text without digits is all the first colour', input: 'keine Ziffern', rows: Array(5).fill(Array(5).fill(N)) },
  ])('$name', ({ input, rows }) => {
    expect(fingerprintMosaic(input)).toEqual(rows);
  });

  it('is left-right symmetric and ignores digits past the thirtieth', () => {
    const base = '0'.repeat(30);
    const number = '97531 86420 13579 24680 11223 34455';
    const mosaic = fingerprintMosaic(number + ' 99999');
    expect(mosaic).toEqual(fingerprintMosaic(number));
    for (const row of mosaic) expect(row).toEqual([...row].reverse());
    expect(fingerprintMosaic(base).flat()).toEqual(Array(25).fill(N));
  });
});
