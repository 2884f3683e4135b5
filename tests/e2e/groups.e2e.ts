import { describe, expect, it } from 'vitest';
import { expectNoFragmentAtRequests, watchAddress } from './address-watch';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { chat } from './chat-steps';
import { groups } from './group-steps';
import { ui } from './start-screen';

describe.skipIf(missingForBrowser)(`invisible groups in Chromium through a real relay${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('founds a group from a member text, admits by link with approval, drops the verified mark, sets the timer and removes a member', async () => {
    const [anna, ben, cleo, dana] = [
      await chat.person(fx(), 'Anna'),
      await chat.person(fx(), 'Ben'),
      await chat.person(fx(), 'Cleo'),
      await chat.person(fx(), 'Dana'),
    ];
    await groups.found(anna, 'Projekt', `${ben.inboxId};  ${cleo.inboxId},${anna.inboxId}`);
    await groups.systemEntry(anna, 'Unsichtbare Gruppe „Projekt“ erstellt.').waitFor();
    for (const p of [ben, cleo]) {
      await groups.chatItem(p, 'Projekt').waitFor();
      await chat.open(p, 'Projekt');
    }
    // Ben was there before Cleo: he follows her addition.
    await groups.systemEntry(ben, 'MLS-Epoche auf #2 rotiert').waitFor();
    await chat.send(ben, 'Hallo Gruppe');
    await chat.row(anna, 'Hallo Gruppe').waitFor();
    await chat.row(cleo, 'Hallo Gruppe').waitFor();

    const inspector = groups.inspector(anna);
    expect(await inspector.getByTestId('member-row').count()).toBe(3);
    await inspector.getByRole('button', { name: 'Verifizieren', exact: true }).click();
    await groups.chatItem(anna, 'Projekt').getByLabel('Verifiziert').waitFor();

    await anna.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: fx().relay.baseUrl });
    await inspector.getByRole('button', { name: 'Mit Freigabe', exact: true }).click();
    await ui.expectToast(anna.page, 'Zire-Knowledge Einmal-Link kopiert (mit Admin-Freigabe, Schlüssel nur im #Fragment)');
    await inspector.getByText('1 aktiver Einmal-Link').waitFor();
    const link = await anna.page.evaluate(() => navigator.clipboard.readText());
    expect(link).toMatch(/\/#join=[0-9a-f]{32}\.[0-9a-f]{32}\.[0-9a-f]{64}$/);

    await dana.page.getByTitle('Per Zire-Knowledge Einladungslink beitreten').click();
    await groups.type(dana.page, '#join-link', link);
    await dana.page.getByRole('button', { name: 'Verschlüsselt beitreten', exact: true }).click();
    await ui.expectToast(dana.page, 'Verschlüsselte Beitrittsanfrage gesendet – warte auf MLS-Welcome vom Gruppen-Admin!');
    const banner = anna.page.getByTestId('join-request');
    await banner.getByText('Dana', { exact: true }).waitFor();
    expect(await groups.chatItem(anna, 'Projekt').getByTitle('Offene Beitrittsanfrage').textContent()).toBe('+1');
    const entriesBefore = await anna.page.locator('.system-row').count();
    await banner.getByRole('button', { name: 'Aufnehmen (MLS)' }).click();
    await ui.expectToast(anna.page, 'Dana wurde verschlüsselt aufgenommen');
    await groups.chatItem(dana, 'Projekt').waitFor();
    await chat.open(dana, 'Projekt');
    await inspector.getByText('1 aktiver Einmal-Link').waitFor({ state: 'detached' });
    // The new member changed the safety number: the mark is gone, and only the admission speaks.
    await groups.chatItem(anna, 'Projekt').getByLabel('Verifiziert').waitFor({ state: 'detached' });
    expect(await anna.page.locator('.system-row').count()).toBe(entriesBefore + 1);
    await inspector.getByRole('button', { name: 'Verifizieren', exact: true }).waitFor();

    await inspector.getByRole('button', { name: '5 Min.', exact: true }).click();
    await groups.systemEntry(ben, 'Verschlüsselte Gruppen-Einstellungen aktualisiert („Projekt“ · Auto-Burn: 5 Min.)').waitFor();

    await inspector
      .getByTestId('member-row')
      .filter({ hasText: 'Cleo' })
      .getByTitle('Entfernen + sofortige MLS-Schlüssel- & Mailbox-Rotation')
      .click();
    await ui.expectToast(anna.page, 'Cleo entfernt & Schlüssel rotiert');
    await groups.systemEntry(cleo, 'Du wurdest aus dieser Gruppe entfernt. Schlüssel & Mailbox wurden rotiert.').waitFor();
    await chat.send(anna, 'ohne Cleo');
    await chat.row(dana, 'ohne Cleo').waitFor();
    await chat.row(ben, 'ohne Cleo').waitFor();
    expect(await chat.row(cleo, 'ohne Cleo').count()).toBe(0);
    for (const p of [anna, ben, cleo, dana]) await p.context.close();
  }, 400_000);

  it('an invite link opened as the address leaves it at once and is redeemed when the session opens', async () => {
    const anna = await chat.person(fx(), 'Anna');
    await groups.found(anna, 'Offen', '');
    await anna.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: fx().relay.baseUrl });
    await groups.inspector(anna).getByRole('button', { name: 'Direkt-Beitritt', exact: true }).click();
    await ui.expectToast(anna.page, 'Zire-Knowledge Einmal-Link kopiert (sofortiger Beitritt, Schlüssel nur im #Fragment)');
    const link = await anna.page.evaluate(() => navigator.clipboard.readText());

    const context = await fx().newContext();
    await watchAddress(context);
    const page = await context.newPage();
    await page.goto(link);
    await page
      .getByText(
        '🔐 Zire-Knowledge Gruppen-Einladungslink erkannt! Entsperre oder erstelle deinen Tresor, um automatisch verschlüsselt beizutreten.',
      )
      .waitFor();
    expect(await page.evaluate(() => location.href)).toBe(`${fx().relay.baseUrl}/`);
    // The request goes out as the session opens (its toast may give way to the session's own at once).
    await ui.createIdentity(page, 'Dana', 'passwort1234');
    const dana = { name: 'Dana', context, page, inboxId: '' };
    await groups.chatItem(dana, 'Offen').waitFor();
    await expectNoFragmentAtRequests(page, [/^import .*crypto_core\.mjs/, /^fetch .*\/api\/v1\/mailbox\//]);
    await context.close();
    await anna.context.close();
  });

  it('opens one saved-notes chat however often the button is pressed; a narrow window gives the inspector all of it', async () => {
    const anna = await chat.person(fx(), 'Anna');
    const notes = anna.page.getByRole('button', { name: 'Notizen', exact: true });
    await notes.click();
    await ui.expectToast(anna.page, '„Gespeicherte Nachrichten“ erstellt & mit deinen Geräten synchronisiert');
    await notes.click();
    await anna.page.getByTestId('chat-name').getByText('Gespeicherte Nachrichten', { exact: true }).waitFor();
    expect(await groups.chatItem(anna, 'Gespeicherte Nachrichten').count()).toBe(1);

    // A narrow window: the inspector covers it, and closing it returns to the chat.
    await anna.page.setViewportSize({ width: 900, height: 700 });
    const box = await groups.inspector(anna).boundingBox();
    expect(box).toMatchObject({ x: 0, y: 0, width: 900, height: 700 });
    await groups.inspector(anna).getByTitle('Inspektor schließen').click();
    await anna.page.getByLabel('Nachricht', { exact: true }).waitFor();
    expect(await groups.inspector(anna).count()).toBe(0);
    await anna.context.close();
  });
});
