// Tests of the cross-built Windows executable on this Linux machine: its imports and version
// resource, the host's unit tests under wine, and the window under wine + Xvfb driven by our
// stand-in WebView2 runtime, found once as WebView2Loader.dll beside the executable and once
// through the registry entry of an installed runtime (with a download saved where the user
// picks, and one cancelled); and the message box of a missing runtime.
// Prints one line per check and writes "PASSED FAILED" to $KZ_RESULT.

import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { check, cleanups, runSuite, sleep, startXvfb, until } from '../harness.mjs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../../..');
const winDir = join(root, 'build/windows');
const exe = join(winDir, 'kelvrane-zire.exe');
const fakeRuntime = join(winDir, 'fake-webview2.dll');
const webDir = join(root, 'build/web');
const prefix = join(root, 'build/wine-prefix');
const RUNTIME_KEY = 'HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';
const SYSTEM_DLLS = new Set([
  'advapi32.dll',
  'comdlg32.dll',
  'gdi32.dll',
  'kernel32.dll',
  'msvcrt.dll',
  'ole32.dll',
  'oleaut32.dll',
  'shell32.dll',
  'shlwapi.dll',
  'user32.dll',
  'crypt32.dll',
  'bcrypt.dll',
  'ws2_32.dll',
]);

let display = '';
const wineEnv = (extra = {}) => ({
  ...process.env,
  WINEPREFIX: prefix,
  WINEDEBUG: '-all',
  WINEDLLOVERRIDES: 'mscoree,mshtml=',
  DISPLAY: display,
  ...extra,
});

