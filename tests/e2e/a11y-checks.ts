import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const SCREENSHOT_DIR = fileURLToPath(new URL('../../build/screenshots/', import.meta.url));

interface AxeNode {
  target: string[];
  any: { message: string }[];
}
interface AxeRule {
  id: string;
  impact: string;
  nodes: AxeNode[];
}
interface AxeResult {
  violations: AxeRule[];
  passes: AxeRule[];
  incomplete: AxeRule[];
}

/**
 * The serious and critical violations axe-core finds on the page as it is now, every rule on (colour
 * contrast included); each names the rule, the element and axe's own account of the fault.
 */
export async function seriousViolations(page: Page): Promise<string[]> {
  // Evaluated through the debugging protocol: the page's own script policy rightly refuses inline scripts.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate(() =>
    (window as unknown as { axe: { run: (context: Document) => Promise<AxeResult> } }).axe.run(document),
  );
  // A check that never ran would read as a pass.
  if (![...result.passes, ...result.incomplete, ...result.violations].some((r) => r.id === 'color-contrast')) {
    throw new Error('axe-core did not run its colour contrast rule');
  }
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} — ${n.any.map((a) => a.message).join('; ')}`));
}

/**
 * Text and focus rules axe does not cover: visible text under 12 px, message and composer text under
 * 14 px, and a focus ring of the focused element that is missing or under 3:1 against what lies behind it.
 */
export function typographyFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const name = (el: Element) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${[...el.classList].map((c) => `.${c}`).join('')}`;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const seen = new Set<Element>();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || seen.has(el) || !node.textContent?.trim()) continue;
      seen.add(el);
      if (el.closest('[aria-hidden="true"], script, style') || el.getClientRects().length === 0) continue;
      const size = parseFloat(getComputedStyle(el).fontSize);
      if (size < 12) faults.push(`text under 12 px (${size} px): ${name(el)} "${node.textContent.trim().slice(0, 30)}"`);
    }
    for (const el of document.querySelectorAll('.message-text, .composer-field, .guest-bubble')) {
      const size = parseFloat(getComputedStyle(el).fontSize);
      if (size < 14) faults.push(`body text under 14 px (${size} px): ${name(el)}`);
    }
    return faults;
  });
}

/**
 * Moves the focus with Tab through the first `steps` stops of the page and reports each stop whose ring
 * is missing, thinner than 2 px or under 3:1 against the colour behind it.
 */
export async function focusRingFaults(page: Page, steps: number): Promise<string[]> {
  const faults: string[] = [];
  for (let i = 0; i < steps; i++) {
    await page.keyboard.press('Tab');
    const fault = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const style = getComputedStyle(el);
      const label = `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join('')} "${(el.getAttribute('title') ?? el.textContent ?? '').trim().slice(0, 30)}"`;
      if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) < 2) return `no focus ring: ${label}`;
      const rgb = (text: string) => (text.match(/[\d.]+/g) ?? []).map(Number);
      const luminance = ([r, g, b]: number[]) => {
        const lin = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * lin(r!) + 0.7152 * lin(g!) + 0.0722 * lin(b!);
      };
      // The ring is drawn outside the element, over the first ancestor that paints a background; on a
      // gradient every one of its colours counts.
      let behind: Element | null = el.parentElement;
      let colours: number[][] = [];
      for (; behind && colours.length === 0; behind = behind.parentElement) {
        const { backgroundColor, backgroundImage } = getComputedStyle(behind);
        if (backgroundImage.includes('gradient')) colours = (backgroundImage.match(/rgba?\([^)]*\)/g) ?? []).map(rgb);
        const bg = rgb(backgroundColor);
        if (colours.length === 0 && (bg.length === 3 || bg[3]! > 0.5)) colours = [bg];
      }
      if (colours.length === 0) colours = [rgb(getComputedStyle(document.documentElement).backgroundColor)];
      const ring = luminance(rgb(style.outlineColor));
      const ratio = Math.min(...colours.map((c) => (Math.max(ring, luminance(c)) + 0.05) / (Math.min(ring, luminance(c)) + 0.05)));
      return ratio < 3 ? `focus ring ${ratio.toFixed(2)}:1: ${label}` : null;
    });
    if (fault) faults.push(fault);
  }
  return faults;
}

