import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { missingForBrowser, skipNote } from '../browser-fixture';
import { ui } from '../start-screen';
import { callPair, callSuite, callGroup, expectMediaFlowing, expectStatus, noCallScreen, peerReports } from './call-fixture';

const status = (page: Page) => page.getByTestId('call-status');
const emojis = async (page: Page) => (await page.getByTestId('call-emojis').textContent()) ?? '';

/** The first video sender's track label and the local description of the page's open connection. */
function videoSending(page: Page) {
  return page.evaluate(() => {
    const pc = (window as unknown as { kzPeers: RTCPeerConnection[] }).kzPeers.find((p) => p.connectionState !== 'closed')!;
    return { label: pc.getSenders().find((s) => s.track?.kind === 'video')?.track?.label ?? null, sdp: pc.localDescription?.sdp ?? '' };
  });
}

describe.skipIf(missingForBrowser)(`calls through the chat's MLS group in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = callSuite();

  it('a video call connects both ways with the same emojis; screen sharing swaps the camera; hanging up ends it on both sides', async () => {
    const [alice, bob] = await callPair(fx());
    await alice.page.getByTitle('E2EE Videoanruf / Bildschirmfreigabe starten').click();
    await expectStatus(alice.page, 'Klingelt (verschlüsseltes MLS-Offer gesendet)…');
    await expectStatus(bob.page, 'Eingehender verschlüsselter Videoanruf…');
    expect(await alice.page.getByTitle('E2EE Sprachanruf starten (DTLS-SRTP + MLS)').isDisabled()).toBe(true);
    await bob.page.getByTitle('Mit Video annehmen').click();

    await expectStatus(alice.page, 'Verbunden · ');
    await expectStatus(bob.page, 'Verbunden · ');
    for (const person of [alice, bob]) {
      await expectMediaFlowing(person.page, 1, 'audio');
      await expectMediaFlowing(person.page, 1, 'video');
    }
    const shown = await emojis(alice.page);
    expect([...new Intl.Segmenter().segment(shown.replaceAll(' ', ''))]).toHaveLength(4);
    expect(await emojis(bob.page)).toBe(shown);
    await alice.page.getByText('Ende-zu-Ende-verschlüsselter Anruf · DTLS-SRTP + Kelvrane MLS (RFC 9420) · Privater STUN/TURN').waitFor();

    const camera = await videoSending(alice.page);
    await alice.page.getByTitle('Bildschirm verschlüsselt teilen (DTLS-SRTP)').click();
    await ui.expectToast(alice.page, 'Bildschirmfreigabe aktiv (E2EE DTLS-SRTP)');
    const screen = await videoSending(alice.page);
    expect(screen.label).not.toBe(camera.label);
    // Replaced in place: no new offer was made.
    expect(screen.sdp).toBe(camera.sdp);
    await expectMediaFlowing(bob.page, 1, 'video');

    await alice.page.getByTitle('Auflegen').click();
    await noCallScreen(alice.page);
    await ui.expectToast(bob.page, 'Anruf beendet');
    await noCallScreen(bob.page);
    for (const person of [alice, bob]) expect(await peerReports(person.page)).toEqual([]);
    await alice.context.close();
    await bob.context.close();
  });

  it('a declined call ends with its text; a call to someone offline rings until the caller hangs up', async () => {
    const [alice, bob] = await callPair(fx());
    await alice.page.getByTitle('E2EE Sprachanruf starten (DTLS-SRTP + MLS)').click();
    await expectStatus(bob.page, 'Eingehender verschlüsselter Sprachanruf…');
    expect(await bob.page.getByTitle('Mit Video annehmen').count()).toBe(0);
    await bob.page.getByTitle('Ablehnen').click();
    await noCallScreen(bob.page);
    await ui.expectToast(alice.page, 'Anruf abgelehnt');
    await noCallScreen(alice.page);

    await ui.lock(bob.page);
    await alice.page.getByTitle('E2EE Sprachanruf starten (DTLS-SRTP + MLS)').click();
    await expectStatus(alice.page, 'Klingelt (verschlüsseltes MLS-Offer gesendet)…');
    await alice.page.waitForTimeout(6_000);
    await expectStatus(alice.page, 'Klingelt (verschlüsseltes MLS-Offer gesendet)…');
    await alice.page.getByTitle('Auflegen').click();
    await noCallScreen(alice.page);

    // Back online, Bob fetches the offer and its hang-up together: the ringing ends at once (the
    // unlock's own toast follows right after, so every toast shown is recorded).
    await bob.page.evaluate(() => {
      const seen: string[] = [];
      new MutationObserver(() => {
        const text = document.querySelector('[role="status"]')?.textContent;
        if (text && seen.at(-1) !== text) seen.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      Object.assign(window, { kzToasts: seen });
    });
    await ui.unlockWithPassword(bob.page, 'passwort1234');
    await ui.expectToast(bob.page, 'Tresor erfolgreich entsperrt');
    expect(await bob.page.evaluate(() => (window as unknown as { kzToasts: string[] }).kzToasts)).toContain('Anruf beendet');
    expect(await status(bob.page).count()).toBe(0);
    await alice.context.close();
    await bob.context.close();
  });

  it('a group call started from the chat header connects every pair of the mesh; one leaving leaves the other two connected', async () => {
    const [anna, ben, cleo] = await callGroup(fx(), ['Anna', 'Ben', 'Cleo']);
    await anna.page.getByTitle('E2EE Gruppen-Videoanruf starten (bis 6 Teilnehmer)').click();
    await ui.expectToast(anna.page, 'Verschlüsselter Gruppenanruf gestartet (bis 6 Teilnehmer)');
    for (const person of [ben, cleo]) {
      await expectStatus(person.page, 'Eingehender verschlüsselter Videoanruf…');
      expect(await person.page.getByRole('dialog').getByRole('heading').textContent()).toBe('Anna (Gruppenanruf)');
      await person.page.getByTitle('Mit Video annehmen').click();
    }
    const everyone = [anna, ben, cleo];
    for (const person of everyone) {
      await expectStatus(person.page, 'Verbunden · ');
      await expectMediaFlowing(person.page, 2, 'audio');
      await expectMediaFlowing(person.page, 2, 'video');
      const others = everyone.filter((p) => p !== person).map((p) => p.name);
      await person.page.getByTestId('call-participant').nth(1).waitFor();
      expect((await person.page.getByTestId('call-participant').locator('figcaption').allTextContents()).sort()).toEqual(others);
    }
    // All three show the emojis of the same call.
    const shown = await emojis(anna.page);
    for (const person of [ben, cleo]) expect(await emojis(person.page)).toBe(shown);

    // Cleo leaves by closing her window: only she vanishes from the others' call. Hanging up instead
    // would end the call for everyone.
    await cleo.context.close();
    for (const [person, other] of [
      [anna, ben],
      [ben, anna],
    ] as const) {
      await person.page.getByTestId('call-participant').filter({ hasText: 'Cleo' }).waitFor({ state: 'detached', timeout: 120_000 });
      await expectMediaFlowing(person.page, 1, 'audio');
      await expectMediaFlowing(person.page, 1, 'video');
      expect(await person.page.getByTestId('call-participant').locator('figcaption').allTextContents()).toEqual([other.name]);
      await expectStatus(person.page, 'Verbunden · ');
    }

    // Ben's hang-up is call-wide: it ends Anna's call too.
    await ben.page.getByTitle('Auflegen').click();
    await noCallScreen(ben.page);
    await ui.expectToast(anna.page, 'Anruf beendet');
    await noCallScreen(anna.page);
    for (const person of [anna, ben]) expect(await peerReports(person.page)).toEqual([]);
    for (const person of [anna, ben]) await person.context.close();
  }, 400_000);
});
