// Smoke test of the desktop executable under Xvfb: window title, size and minimum size, the
// entry page and every bundle file served from the embedded table, the connection policy
// against a relay on 127.0.0.1, the IndexedDB records across a restart, and a failed start.
// Prints one line per check and writes "PASSED FAILED" to $KZ_RESULT.
//
// Runs the test build with the probe hook; the release executable is checked for not carrying
// that hook. Environment: KZ_HOST_BIN and KZ_WEB_DIR override the test executable and the bundle
// it embeds (defaults build/native/host/kelvrane-zire-probe and build/web).

import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { check, cleanups, runSuite, sleep, startXvfb, until } from '../harness.mjs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { RelayProcess } from '../../../tests/support/relay-process.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../../..');
const APP_VERSION = JSON.parse(readFileSync(join(root, 'app/public/version.json'), 'utf8')).version;
const hostBin = resolve(root, process.env.KZ_HOST_BIN ?? 'build/native/host/kelvrane-zire-probe');
const releaseBin = join(root, 'build/native/host/kelvrane-zire');
const webDir = resolve(root, process.env.KZ_WEB_DIR ?? 'build/web');
const screenshot = join(root, 'build/host-smoke.png');

const TITLE = 'Kelvrane Zire';
function x11(cmd, args, display) {
  return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

function filesBelow(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((d) => d.isFile())
    .map((d) => join(d.parentPath ?? d.path, d.name));
}

const sha256 = (buffer) => createHash('sha256').update(buffer).digest('hex');

function startProcess(cmd, args, env = {}) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.out = '';
  child.err = '';
  child.stdout.on('data', (d) => (child.out += d));
  child.stderr.on('data', (d) => (child.err += d));
  child.exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  cleanups.push(() => child.exitCode === null && child.kill('SIGTERM'));
  return child;
}

async function startRelay() {
  const relay = await RelayProcess.start();
  cleanups.push(() => void relay.stop());
  console.log(`relay: relay server on 127.0.0.1:${relay.port}`);
  return relay.port;
}

// Starts the host with the probe and returns the child and the parsed probe result.
async function runHost(display, dataDir, probeFile) {
  const child = startProcess(hostBin, [], {
    DISPLAY: display,
    KZ_HOST_DATA_DIR: dataDir,
    KZ_HOST_PROBE: probeFile,
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
  });
  const line = await until(
    'probe result',
    () => {
      if (child.exitCode !== null) throw Object.assign(new Error(`host exited: ${child.err}`), { fatal: true });
      return child.out.split('\n').find((l) => l.startsWith('probe: ') || l.startsWith('probe-error: '));
    },
    90000,
  ).catch((e) => {
    throw new Error(`${e.message}\nstdout:\n${child.out}\nstderr:\n${child.err}`);
  });
  if (line.startsWith('probe-error: ')) throw new Error(line);
  return { child, probe: JSON.parse(line.slice('probe: '.length)) };
}

async function stopHost(child) {
  child.kill('SIGTERM');
  const timeout = sleep(15000).then(() => ({ code: 'timeout' }));
  return Promise.race([child.exited, timeout]);
}

