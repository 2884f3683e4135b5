import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { missingForBrowser, skipNote } from '../browser-fixture';
import { callSuite, expectMediaFlowing, harnessPage, peerReports, recordPeerConnections } from './call-fixture';
import { setUpMesh, setUpSession, wire, type HarnessWindow, type Party } from './harness-wiring';

const participantNames = (page: Page) => page.evaluate(() => (window as unknown as HarnessWindow).kzParticipants.map((p) => p.name).sort());
const errors = (page: Page) => page.evaluate(() => (window as unknown as HarnessWindow).kzErrors);

describe.skipIf(missingForBrowser)(`calls module on its own in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = callSuite();

  async function party(id: string): Promise<Party> {
    const context = await fx().newContext();
    await recordPeerConnections(context);
    return { id, page: await harnessPage(context, fx().url) };
  }

  it('one-to-one audio: early candidates wait for the answer, sharing the screen adds video with one renegotiation', async () => {
    const a = await party('a');
    const b = await party('b');
    // B's answer arrives after B's candidates: A must keep them until it has the answer.
    await wire([a, b], (from, s) => (from === 'b' && s.action === 'answer' ? 600 : 0));
    await setUpSession(a.page, 'call-1', false);
    await setUpSession(b.page, 'call-1', false);
    await a.page.evaluate(() => (window as unknown as HarnessWindow).kzSession.startOutgoing());

    const [aReport] = await expectMediaFlowing(a.page, 1);
    await expectMediaFlowing(b.page, 1);
    expect(aReport!.remoteCandidateTypes).toContain('host');

    await a.page.click('#act');
    await b.page.waitForFunction(() => ((window as unknown as HarnessWindow).kzRemote?.getVideoTracks().length ?? 0) > 0);
    await expectMediaFlowing(b.page, 1, 'video');
    expect(await a.page.evaluate(() => (window as unknown as HarnessWindow).kzSent.filter((x) => x !== 'ice'))).toEqual([
      'offer',
      'renegotiate',
    ]);
    expect(await b.page.evaluate(() => (window as unknown as HarnessWindow).kzSent.filter((x) => x !== 'ice'))).toEqual([
      'answer',
      'answer',
    ]);

    // Without a camera the added sender is left without a track.
    const senders = await a.page.evaluate(async () => {
      await (window as unknown as HarnessWindow).kzSession.stopScreenShare();
      return (window as unknown as HarnessWindow).kzPeers[0]!.getSenders()
        .map((s) => s.track?.kind ?? 'none')
        .sort();
    });
    expect(senders).toEqual(['audio', 'none']);

    const afterClose = await a.page.evaluate(async () => {
      const { kzSession: session, kzPeers } = window as unknown as HarnessWindow;
      session.media.setMuted(true);
      session.close();
      session.close();
      await session.handleAnswer('v=0');
      return kzPeers[0]!.connectionState;
    });
    expect(afterClose).toBe('closed');
    expect(await errors(a.page)).toEqual([]);
    expect(await errors(b.page)).toEqual([]);
    await a.page.context().close();
    await b.page.context().close();
  });

  it('a group of three connects every pair; the one who leaves leaves the other two connected', async () => {
    const parties = [await party('a'), await party('b'), await party('c')];
    await wire(parties);
    for (const p of parties) await setUpMesh(p.page, p.id);
    for (const p of parties) await p.page.evaluate(() => (window as unknown as HarnessWindow).kzStart());

    for (const p of parties) await expectMediaFlowing(p.page, 2, 'video');
    expect(await participantNames(parties[0]!.page)).toEqual(['B', 'C']);
    expect(await participantNames(parties[2]!.page)).toEqual(['A', 'B']);

    await parties[2]!.page.evaluate(() => (window as unknown as HarnessWindow).kzMesh!.close());
    for (const p of parties.slice(0, 2)) {
      await p.page.waitForFunction(() => (window as unknown as HarnessWindow).kzParticipants.length === 1);
      await expectMediaFlowing(p.page, 1, 'audio');
      expect(await errors(p.page)).toEqual([]);
    }
    expect(await participantNames(parties[0]!.page)).toEqual(['B']);
    expect((await peerReports(parties[2]!.page)).length).toBe(0);
    for (const p of parties) await p.page.context().close();
  });

  it('three who start at the same moment all connect; sharing the screen then swaps the camera on every connection', async () => {
    const parties = [await party('a'), await party('b'), await party('c')];
    await wire(parties);
    for (const p of parties) await setUpMesh(p.page, p.id);
    // Each one's join reaches the others' running meshes: everyone offers to everyone at once.
    await Promise.all(parties.map((p) => p.page.evaluate(() => (window as unknown as HarnessWindow).kzStart())));
    for (const p of parties) await expectMediaFlowing(p.page, 2, 'video');

    const a = parties[0]!.page;
    const videoLabels = () =>
      a.evaluate(() =>
        (window as unknown as HarnessWindow).kzPeers
          .filter((pc) => pc.connectionState === 'connected')
          .map((pc) => pc.getSenders().find((s) => s.track?.kind === 'video')?.track?.label ?? 'none'),
      );
    const cameras = await videoLabels();
    const offersBefore = await a.evaluate(() => (window as unknown as HarnessWindow).kzSent.filter((x) => x === 'offer').length);
    await a.click('#act');
    await a.waitForFunction((camera) => {
      const peers = (window as unknown as HarnessWindow).kzPeers.filter((pc) => pc.connectionState === 'connected');
      return peers.every((pc) => pc.getSenders().some((s) => s.track?.kind === 'video' && s.track.label !== camera));
    }, cameras[0]);
    expect(new Set(await videoLabels()).size).toBe(1);
    expect(await a.evaluate(() => (window as unknown as HarnessWindow).kzSent.filter((x) => x === 'offer').length)).toBe(offersBefore);
    for (const p of parties.slice(1)) await expectMediaFlowing(p.page, 2, 'video');
    for (const p of parties) expect(await errors(p.page)).toEqual([]);
    for (const p of parties) await p.page.context().close();
  });
});