function wine(args, extra = {}) {
  return execFileSync('wine', args, { env: wineEnv(extra), encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

function startWine(program, cwd, extra = {}) {
  const child = spawn('wine', [program], { cwd, env: wineEnv(extra), stdio: ['ignore', 'pipe', 'pipe'] });
  child.out = '';
  child.err = '';
  child.stdout.on('data', (d) => (child.out += d));
  child.stderr.on('data', (d) => (child.err += d));
  child.exited = new Promise((r) => child.on('exit', (code) => r(code)));
  cleanups.push(() => child.exitCode === null && child.kill('SIGKILL'));
  return child;
}

function x11(cmd, args) {
  return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

// The same fingerprint the stand-in runtime reports for each body it received.
function fnv1a64(buffer) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of buffer) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, '0');
}

function utf16(text) {
  return Buffer.from(text, 'utf16le');
}

function checkBinary() {
  const dump = execFileSync('x86_64-w64-mingw32-objdump', ['-p', exe], { encoding: 'utf8', maxBuffer: 256 << 20 });
  const imports = [...dump.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
  const foreign = imports.filter((name) => !SYSTEM_DLLS.has(name));
  check('the executable imports only system DLLs', imports.length > 0 && foreign.length === 0, `imports: ${imports.join(', ')}`);
  check('the executable is a GUI program', /Subsystem\s+0+2\s/.test(dump), /Subsystem.*/.exec(dump)?.[0]);
  const bytes = readFileSync(exe);
  const resource = ['CompanyName', 'kelvrane', 'FileDescription', 'Kelvrane Zire', 'ProductVersion', '1.0.0.0', 'com.kelvrane.zovu'];
  const missing = resource.filter((text) => !bytes.includes(utf16(text)));
  check('the version resource names company, product and version 1.0.0.0', missing.length === 0, `missing: ${missing.join(', ')}`);
  check('the manifest declares per-monitor DPI awareness', bytes.includes(Buffer.from('PerMonitorV2')));
}

// Runs with the display already up: a fresh prefix's desktop process binds to the display wine
// first sees, and a desktop begun without one makes every later window fail to open.
function ensurePrefix() {
  if (!existsSync(join(prefix, 'system.reg'))) {
    execFileSync('wineboot', ['-i'], { env: wineEnv(), stdio: 'ignore' });
    execFileSync('wineserver', ['-w'], { env: wineEnv(), stdio: 'ignore' });
  }
  // A run stopped halfway may have left its runtime registered; the unit tests expect none.
  try {
    wine(['reg', 'delete', RUNTIME_KEY, '/f']);
  } catch {
    // nothing registered
  }
}

function runUnitTests() {
  let out;
  try {
    out = wine([join(winDir, 'kz-host-tests.exe')]);
  } catch (e) {
    out = `${e.stdout ?? ''}${e.stderr ?? ''}`;
  }
  const passed = /\[  PASSED  \] (\d+) test/.exec(out);
  const failed = [...out.matchAll(/^\[  FAILED  \] (\S+)$/gm)].map((m) => m[1]);
  check(
    `host unit tests pass under wine (${passed?.[1] ?? 0} tests)`,
    Boolean(passed) && failed.length === 0,
    failed.join(', ') || out.slice(-800),
  );
}

function parseReport(text) {
  const report = new Map();
  for (const line of text.split('\n')) {
    const at = line.indexOf(': ');
    if (at > 0) report.set(line.slice(0, at), line.slice(at + 2));
  }
  return report;
}

function expectedBodies() {
  const bodies = new Map();
  for (const path of ['/index.html', '/manifest.webmanifest']) bodies.set(path, fnv1a64(readFileSync(join(webDir, path))));
  bodies.set('/', bodies.get('/index.html'));
  return bodies;
}

// The host's save dialog for a download: types `target` and confirms, or cancels without one.
async function answerSaveDialog(target) {
  // The dialog opens with the keyboard in its file name field.
  await until('save dialog', () => x11('xdotool', ['search', '--onlyvisible', '--name', '^Speichern unter$']).trim(), 90000);
  await sleep(500);
  if (target === null) {
    x11('xdotool', ['key', '--clearmodifiers', 'Escape']);
    return;
  }
  x11('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
  x11('xdotool', ['type', '--delay', '5', target]);
  x11('xdotool', ['key', 'Return']);
}

const windowsPath = (path) => `Z:${path.split(sep).join('\\')}`;

// Runs the executable from `folder` with the stand-in runtime, answering its save dialog with
// `saveAs` (null cancels); returns the report.
async function runWithFakeRuntime(label, folder, extraEnv, saveAs, screenshot) {
  const reportFile = join(folder, 'report.txt');
  const child = startWine(join(folder, 'kelvrane-zire.exe'), folder, {
    KZ_FAKE_WEBVIEW2_REPORT: reportFile,
    KZ_FAKE_WEBVIEW2_CLOSE_MS: '4000',
    ...extraEnv,
  });
  const answered = answerSaveDialog(saveAs).catch((e) => e);
  const text = await until(
    `${label}: report`,
    () => {
      const content = existsSync(reportFile) && readFileSync(reportFile, 'utf8');
      return content && content.includes('done: 1') ? content : null;
    },
    90000,
  ).catch((e) => {
    check(`${label}: the window talks to the runtime`, false, `${e.message}\n${child.err.slice(-1500)}`);
    return null;
  });
  if (text === null) return null;
  const dialogError = await answered;
  check(`${label}: a download asks where to save`, !(dialogError instanceof Error), String(dialogError));
  if (screenshot) {
    const id = await until(
      'window',
      () => x11('xdotool', ['search', '--name', '^\\(2\\) Kelvrane Zire$']).trim().split('\n')[0],
      5000,
    ).catch(() => '');
    if (check(`${label}: the window shows the page title`, Boolean(id))) {
      x11('import', ['-window', id, screenshot]);
      console.log(`screenshot: ${relative(root, screenshot)}`);
    }
  }
  const code = await Promise.race([child.exited, sleep(30000).then(() => 'timeout')]);
  check(`${label}: closing the window ends the program with status 0`, code === 0, `exit ${code}: ${child.err.slice(-800)}`);
  return parseReport(text);
}

function checkServing(label, report) {
  const bodies = expectedBodies();
  const policyHeader =
    /\| Content-Security-Policy: default-src 'self'; .*connect-src 'self' https: wss: http:\/\/127\.0\.0\.1:\* ws:\/\/127\.0\.0\.1:\*; object-src 'none'; base-uri 'self'/;
  for (const [path, type] of [
    ['/index.html', 'text/html'],
    ['/', 'text/html'],
    ['/manifest.webmanifest', 'application/manifest+json'],
  ]) {
    const line = report.get(`GET ${path}`) ?? '';
    check(
      `${label}: ${path} is served decompressed as ${type} with the resource policy header`,
      line.startsWith(`200 Content-Type: ${type}|`) && policyHeader.test(line) && report.get(`body ${path}`) === bodies.get(path),
      `${line.slice(0, 120)} body ${report.get(`body ${path}`)} want ${bodies.get(path)}`,
    );
  }
  const missing = report.get('GET /no-such-file.js') ?? '';
  check(
    `${label}: an unknown path answers 404 with the policy header`,
    missing.startsWith('404 ') && policyHeader.test(missing),
    missing.slice(0, 120),
  );
}

function checkWindowBehaviour(label, report) {
  const expect = (name, key, want) => check(`${label}: ${name}`, report.get(key) === want, `${key}: ${report.get(key)}`);
  expect('the app scheme is registered secure with an authority', 'scheme', 'kelvrane secure authority;');
  expect('every app-scheme request reaches the host', 'resource filter', 'kelvrane://app/* (all)');
  check(
    `${label}: the host marker is injected before the entry page loads`,
    /^window\.__KELVRANE_HOST__ = Object\.freeze\(\{ kind: "desktop", version: "1\.0\.0", deviceSecret: "[0-9a-f]{64}" \}\);$/.test(
      report.get('start script') ?? '',
    ) &&
      report.get('scripts before navigation') === 'yes' &&
      report.get('navigate') === 'kelvrane://app/index.html',
    `${report.get('start script')} / ${report.get('navigate')}`,
  );
  expect('pages of the app origin open in the view', 'navigate kelvrane://app/anleitung.html', 'allowed');
  expect('leaving for a web address is cancelled', 'navigate https://example.org/', 'cancelled');
  expect('leaving for a local file is cancelled', 'navigate file:///C:/windows/win.ini', 'cancelled');
  expect('links to a new window never open inside the app', 'new window handled by host', 'yes');
  expect('the camera is granted to the app', 'permission kelvrane://app/index.html 2', 'allow');
  expect('geolocation is refused', 'permission kelvrane://app/index.html 3', 'deny');
  expect('other origins get no microphone', 'permission https://example.org/ 1', 'deny');
  expect('the window title follows the page title', 'window title', '(2) Kelvrane Zire');
  expect('the window opens at 1220 x 800', 'client size', '1220x800');
  expect('the view fills the window', 'view bounds', '1220x800');
  expect('the window cannot be made smaller than 390 x 600', 'client size after shrinking to 200x300', '390x600');
  expect('developer tools are off', 'setting devtools', 'off');
}

async function checkLoaderBesideExecutable(work) {
  const folder = join(work, 'loader');
  mkdirSync(folder);
  copyFileSync(exe, join(folder, 'kelvrane-zire.exe'));
  copyFileSync(fakeRuntime, join(folder, 'WebView2Loader.dll'));
  const label = 'loader beside the executable';
  const target = windowsPath(join(folder, 'Kelvrane-Backup.json'));
  const report = await runWithFakeRuntime(label, folder, {}, target, join(root, 'build/windows-window.png'));
  if (!report) return;
  check(`${label}: the download goes where the user picked`, report.get('download') === `${target} (handled)`, report.get('download'));
  check(`${label}: found through WebView2Loader.dll`, report.get('entry') === 'loader', report.get('entry'));
  check(
    `${label}: the profile lives under %LOCALAPPDATA%\\com.kelvrane.zovu`,
    /^C:\\users\\[^\\]+\\AppData\\Local\\com\.kelvrane\.zovu$/i.test(report.get('user data folder') ?? ''),
    report.get('user data folder'),
  );
  checkServing(label, report);
  checkWindowBehaviour(label, report);
}

async function checkInstalledRuntime(work) {
  const folder = join(work, 'installed');
  const runtime = join(work, 'EdgeWebView', 'Application', '130.0.2849.39');
  mkdirSync(folder);
  mkdirSync(join(runtime, 'EBWebView', 'x64'), { recursive: true });
  copyFileSync(exe, join(folder, 'kelvrane-zire.exe'));
  copyFileSync(fakeRuntime, join(runtime, 'EBWebView', 'x64', 'EmbeddedBrowserWebView.dll'));
  wine(['reg', 'add', RUNTIME_KEY, '/v', 'EBWebView', '/t', 'REG_SZ', '/d', `Z:${runtime.split(sep).join('\\')}`, '/f']);
  cleanups.push(() => wine(['reg', 'delete', RUNTIME_KEY, '/f']));
  const label = 'installed runtime from the registry';
  const profile = 'C:\\kz-test-profile';
  const report = await runWithFakeRuntime(label, folder, { KZ_HOST_DATA_DIR: profile }, null, null);
  wine(['reg', 'delete', RUNTIME_KEY, '/f']);
  if (!report) return;
  check(`${label}: cancelling the save dialog cancels the download`, report.get('download') === 'cancelled', report.get('download'));
  check(`${label}: found through the Edge Update entry`, report.get('entry') === 'installed runtime', report.get('entry'));
  check(`${label}: a test profile folder replaces the user's`, report.get('user data folder') === profile, report.get('user data folder'));
  const sealed = join(prefix, 'drive_c', 'kz-test-profile', 'device-secret.dpapi');
  const secret = /deviceSecret: "([0-9a-f]{64})"/.exec(report.get('start script') ?? '')?.[1];
  check(
    `${label}: the device secret is kept DPAPI-sealed in the profile, not in plain text`,
    Boolean(secret) && existsSync(sealed) && !readFileSync(sealed).includes(Buffer.from(secret)),
    sealed,
  );
  rmSync(join(prefix, 'drive_c', 'kz-test-profile'), { recursive: true, force: true });
  checkServing(label, report);
}

async function checkMissingRuntime(work) {
  const folder = join(work, 'missing');
  mkdirSync(folder);
  copyFileSync(exe, join(folder, 'kelvrane-zire.exe'));
  const child = startWine(join(folder, 'kelvrane-zire.exe'), folder);
  const box = await until('message box', () => x11('xdotool', ['search', '--name', '^Kelvrane Zire$']).trim().split('\n')[0], 60000).catch(
    () => '',
  );
  if (check('a missing runtime shows a message box', Boolean(box), child.err.slice(-800))) {
    await sleep(1000);
    const shot = join(root, 'build/windows-missing-runtime.png');
    x11('import', ['-window', 'root', shot]);
    console.log(`screenshot: ${relative(root, shot)}`);
  }
  const message = await until('message text', () => child.err.includes('Fehler beim Starten') && child.err, 10000).catch(() => child.err);
  check(
    'the message says the WebView2 Runtime is missing and where to get it',
    message.includes('Fehler beim Starten von Kelvrane Zire: Die Microsoft Edge WebView2 Runtime fehlt.') &&
      message.includes('https://developer.microsoft.com/microsoft-edge/webview2/'),
    message.trim().slice(-400),
  );
  if (box) x11('xdotool', ['key', '--window', box, 'Return']);
  const code = await Promise.race([child.exited, sleep(20000).then(() => 'timeout')]);
  check('after the message the program exits non-zero', code !== 0 && code !== 'timeout', `exit ${code}`);
}

async function main() {
  if (!check('the Windows executable is built', existsSync(exe) && existsSync(fakeRuntime), exe)) return;
  checkBinary();
  display = await startXvfb();
  ensurePrefix();
  runUnitTests();
  const work = mkdtempSync(join(tmpdir(), 'kz-windows-'));
  cleanups.push(() => rmSync(work, { recursive: true, force: true }));
  await checkLoaderBesideExecutable(work);
  await checkInstalledRuntime(work);
  await checkMissingRuntime(work);
}

await runSuite('windows', async () => {
  cleanups.push(() => execFileSync('wineserver', ['-k'], { env: wineEnv(), stdio: 'ignore' }));
  await main();
});
