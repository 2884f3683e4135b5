import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { build } from 'vite';
import { browserSuite, type BrowserFixture } from '../browser-fixture';
import { chat, type Person } from '../chat-steps';
import { groups } from '../group-steps';

/**
 * Camera, microphone and screen come from Chromium's fake devices (at 10 frames a second: several
 * encoders per page share a busy machine); permissions are granted.
 */
const MEDIA_FLAGS = [
  '--use-fake-device-for-media-stream=fps=10',
  '--use-fake-ui-for-media-stream',
  '--allow-loopback-in-peer-connection',
  '--autoplay-policy=no-user-gesture-required',
];

/** A relay that hands out no ICE server at all: the calls run on host candidates over loopback only. */
function noIceServersConfig(): string {
  const file = join(mkdtempSync(join(tmpdir(), 'kz-rtc-')), 'rtc.json');
  writeFileSync(file, JSON.stringify({ ice_servers: [] }));
  return file;
}

export function callSuite() {
  return browserSuite({ relayArgs: ['--rtc-config', noIceServersConfig()], browserArgs: MEDIA_FLAGS });
}

/**
 * Every peer connection a page makes is kept on `window.kzPeers`, so a test can read its statistics.
 * Steps wait longer than elsewhere: media work keeps the pages busy.
 */
export async function recordPeerConnections(context: BrowserContext): Promise<void> {
  context.setDefaultTimeout(60_000);
  await context.addInitScript(() => {
    const peers: RTCPeerConnection[] = [];
    const Native = window.RTCPeerConnection;
    window.RTCPeerConnection = class extends Native {
      constructor(config?: RTCConfiguration) {
        super(config);
        peers.push(this);
      }
    };
    Object.assign(window, { kzPeers: peers });
  });
}

export interface PeerReport {
  state: RTCPeerConnectionState;
  audioIn: number;
  videoIn: number;
  /** Types of the remote candidates the connection knows ("host" when signalled, "prflx" when only learned from checks). */
  remoteCandidateTypes: string[];
}

/** Byte counters and state of every open peer connection of the page. */
export function peerReports(page: Page): Promise<PeerReport[]> {
  return page.evaluate(async () => {
    const peers = (window as unknown as { kzPeers: RTCPeerConnection[] }).kzPeers.filter((pc) => pc.connectionState !== 'closed');
    return Promise.all(
      peers.map(async (pc) => {
        const report = { state: pc.connectionState, audioIn: 0, videoIn: 0, remoteCandidateTypes: [] as string[] };
        (await pc.getStats()).forEach((s: { type: string; kind?: string; bytesReceived?: number; candidateType?: string }) => {
          if (s.type === 'inbound-rtp' && s.kind === 'audio') report.audioIn += s.bytesReceived ?? 0;
          if (s.type === 'inbound-rtp' && s.kind === 'video') report.videoIn += s.bytesReceived ?? 0;
          if (s.type === 'remote-candidate' && s.candidateType) report.remoteCandidateTypes.push(s.candidateType);
        });
        return report;
      }),
    );
  });
}

/**
 * Waits until the page holds `count` connected peer connections whose received bytes of the given
 * kind all grow between two readings (so media flows on every one of them now).
 */
export async function expectMediaFlowing(page: Page, count: number, kind: 'audio' | 'video' = 'audio'): Promise<PeerReport[]> {
  const key = kind === 'audio' ? 'audioIn' : 'videoIn';
  let last: PeerReport[] = [];
  for (let attempt = 0; attempt < 60; attempt++) {
    const before = await peerReports(page);
    await page.waitForTimeout(500);
    const after = await peerReports(page);
    last = after;
    const connected = after.filter((r) => r.state === 'connected');
    if (after.length === count && connected.length === count && after.every((r, i) => r[key] > (before[i]?.[key] ?? 0))) return after;
  }
  throw new Error(`${kind} is not flowing on ${count} connections: ${JSON.stringify(last)}`);
}

let harnessScript: Promise<string> | null = null;

/** The calls module bundled on its own (CallSession, GroupCallMesh on `window.KzCalls`). */
function bundleHarness(): Promise<string> {
  harnessScript ??= build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry: new URL('./harness-entry.ts', import.meta.url).pathname, formats: ['iife'], name: 'KzHarness' },
    },
  }).then((out) => {
    const result = Array.isArray(out) ? out[0]! : out;
    if (!('output' in result)) throw new Error('harness bundle: no output');
    return (result.output[0] as { code: string }).code;
  });
  return harnessScript;
}

/**
 * A page on the relay's origin (a secure context, as media capture needs) that holds only the calls
 * module and one button, `#act`, whose click runs `window.kzAct` with a user gesture.
 */
export async function harnessPage(context: BrowserContext, origin: string): Promise<Page> {
  const script = await bundleHarness();
  const url = `${origin}calls-harness.html`;
  await context.route(url, (route) =>
    route.fulfill({
      contentType: 'text/html',
      body: `<!doctype html><meta charset="utf-8"><button id="act" onclick="window.kzAct()">act</button><script>${script}</script>`,
    }),
  );
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(url);
  return page;
}

/** Alice and Bob, each recording their peer connections, with a direct chat that Bob has open. */
export async function callPair(fx: BrowserFixture): Promise<[Person, Person]> {
  const alice = await chat.person(fx, 'Alice', recordPeerConnections);
  const bob = await chat.person(fx, 'Bob', recordPeerConnections);
  await chat.startDirectChat(alice, bob);
  await chat.open(bob, 'Alice');
  return [alice, bob];
}

/**
 * The first person founds the group "Runde" with the others; all record their peer connections and
 * have the group open. Members are added one after the other, so every member but the last waits
 * until it has followed the last addition.
 */
export async function callGroup<Names extends string[]>(fx: BrowserFixture, names: [...Names]): Promise<{ [K in keyof Names]: Person }> {
  const people: Person[] = [];
  for (const name of names) people.push(await chat.person(fx, name, recordPeerConnections));
  const [founder, ...members] = people;
  await groups.found(founder!, 'Runde', members.map((p) => p.inboxId).join(', '));
  for (const p of members) {
    await groups.chatItem(p, 'Runde').waitFor();
    await chat.open(p, 'Runde');
  }
  for (const p of members.slice(0, -1)) await groups.systemEntry(p, `MLS-Epoche auf #${members.length} rotiert`).waitFor();
  return people as { [K in keyof Names]: Person };
}

/** Waits until the call screen's status line starts with this text (the timer runs behind it). */
export async function expectStatus(page: Page, text: string): Promise<void> {
  await page.waitForFunction((t) => document.querySelector('[data-testid="call-status"]')?.textContent?.startsWith(t) ?? false, text);
}

export async function noCallScreen(page: Page): Promise<void> {
  await page.getByTestId('call-status').waitFor({ state: 'detached' });
}
