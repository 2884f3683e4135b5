import { describe, expect, it } from 'vitest';
import { MemoryStore, StoreWriteError } from './kv-store';

describe('MemoryStore', () => {
  it('refuses a write beyond its capacity and keeps the previous value', () => {
    const store = new MemoryStore(20);
    store.set('k', 'small');
    expect(() => store.set('k', 'x'.repeat(40))).toThrow(StoreWriteError);
    expect(store.get('k')).toBe('small');
  });

  it('frees capacity on replace and remove', () => {
    const store = new MemoryStore(10);
    store.set('a', '123456789');
    store.set('a', '12345678');
    store.remove('a');
    store.set('b', '123456789');
    expect(store.get('b')).toBe('123456789');
    expect(store.get('a')).toBeNull();
  });
});
