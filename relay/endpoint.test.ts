import { describe, expect, it } from 'vitest';
import { MemoryStore } from '../storage/kv-store';
import { RELAY_URL_KEY } from '../storage/keys';
import { RelayEndpoint, normalizeRelayUrl, type PageLocation } from './endpoint';

const browserPage: PageLocation = { protocol: 'http:', hostname: 'localhost', origin: 'http://localhost:5173', hostMarker: false };
const page = (over: Partial<PageLocation>): PageLocation => ({ ...browserPage, ...over });
const DEFAULT = 'http://127.0.0.1:8787';

describe('normalizeRelayUrl', () => {
  it.each([
    ['  relay.example.org// ', 'https://relay.example.org'],
    ['HTTP://Relay:8787/', 'HTTP://Relay:8787'],
    ['https://r.example/base/', 'https://r.example/base'],
    ['http://127.0.0.1:8787', 'http://127.0.0.1:8787'],
    ['', ''],
    ['  ///  ', ''],
  ])('%j → %j', (input, expected) => {
    expect(normalizeRelayUrl(input)).toBe(expected);
  });
});

describe('RelayEndpoint', () => {
  it.each([
    ['a browser page', browserPage, false],
    ['the host scheme', page({ protocol: 'kelvrane:', hostname: 'app', origin: 'kelvrane://app' }), true],
    ['a file', page({ protocol: 'file:', hostname: '', origin: 'null' }), true],
    ['the host name', page({ hostname: 'kelvrane.localhost' }), true],
    ['the host marker', page({ hostMarker: true }), true],
  ])('without a setting on %s uses the default only in a native shell', (_, location, native) => {
    const endpoint = new RelayEndpoint(new MemoryStore(), location, DEFAULT);
    expect(endpoint.isNativeShell).toBe(native);
    expect(endpoint.relayBaseUrl()).toBe(native ? DEFAULT : '');
    expect(endpoint.linkOrigin()).toBe(native ? DEFAULT : location.origin);
  });

  it('stores the normalised address and removes the key when cleared', () => {
    const store = new MemoryStore();
    const endpoint = new RelayEndpoint(store, page({ hostMarker: true }), DEFAULT);
    expect(endpoint.setAddress(' relay.example.org/ ')).toBe('https://relay.example.org');
    expect(store.get(RELAY_URL_KEY)).toBe('https://relay.example.org');
    expect(endpoint.linkOrigin()).toBe('https://relay.example.org');
    expect(endpoint.setAddress('   ')).toBe(DEFAULT);
    expect(store.get(RELAY_URL_KEY)).toBeNull();
  });

  it.each([
    ['https://relay.example.org/some/path', browserPage, 'wss://relay.example.org/ws'],
    ['http://127.0.0.1:9000', browserPage, 'ws://127.0.0.1:9000/ws'],
    ['', browserPage, 'ws://localhost:5173/ws'],
    ['', page({ protocol: 'https:', hostname: 'r.example', origin: 'https://r.example' }), 'wss://r.example/ws'],
  ])('live channel for %j', (address, location, url) => {
    const store = new MemoryStore();
    if (address) store.set(RELAY_URL_KEY, address);
    expect(new RelayEndpoint(store, location, DEFAULT).liveChannelUrl()).toBe(url);
  });
});