function windowOf(display, pid) {
  const ids = x11('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], display)
    .trim()
    .split('\n');
  return ids.filter(Boolean)[0];
}

function geometry(display, id) {
  const info = x11('xwininfo', ['-id', id], display);
  return {
    width: Number(/Width: (\d+)/.exec(info)[1]),
    height: Number(/Height: (\d+)/.exec(info)[1]),
  };
}

const blockedBy = (probe, directive, host) => probe.violations.some((v) => v.directive === directive && v.blocked.includes(host));

async function checkWindow(display, pid) {
  const id = windowOf(display, pid);
  if (!check('window appears', Boolean(id))) return;
  const name = x11('xprop', ['-id', id, 'WM_NAME'], display);
  check('window title is "Kelvrane Zire"', name.includes(`"${TITLE}"`), name.trim());
  const size = geometry(display, id);
  check('window opens at 1220 x 800', size.width === 1220 && size.height === 800, JSON.stringify(size));
  const hints = x11('xprop', ['-id', id, 'WM_NORMAL_HINTS'], display);
  check('window declares minimum 390 x 600', /minimum size: 390 by 600/.test(hints), hints.trim());
  x11('xdotool', ['windowsize', id, '200', '300'], display);
  await sleep(500);
  const shrunk = geometry(display, id);
  check('window cannot be made smaller than 390 x 600', shrunk.width >= 390 && shrunk.height >= 600, JSON.stringify(shrunk));
  x11('xdotool', ['windowsize', id, '1220', '800'], display);
  return id;
}

function checkPage(probe, expectedAssets) {
  check('entry page is kelvrane://app/index.html', probe.href === 'kelvrane://app/index.html', probe.href);
  check('page title is the application name', probe.title === TITLE, probe.title);
  // A device secret joins the marker only where a Secret Service runs.
  const { deviceSecret, ...marker } = probe.marker ?? {};
  check(
    'host marker is present and frozen before page scripts',
    isDeepStrictEqual(marker, { kind: 'desktop', version: APP_VERSION }) &&
      probe.markerFrozen &&
      (deviceSecret === undefined || /^[0-9a-f]{64}$/.test(deviceSecret)),
    JSON.stringify(probe.marker),
  );
  check('page is a secure context', probe.secureContext === true);

  const wrong = probe.assets.filter((a) => {
    const want = expectedAssets.find((e) => e.path === a.path);
    return a.status !== 200 || a.sha256 !== want.sha256 || (want.type && a.type !== want.type);
  });
  check(
    `all ${expectedAssets.length} bundle files are served decompressed with their types`,
    wrong.length === 0,
    JSON.stringify(wrong.slice(0, 3)),
  );
  const index = expectedAssets.find((a) => a.path === '/index.html');
  check('root serves index.html', probe.root.status === 200 && probe.root.sha256 === index?.sha256, JSON.stringify(probe.root));
  check('unknown path answers 404', probe.missing.status === 404, JSON.stringify(probe.missing));

  check('fetch to the relay on 127.0.0.1 succeeds', probe.relay127.ok && probe.relay127.value === 200, JSON.stringify(probe.relay127));
  for (const [key, host] of [
    ['relayLocalhost', 'localhost'],
    ['relay127_0_0_2', '127.0.0.2'],
  ]) {
    check(
      `plain-http fetch to ${host} is refused by the policy`,
      !probe[key].ok && blockedBy(probe, 'connect-src', `http://${host}:`),
      JSON.stringify({ result: probe[key], violations: probe.violations }),
    );
  }
  check('WebSocket to the relay on 127.0.0.1 opens', probe.socket127.ok, JSON.stringify(probe.socket127));
  check(
    'WebSocket to localhost is refused by the policy',
    !probe.socketLocalhost.ok && blockedBy(probe, 'connect-src', 'ws://localhost:'),
    JSON.stringify(probe.socketLocalhost),
  );
  check('crypto core may compile wasm', probe.wasmCompile.ok && probe.wasmCompile.value === true, JSON.stringify(probe.wasmCompile));
  check('eval of strings is refused', !probe.evalString.ok && blockedBy(probe, 'script-src', 'eval'), JSON.stringify(probe.evalString));
  check(
    'images only from own origin, blob: and data:',
    !probe.loopbackImage.ok && blockedBy(probe, 'img-src', '127.0.0.1') && probe.dataImage.ok,
    JSON.stringify({ loopback: probe.loopbackImage, data: probe.dataImage }),
  );
  check(
    'decrypted documents may be framed from blob:, nothing else is framed, and blob: is never fetched',
    !blockedBy(probe, 'frame-src', 'blob') &&
      blockedBy(probe, 'frame-src', '127.0.0.1') &&
      !probe.fetchBlob.ok &&
      blockedBy(probe, 'connect-src', 'blob'),
    JSON.stringify({ fetchBlob: probe.fetchBlob, violations: probe.violations }),
  );
  check(
    'inline style attributes apply, style elements are refused',
    probe.styling.width === '37px' && probe.styling.height !== '41px' && blockedBy(probe, 'style-src-elem', 'inline'),
    JSON.stringify({ styling: probe.styling, violations: probe.violations }),
  );
  check('clipboard write is accepted', probe.clipboardWrite.ok, JSON.stringify(probe.clipboardWrite));
  check('links to a new window do not open inside the app', probe.newWindow === 'null', probe.newWindow);
  console.log(
    `engine: RTCPeerConnection ${probe.rtcPeerConnection}, getUserMedia ${probe.getUserMedia}, ` +
      `getDisplayMedia ${probe.getDisplayMedia}, notifications ${probe.notificationPermission}`,
  );
}

async function checkDownload(display, dataDir) {
  const target = join(dataDir, 'saved', 'backup.json');
  mkdirSync(dirname(target));
  const { child } = await runHost(display, dataDir, join(here, 'download_probe.js'));
  const dialog = await until(
    'save dialog',
    () => x11('xdotool', ['search', '--onlyvisible', '--name', '^Speichern unter$'], display).trim().split('\n')[0],
    15000,
  );
  x11('xdotool', ['windowfocus', '--sync', dialog], display);
  x11('xdotool', ['key', '--clearmodifiers', 'ctrl+a'], display);
  x11('xdotool', ['type', '--delay', '5', target], display);
  x11('xdotool', ['key', 'Return'], display);
  const saved = await until('saved download', () => existsSync(target) && readFileSync(target, 'utf8'), 15000).catch(() => null);
  check('a download from the page is saved where the user picks', saved === '{"kz":"backup"}\n', String(saved));
  await stopHost(child);
}

async function checkFailedStart() {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(releaseBin, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const code = await new Promise((r) => child.on('exit', r));
  check(
    'a start without display ends with the start-up failure message',
    code !== 0 && err.startsWith('Fehler beim Starten von Kelvrane Zire: '),
    `exit ${code}: ${err.trim()}`,
  );
}

function expectedAssets() {
  const types = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.wasm': 'application/wasm',
    '.json': 'application/json',
    '.webmanifest': 'application/manifest+json',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
  };
  return filesBelow(webDir).map((file) => {
    const path = '/' + relative(webDir, file).split(sep).join('/');
    const ext = /\.[^./]+$/.exec(path)?.[0]?.toLowerCase();
    return { path, sha256: sha256(readFileSync(file)), type: types[ext] ?? null };
  });
}

async function main() {
  if (!check('host executable is built', existsSync(hostBin), hostBin)) return;
  check(
    'the release executable carries no probe hook',
    existsSync(releaseBin) && !readFileSync(releaseBin).includes('KZ_HOST_PROBE'),
    releaseBin,
  );
  if (!check('UI bundle exists', existsSync(join(webDir, 'index.html')), `${webDir}/index.html missing — build the UI first`)) return;

  const assets = expectedAssets();
  const display = await startXvfb();
  const relayPort = await startRelay();
  const dataDir = mkdtempSync(join(tmpdir(), 'kz-host-data-'));
  cleanups.push(() => rmSync(dataDir, { recursive: true, force: true }));
  const probeFile = join(dataDir, 'probe.js');
  const params = { relayPort, assets: assets.map(({ path }) => ({ path })) };
  writeFileSync(probeFile, `const params = ${JSON.stringify(params)};\n${readFileSync(join(here, 'probe.js'), 'utf8')}`);

  const first = await runHost(display, dataDir, probeFile);
  await checkWindow(display, first.child.pid);
  // The probe tries to navigate away once it has answered.
  await sleep(1000);
  const committed = first.child.out.split('\n').filter((l) => l.startsWith('committed: '));
  check(
    'the window does not navigate away from the app origin',
    committed.length > 0 && committed.every((l) => l === 'committed: kelvrane://app/index.html'),
    committed.join(', '),
  );
  checkPage(first.probe, assets);
  check('a fresh profile has no stored value', first.probe.storedBefore === null, String(first.probe.storedBefore));
  // Give the start screen time to draw before the picture.
  await sleep(2500);
  const id = windowOf(display, first.child.pid);
  x11('import', ['-window', id, screenshot], display);
  console.log(`screenshot: ${relative(root, screenshot)}`);
  const firstExit = await stopHost(first.child);
  check('host exits cleanly on SIGTERM', firstExit.code === 0, JSON.stringify(firstExit));

  const second = await runHost(display, dataDir, probeFile);
  check('IndexedDB records persist across a restart', second.probe.storedBefore === 'persisted', String(second.probe.storedBefore));
  check("the app's own IndexedDB record persists across a restart", second.probe.appMarker === true, String(second.probe.appMarker));
  await stopHost(second.child);

  await checkDownload(display, dataDir);

  await checkFailedStart();
}

await runSuite('host smoke', main);
