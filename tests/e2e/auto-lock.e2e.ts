import { describe, expect, it } from 'vitest';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { ui } from './start-screen';

describe.skipIf(missingForBrowser)(`automatic lock in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('locks five minutes after the last activity, on a fast-forwarded clock', async () => {
    const context = await fx().newContext();
    const page = await context.newPage();
    await page.clock.install();
    await page.goto(fx().url);
    await ui.createIdentity(page, 'Alice', 'passwort1234');
    await ui.openSettings(page);
    await page.getByRole('button', { name: '5 Min.', exact: true }).click();
    await ui.closeSettings(page);
    await page.clock.fastForward('04:00');
    await page.mouse.move(10, 10);
    await page.mouse.move(20, 20);
    await page.clock.fastForward('04:00');
    expect(await page.getByTestId('display-name').count()).toBe(1);
    await page.clock.fastForward('01:30');
    await page.getByRole('button', { name: 'Tresor entsperren', exact: true }).waitFor();
    expect(await page.getByText('Tresor nach Inaktivität automatisch gesperrt').count()).toBe(1);
    await context.close();
  });
});