/**
 * Text that is cut off or lies on other text: an element that clips its content and cannot scroll
 * (except a deliberate one-line ellipsis), or two visible runs of text whose boxes overlap. Text that a
 * layer above covers (a dialog, the narrow inspector) is not on screen; the toast floats above on purpose.
 */
export function layoutFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const scope = document.body;
    const name = (el: Element) =>
      `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join('')} "${(el.textContent ?? '').trim().slice(0, 30)}"`;
    const rects: { el: Element; r: DOMRect }[] = [];
    const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || !node.textContent?.trim() || el.closest('.toast, [aria-hidden="true"], option')) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const raw of range.getClientRects()) {
        // Clip by every ancestor that hides its overflow: text scrolled out of a list is not on screen.
        let r = new DOMRect(raw.x, raw.y, raw.width, raw.height);
        for (let up: Element | null = el; up && r.width > 0 && r.height > 0; up = up.parentElement) {
          const s = getComputedStyle(up);
          if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
          const c = up.getBoundingClientRect();
          const x = Math.max(r.left, c.left);
          const y = Math.max(r.top, c.top);
          r = new DOMRect(x, y, Math.min(r.right, c.right) - x, Math.min(r.bottom, c.bottom) - y);
        }
        const visible = r.width > 1 && r.height > 1 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
        if (!visible || getComputedStyle(el).visibility !== 'visible') continue;
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        if (hit && (el.contains(hit) || hit.contains(el))) rects.push({ el, r });
      }
    }
    for (let i = 0; i < rects.length; i++) {
      for (let j = i + 1; j < rects.length; j++) {
        const [p, q] = [rects[i]!, rects[j]!];
        if (p.el === q.el) continue;
        const dx = Math.min(p.r.right, q.r.right) - Math.max(p.r.left, q.r.left);
        const dy = Math.min(p.r.bottom, q.r.bottom) - Math.max(p.r.top, q.r.top);
        // Line boxes of neighbouring lines may touch by a pixel or two.
        if (dx > 2 && dy > 3) faults.push(`overlapping text: ${name(p.el)} / ${name(q.el)}`);
      }
    }
    for (const el of scope.querySelectorAll('*')) {
      const s = getComputedStyle(el);
      if (el.getClientRects().length === 0 || !el.textContent?.trim()) continue;
      const clipsX = s.overflowX === 'hidden' || s.overflowX === 'clip';
      const clipsY = s.overflowY === 'hidden' || s.overflowY === 'clip';
      const cut = el.scrollWidth > el.clientWidth + 1;
      if (clipsX && s.textOverflow !== 'ellipsis' && cut) faults.push(`cut off sideways: ${name(el)}`);
      // An ellipsis is a deliberate one-line clamp, until it leaves only a letter or two.
      if (clipsX && s.textOverflow === 'ellipsis' && cut && el.clientWidth < 4 * parseFloat(s.fontSize)) {
        faults.push(`squeezed to a few letters: ${name(el)}`);
      }
      if (clipsY && el.scrollHeight > el.clientHeight + 1) faults.push(`cut off below: ${name(el)}`);
    }
    return [...new Set(faults)];
  });
}

/** Saves what the page shows now as build/screenshots/<name>.png. */
export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOT_DIR}${name}.png` });
}

/** Writes what a walk found as build/screenshots/findings.json. */
export function saveFindings(found: Record<string, string[]>): void {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  writeFileSync(`${SCREENSHOT_DIR}findings.json`, JSON.stringify(found, null, 2));
}
