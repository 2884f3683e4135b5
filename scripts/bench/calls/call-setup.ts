import { it, onTestFinished } from 'vitest';
import type { Page } from 'playwright-core';
import { missingForBrowser } from '../../../tests/e2e/browser-fixture';
import {
  callGroup,
  callPair,
  callSuite,
  expectStatus,
  harnessPage,
  noCallScreen,
  recordPeerConnections,
} from '../../../tests/e2e/calls/call-fixture';
import { setUpMesh, wire, type HarnessWindow, type Party } from '../../../tests/e2e/calls/harness-wiring';

const ONE_TO_ONE_CALLS = 20;
const GROUP_ROUNDS = 5;

/** Waits until the page holds this many connected peer connections. */
function connectedPeers(page: Page, count: number) {
  return page.waitForFunction(
    (n) => (window as unknown as { kzPeers: RTCPeerConnection[] }).kzPeers.filter((pc) => pc.connectionState === 'connected').length === n,
    count,
    { polling: 10, timeout: 120_000 },
  );
}

function report(what: string, samples: number[]): void {
  if (samples.length === 0) return console.log(`${what}: no sample`);
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  console.log(`${what}: p50 ${at(0.5)} ms, p90 ${at(0.9)} ms, min ${sorted[0]} ms, max ${sorted.at(-1)} ms (n=${samples.length})`);
}

const fx = callSuite();

it.skipIf(missingForBrowser)('one-to-one video call through the relay: click to connected on both sides', async () => {
  const [alice, bob] = await callPair(fx());
  const samples: number[] = [];
  onTestFinished(() => report('one-to-one call, click to connected', samples));
  for (let i = 0; i < ONE_TO_ONE_CALLS; i++) {
    const start = Date.now();
    await alice.page.getByTitle('E2EE Videoanruf / Bildschirmfreigabe starten').click();
    // Bob takes the call the moment it rings.
    await bob.page.getByTitle('Mit Video annehmen').click();
    await Promise.all([expectStatus(alice.page, 'Verbunden · '), expectStatus(bob.page, 'Verbunden · ')]);
    samples.push(Date.now() - start);
    await alice.page.getByTitle('Auflegen').click();
    await Promise.all([noCallScreen(alice.page), noCallScreen(bob.page)]);
  }
});

it.skipIf(missingForBrowser)('group video call of four through the relay: click until all six pairs are connected', async () => {
  const [anna, ...others] = await callGroup(fx(), ['Anna', 'Ben', 'Cleo', 'Dana']);
  const samples: number[] = [];
  onTestFinished(() => report('group call of four through the app, click to all pairs connected', samples));
  for (let round = 0; round < GROUP_ROUNDS; round++) {
    const start = Date.now();
    await anna.page.getByTitle('E2EE Gruppen-Videoanruf starten (bis 6 Teilnehmer)').click();
    // Each member joins the moment the call rings.
    await Promise.all(
      others.map(async (p) => {
        await expectStatus(p.page, 'Eingehender verschlüsselter Videoanruf…');
        await p.page.getByTitle('Mit Video annehmen').click();
      }),
    );
    await Promise.all([anna, ...others].map((p) => connectedPeers(p.page, 3)));
    samples.push(Date.now() - start);
    // Hanging up ends the call for everyone.
    await anna.page.getByTitle('Auflegen').click();
    await Promise.all([anna, ...others].map((p) => noCallScreen(p.page)));
  }
  for (const p of [anna, ...others]) await p.context.close();
});

it.skipIf(missingForBrowser)(
  'group call of four (signals carried directly): all start at once until all six pairs are connected',
  async () => {
    const samples: number[] = [];
    onTestFinished(() => report('group call of four, start to all pairs connected', samples));
    for (let round = 0; round < GROUP_ROUNDS; round++) {
      const parties: Party[] = [];
      for (const id of ['a', 'b', 'c', 'd']) {
        const context = await fx().newContext();
        await recordPeerConnections(context);
        parties.push({ id, page: await harnessPage(context, fx().url) });
      }
      await wire(parties);
      for (const p of parties) await setUpMesh(p.page, p.id);
      const start = Date.now();
      await Promise.all(parties.map((p) => p.page.evaluate(() => (window as unknown as HarnessWindow).kzStart())));
      await Promise.all(parties.map((p) => connectedPeers(p.page, 3)));
      samples.push(Date.now() - start);
      for (const p of parties) await p.page.context().close();
    }
  },
);
