import { describe, expect, it } from 'vitest';
import { CryptoCoreLoader, type CryptoCoreModule } from './crypto-core';

describe('CryptoCoreLoader', () => {
  it('runs one load for concurrent requests and tries again after a failure', async () => {
    let loads = 0;
    let fail = true;
    const loader = new CryptoCoreLoader(async () => {
      loads++;
      await new Promise((r) => setTimeout(r, 5));
      if (fail) throw 'wasm missing';
      return {} as CryptoCoreModule;
    });
    const first = await Promise.allSettled([loader.get(), loader.get()]);
    expect(first.map((r) => r.status)).toEqual(['rejected', 'rejected']);
    expect(loads).toBe(1);
    fail = false;
    await Promise.all([loader.get(), loader.get()]);
    await loader.get();
    expect(loads).toBe(2);
  });
});
