import { randomBytes } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bench, describe } from 'vitest';
import type { Page } from 'playwright-core';
import { BrowserFixture, missingForBrowser } from '../../../tests/e2e/browser-fixture';
import { chat } from '../../../tests/e2e/chat-steps';

const FILE_BYTES = 25 * 1024 * 1024;
const once = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };

/**
 * In the page: the wall-clock time of the send click and of the file showing, the longest gap
 * between 10 ms timer ticks (how long the page was unresponsive) and the peak JS heap.
 */
const WATCH = `(() => {
  const w = window;
  w.__marks = {};
  performance.clearResourceTimings();
  performance.setResourceTimingBufferSize(100000);
  w.__stall = { last: performance.now(), max: 0, heap: 0 };
  const mark = (name) => { if (!(name in w.__marks)) w.__marks[name] = Date.now(); };
  document.addEventListener('click', (e) => { if (e.target.closest && e.target.closest('[title="Anhänge verschlüsseln & senden"]')) mark('click'); }, true);
  new MutationObserver(() => {
    if (document.querySelector('.message-row.own .file-row')) mark('sent');
    if (document.querySelector('.message-row.other video.file-video')) mark('shown');
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
  setInterval(() => {
    const now = performance.now();
    w.__stall.max = Math.max(w.__stall.max, now - w.__stall.last);
    w.__stall.last = now;
    if (performance.memory) w.__stall.heap = Math.max(w.__stall.heap, performance.memory.usedJSHeapSize);
  }, 10);
})()`;

interface PageFigures {
  marks: Record<string, number>;
  stall: number;
  heap: number;
}

const figures = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __marks: Record<string, number>; __stall: { max: number; heap: number } };
    // The blob transfers as the network saw them: the upload (POST) and the download (GET).
    for (const e of performance.getEntriesByType('resource') as PerformanceResourceTiming[]) {
      if (!e.name.includes('/api/v1/blobs')) continue;
      const kind = e.initiatorType === 'xmlhttprequest' ? 'upload' : 'download';
      w.__marks[kind] ??= performance.timeOrigin + e.startTime;
      w.__marks[`${kind}ed`] ??= performance.timeOrigin + e.responseEnd;
    }
    return { marks: w.__marks, stall: w.__stall.max, heap: w.__stall.heap } as PageFigures;
  });

/** Peak resident memory (VmHWM) of the renderer processes of the browsers this process launched, in MB. */
function rendererPeaksMb(): number[] {
  const parentOf = new Map<number, number>();
  const renderers: number[] = [];
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parentOf.set(pid, Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) renderers.push(pid);
    } catch {
      // the process ended meanwhile
    }
  }
  const mine = (pid: number) => {
    for (let p = pid; p > 1; p = parentOf.get(p) ?? 1) if (p === process.pid) return true;
    return false;
  };
  return renderers.filter(mine).map((pid) => {
    const hwm = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return Math.round(Number(hwm?.[1] ?? 0) / 1024);
  });
}

describe.skipIf(missingForBrowser)('attachments in Chromium through a real relay on loopback', () => {
  bench(
    `a ${FILE_BYTES / 1024 / 1024} MB file from the send click to the receiver showing it`,
    async () => {
      const fx = await BrowserFixture.start({ browserArgs: ['--enable-precise-memory-info'] });
      try {
        const [alice, bob] = await chat.pair(fx);
        await alice.page.getByTitle('Medien, Kamera, Emojis, Einmal-Ansicht, Umfrage & mehr').click();
        const chooser = alice.page.waitForEvent('filechooser');
        await alice.page.getByRole('menuitem', { name: 'Beliebige Datei (bis 25 MB)' }).click();
        // From disk: Chromium reads the file itself instead of taking 25 MB through the test's pipe.
        const path = join(mkdtempSync(join(tmpdir(), 'kz-')), 'film.webm');
        writeFileSync(path, randomBytes(FILE_BYTES));
        await (await chooser).setFiles(path);
        await alice.page.evaluate(WATCH);
        await bob.page.evaluate(WATCH);
        // The click returns once the page takes input again, which the encryption holds up.
        await alice.page.getByTitle('Anhänge verschlüsseln & senden').click({ timeout: 300_000 });
        await bob.page.locator('.message-row.other video.file-video').waitFor({ timeout: 300_000 });
        const a = await figures(alice.page);
        const b = await figures(bob.page);
        const m: Record<string, number> = {
          ...a.marks,
          download: b.marks.download!,
          downloaded: b.marks.downloaded!,
          shown: b.marks.shown!,
        };
        const phase = (from: string, to: string) => `${(m[to]! - m[from]!).toFixed(0)} ms`;
        console.log(
          [
            `25 MB file, send click → shown at the receiver: ${phase('click', 'shown')}`,
            `  read + encrypt (click → upload starts): ${phase('click', 'upload')}`,
            `  upload: ${phase('upload', 'uploaded')}`,
            `  payload send, push, receiver starts downloading: ${phase('uploaded', 'download')}`,
            `  download: ${phase('download', 'downloaded')}`,
            `  decrypt + verify + show: ${phase('downloaded', 'shown')}`,
            `  longest main-thread stall: sender ${a.stall.toFixed(0)} ms, receiver ${b.stall.toFixed(0)} ms`,
            `  peak JS heap: sender ${(a.heap / 1048576).toFixed(0)} MB, receiver ${(b.heap / 1048576).toFixed(0)} MB`,
            `  peak renderer RSS (each page of this run): ${rendererPeaksMb().join(' MB, ')} MB`,
          ].join('\n'),
        );
      } finally {
        await fx.stop();
      }
    },
    once,
  );
});
