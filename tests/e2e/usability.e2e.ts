import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, missingForBrowser, skipNote } from './browser-fixture';
import { chat } from './chat-steps';
import { drawnJpeg } from './drawn-image';
import { ui } from './start-screen';

const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return {
      label: el?.getAttribute('aria-label') ?? el?.getAttribute('title') ?? el?.textContent?.trim() ?? '',
      inDialog: !!el?.closest('[role="dialog"]'),
    };
  });

describe.skipIf(missingForBrowser)(`what a new user runs into, in Chromium through a real relay${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite();

  it('chat rows, filters, dialogs, search, pinned bar and typing mark behave for the keyboard and the eye', async () => {
    const alice = await chat.person(fx(), 'Alice');
    const bob = await chat.person(fx(), 'Bob');
    const list = bob.page.getByRole('navigation', { name: 'Chats' });

    // A dialog keeps Tab inside and gives the focus back to the button that opened it.
    const newChat = bob.page.getByRole('button', { name: '1-zu-1', exact: true });
    await newChat.press('Enter');
    await bob.page.getByRole('dialog', { name: 'Neuer 1-zu-1 Secret Chat' }).waitFor();
    for (let i = 0; i < 8; i++) {
      await bob.page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      expect((await focused(bob.page)).inDialog).toBe(true);
    }
    await bob.page.keyboard.press('Escape');
    await bob.page.getByRole('dialog').waitFor({ state: 'detached' });
    expect((await focused(bob.page)).label).toBe('1-zu-1');
    expect(await list.getByText('Keine Treffer').count()).toBe(0);

    await chat.startDirectChat(alice, bob);
    await chat.send(alice, 'Hallo Bob');
    await list.getByText('Alice', { exact: true }).waitFor();

    // Enter on a row's pin button pins the chat and does not open it.
    await list.getByTitle('Chat oben anpinnen').press('Enter');
    await list.getByTitle('Chat lösen').waitFor();
    expect(await bob.page.getByTestId('chat-name').count()).toBe(0);

    // A search or folder that matches nothing says so instead of claiming there are no chats.
    const search = bob.page.getByPlaceholder('Alle Chats & Nachrichten lokal durchsuchen…');
    await search.click();
    await bob.page.keyboard.type('zzz');
    await list.getByText('Keine Treffer', { exact: true }).waitFor();
    await bob.page.keyboard.press('Control+A');
    await bob.page.keyboard.press('Backspace');
    await bob.page.getByRole('tab', { name: 'Gruppen', exact: true }).press('Enter');
    await list.getByText('Keine Treffer', { exact: true }).waitFor();
    await bob.page.getByRole('tab', { name: 'Alle', exact: true }).press('Enter');

    await list.getByRole('button', { name: /Alice/ }).first().press('Enter');
    await bob.page.getByTestId('chat-name').getByText('Alice', { exact: true }).waitFor();

    // The in-chat search takes the cursor when it opens.
    await bob.page.getByTitle('Im Chat lokal suchen').press('Enter');
    await bob.page.getByLabel('Nachrichten in diesem Chat lokal durchsuchen').waitFor();
    expect((await focused(bob.page)).label).toBe('Nachrichten in diesem Chat lokal durchsuchen');
    await bob.page.keyboard.type('Hallo');
    await bob.page.getByText('1 Treffer').waitFor();
    await bob.page.getByTitle('Suche schließen').press('Enter');

    // The pinned bar answers Enter: it jumps to the message.
    await chat.act(alice, 'Hallo Bob', 'Oben anpinnen');
    const jump = bob.page.locator('.pinned-bar').getByRole('button', { name: /Hallo Bob/ });
    await jump.press('Enter');
    await bob.page.locator('.message-row.highlighted', { hasText: 'Hallo Bob' }).waitFor();

    // The forward dialog can be closed with its own button.
    await chat.act(bob, 'Hallo Bob', 'In anderen Chat weiterleiten');
    const forward = bob.page.getByRole('dialog', { name: 'Nachricht weiterleiten' });
    await forward.getByTitle('Schließen').click();
    await forward.waitFor({ state: 'detached' });

    // The message ends the sender's typing mark, without waiting for the signal to run out.
    await chat.open(alice, 'Bob');
    const field = alice.page.getByLabel('Nachricht', { exact: true });
    await field.click();
    await alice.page.keyboard.type('Gleich kommt');
    const mark = bob.page.getByText('✍️ Alice schreibt gerade…');
    await mark.waitFor();
    await alice.page.keyboard.press('Enter');
    await chat.row(bob, 'Gleich kommt').waitFor();
    expect(await mark.count()).toBe(0);
    await alice.context.close();
    await bob.context.close();
  });

  it('orders chats by activity, waits for the input method, keeps drags and the search in hand, picks the same picture twice and lands in the PIN field', async () => {
    const context = await fx().newContext();
    const page = await fx().open(context);
    await ui.createIdentity(page, 'Dora', 'passwort1234');
    const list = page.getByRole('navigation', { name: 'Chats' });
    const order = () => list.locator('.chat-name').allTextContents();

    // At the desktop width every folder tab and the guest link button keep their label on one line.
    const labelLines = await page.locator('.folder-tabs button').evaluateAll((tabs) =>
      tabs.map((tab) => {
        // The distinct lines of the label's text (its icon is not text).
        const range = document.createRange();
        const bottoms = new Set<number>();
        const walker = document.createTreeWalker(tab, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          range.selectNodeContents(node);
          for (const rect of range.getClientRects()) if (rect.width > 0) bottoms.add(Math.round(rect.bottom));
        }
        return bottoms.size;
      }),
    );
    expect(labelLines).toEqual([1, 1, 1, 1, 1]);

    for (const name of ['Erste', 'Zweite']) {
      await page.getByRole('button', { name: 'Gruppe', exact: true }).press('Enter');
      await page.getByLabel('Gruppenname (wird ausschließlich Ende-zu-Ende-verschlüsselt übertragen)').click();
      await page.keyboard.type(name);
      await page.keyboard.press('Enter');
      await ui.expectToast(page, `Unsichtbare Gruppe „${name}“ erstellt`);
    }
    // The newest chat first; a message moves its chat up; pinned and saved notes stay above.
    expect(await order()).toEqual(['Zweite', 'Erste']);
    await list.getByText('Erste', { exact: true }).click();
    // Enter while an input method still composes the text does not send it; once committed it does.
    await page.getByLabel('Nachricht', { exact: true }).click();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'Hallo', selectionStart: 5, selectionEnd: 5 });
    await page.keyboard.press('Enter');
    await cdp.send('Input.insertText', { text: 'Hallo Gruppe' });
    await page.keyboard.press('Enter');
    const firstText = page.locator('.message-row .message-text').first();
    await firstText.waitFor();
    expect(await firstText.textContent()).toBe('Hallo Gruppe');
    expect(await order()).toEqual(['Erste', 'Zweite']);
    await list.locator('.chat-item', { hasText: 'Zweite' }).getByTitle('Chat oben anpinnen').press('Enter');
    await list.getByTitle('Chat lösen').waitFor();
    expect(await order()).toEqual(['Zweite', 'Erste']);

    // Escape closes the in-chat search and the cursor goes back to the button that opened it.
    const searchButton = page.getByTitle('Im Chat lokal suchen');
    await searchButton.press('Enter');
    await page.keyboard.type('Hallo');
    await page.getByText('1 Treffer').waitFor();
    await page.keyboard.press('Escape');
    await page.getByLabel('Nachrichten in diesem Chat lokal durchsuchen').waitFor({ state: 'detached' });
    expect((await focused(page)).label).toBe('Im Chat lokal suchen');

    // Dragged text is no file: no drop overlay. Dragged files show it until the drag leaves the window.
    const overlay = page.locator('.drop-overlay');
    const dragged = (kind: 'text' | 'file') =>
      page.evaluateHandle((k) => {
        const transfer = new DataTransfer();
        if (k === 'file') transfer.items.add(new File(['notiz'], 'notiz.txt', { type: 'text/plain' }));
        else transfer.setData('text/plain', 'Hallo Gruppe');
        return transfer;
      }, kind);
    const text = await dragged('text');
    await page.getByTestId('message-list').dispatchEvent('dragover', { dataTransfer: text });
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect(await overlay.count()).toBe(0);
    const files = await dragged('file');
    await page.getByTestId('message-list').dispatchEvent('dragover', { dataTransfer: files });
    await overlay.waitFor();
    await overlay.locator('h2').dispatchEvent('dragleave', { dataTransfer: files });
    await overlay.waitFor({ state: 'detached' });

    // The picture chooser is a button for the keyboard, and the same file can be chosen again.
    await ui.openSettings(page);
    const picture = { name: 'ich.jpg', mimeType: 'image/jpeg', buffer: await drawnJpeg(page, 300, 200) };
    const ownPicture = page.locator('.identity-chip img.avatar');
    const section = page.locator('.settings-section', { hasText: 'Eigenes Profilbild' });
    for (let round = 0; round < 2; round++) {
      const chooser = page.waitForEvent('filechooser');
      await section.getByRole('button', { name: 'Bild wählen' }).press('Enter');
      await (await chooser).setFiles(picture);
      await ownPicture.waitFor();
      // An emptied chooser reports the same file again as a change.
      expect(await section.locator('input[type=file]').inputValue()).toBe('');
      await section.getByRole('button', { name: 'Entfernen', exact: true }).press('Enter');
      await ownPicture.waitFor({ state: 'detached' });
    }

    // The lock screen takes the PIN straight from the keyboard.
    await ui.setPin(page, '482913');
    await ui.closeSettings(page);
    await ui.lockAndTypeToUnlock(page, 'unlock-pin', '482913');
    await context.close();
  });

  it('puts a row back when the system takes its swipe over (touchcancel)', async () => {
    const context = await fx().newContext({ hasTouch: true });
    const page = await fx().open(context);
    await ui.createIdentity(page, 'Emma', 'passwort1234');
    await page.getByRole('button', { name: 'Notizen', exact: true }).tap();
    await page.getByTestId('chat-name').getByText('Gespeicherte Nachrichten', { exact: true }).waitFor();
    await page.getByLabel('Nachricht', { exact: true }).tap();
    await page.keyboard.type('Zettel');
    await page.getByTitle('Verschlüsselt senden').tap();
    const row = page.locator('.message-row', { hasText: 'Zettel' });
    await row.waitFor();
    const cdp = await context.newCDPSession(page);

    // A swipe moves the row; when the system cancels the touch, the row goes back and no answer is set.
    const box = (await row.locator('.bubble').boundingBox())!;
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    const touch = (type: 'touchStart' | 'touchMove' | 'touchCancel', points: { x: number; y: number }[]) =>
      cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
    await touch('touchStart', [{ x, y }]);
    await touch('touchMove', [{ x: x + 60, y }]);
    await expect.poll(() => row.evaluate((el) => el.style.transform)).toBe('translateX(60px)');
    await touch('touchCancel', []);
    await expect.poll(() => row.evaluate((el) => el.style.transform)).toBe('');
    expect(await page.getByText('Antwort an Emma').count()).toBe(0);
    await context.close();
  });
});

/**
 * The camera as the page sees it, with two handles for the test: a request can be held (the
 * permission question still open) and let go later, or fail with a named error.
 */
function holdableCamera() {
  const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  const camera = { failWith: '', release: () => {}, streams: [] as MediaStream[] };
  Object.assign(window, { camera });
  navigator.mediaDevices.getUserMedia = (constraints) => {
    if (camera.failWith) return Promise.reject(new DOMException('Kamera', camera.failWith));
    return new Promise((resolve, reject) => {
      camera.release = () =>
        real(constraints).then((stream) => {
          camera.streams.push(stream);
          resolve(stream);
        }, reject);
    });
  };
}

interface CameraHandles {
  camera: { failWith: string; release: () => void; streams: MediaStream[] };
}

describe.skipIf(missingForBrowser)(`the QR scanner and the camera, in Chromium${skipNote(missingForBrowser)}`, () => {
  const fx = browserSuite({ browserArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });

  it('names the camera failure and leaves the camera off when closed while the permission is pending', async () => {
    const context = await fx().newContext();
    await context.addInitScript(holdableCamera);
    const page = await fx().open(context);
    await page.getByRole('tab', { name: 'QR koppeln', exact: true }).press('Enter');
    const scanTab = page.getByRole('tab', { name: '📷 QR-Code scannen', exact: true });
    const cameraButton = page.getByRole('button', { name: 'QR-Code vom PC mit Kamera scannen', exact: true });
    const hint = ' – bitte Kopplungscode unten einfügen.';
    const failures = [
      ['NotAllowedError', `Kamera-Zugriff verweigert${hint}`],
      ['NotFoundError', `Keine Kamera gefunden${hint}`],
      ['NotReadableError', `Kamera ist belegt (von einer anderen Anwendung benutzt)${hint}`],
      ['AbortError', `Kamera konnte nicht gestartet werden (AbortError)${hint}`],
    ] as const;
    await scanTab.press('Enter');
    for (const [name, text] of failures) {
      await page.evaluate((n) => ((window as unknown as CameraHandles).camera.failWith = n), name);
      await cameraButton.press('Enter');
      await page.locator('.qr-scanner .error-text').getByText(text, { exact: true }).waitFor();
    }

    // The permission is granted only after the scanner has gone: that stream is stopped at once.
    await page.evaluate(() => ((window as unknown as CameraHandles).camera.failWith = ''));
    await cameraButton.press('Enter');
    await page.getByRole('tab', { name: '📱 QR-Code anzeigen', exact: true }).press('Enter');
    await cameraButton.waitFor({ state: 'detached' });
    const liveTracks = () =>
      page.evaluate(() => {
        const { camera } = window as unknown as CameraHandles;
        return {
          streams: camera.streams.length,
          live: camera.streams.flatMap((s) => s.getTracks()).filter((t) => t.readyState === 'live').length,
        };
      });
    await page.evaluate(() => (window as unknown as CameraHandles).camera.release());
    await expect.poll(liveTracks).toEqual({ streams: 1, live: 0 });

    // A granted camera while the scanner is open shows the picture and stops with its button.
    await scanTab.press('Enter');
    await cameraButton.press('Enter');
    await page.evaluate(() => (window as unknown as CameraHandles).camera.release());
    await page.locator('.qr-video').waitFor();
    expect(await liveTracks()).toEqual({ streams: 2, live: 1 });
    await page.getByRole('button', { name: 'Kamera stoppen', exact: true }).press('Enter');
    await expect.poll(liveTracks).toEqual({ streams: 2, live: 0 });
    await context.close();
  });
});
