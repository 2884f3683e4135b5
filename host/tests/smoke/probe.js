// Body of an async function the host runs in its entry page (KZ_HOST_PROBE). The smoke test
// prepends `const params = { relayPort, assets: [{ path, sha256 }] };`.
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});

async function attempt(fn) {
  try {
    return { ok: true, value: await fn() };
  } catch (e) {
    return { ok: false, error: String(e) };
  }
}

// Started first: clipboard writes need the user activation the host's call carries, like a click.
const clipboardWrite = attempt(() => navigator.clipboard.writeText('kz-host-smoke'));

async function sha256(buffer) {
  const digest = await crypto.subtle.digest('SHA-256', buffer);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

async function served(path) {
  const res = await fetch(path.split('/').map(encodeURIComponent).join('/'));
  return { path, status: res.status, type: res.headers.get('content-type'), sha256: await sha256(await res.arrayBuffer()) };
}

const fetchHealth = (host) => attempt(async () => (await fetch(`http://${host}:${params.relayPort}/api/v1/health`)).status);

const loadImage = (src) =>
  attempt(
    () =>
      new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve(img.width);
        img.onerror = () => reject(new Error('not loaded'));
        img.src = src;
      }),
  );

const openSocket = (host) =>
  attempt(
    () =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${host}:${params.relayPort}/ws`);
        ws.onopen = () => {
          ws.close();
          resolve('open');
        };
        ws.onerror = () => reject(new Error('not opened'));
      }),
  );

// Inline style attributes apply; style elements are refused.
function styling() {
  const probe = document.createElement('div');
  probe.setAttribute('style', 'width: 37px');
  const sheet = document.createElement('style');
  sheet.textContent = '#kz-style-probe { height: 41px; }';
  probe.id = 'kz-style-probe';
  document.body.append(probe, sheet);
  const { width, height } = getComputedStyle(probe);
  probe.remove();
  sheet.remove();
  return { width, height };
}

// The page keeps its records in IndexedDB: the app's database, opened with the app's own layout
// whichever of the two opens it first. Reads the probe's record and the app's own marker of its
// first start, then writes the record for the next run.
function done(request, event) {
  return new Promise((resolve, reject) => {
    request.addEventListener(event, () => resolve(request.result));
    request.addEventListener('error', () => reject(request.error));
    request.addEventListener('abort', () => reject(request.error));
  });
}
async function storedRecords() {
  const open = indexedDB.open('kelvrane-zire', 1);
  open.onupgradeneeded = () => {
    open.result.createObjectStore('records');
    open.result.createObjectStore('meta');
  };
  const db = await done(open, 'success');
  const read = db.transaction(['records', 'meta'], 'readonly');
  const before = read.objectStore('records').get('kz_host_smoke');
  const marker = read.objectStore('meta').get('moved_from_local_storage');
  await done(read, 'complete');
  const write = db.transaction('records', 'readwrite', { durability: 'strict' });
  write.objectStore('records').put('persisted', 'kz_host_smoke');
  await done(write, 'complete');
  db.close();
  return { before: before.result ?? null, appMarker: marker.result ?? null };
}
// A frame reports no load failure to the page; the policy's violation events tell what was refused.
async function frame(src) {
  const element = document.createElement('iframe');
  const loaded = new Promise((resolve) => {
    element.onload = resolve;
    setTimeout(resolve, 2000);
  });
  element.src = src;
  document.body.appendChild(element);
  await loaded;
  element.remove();
}

const { before: storedBefore, appMarker } = await storedRecords();
const blobDocument = URL.createObjectURL(new Blob(['%PDF-1.4'], { type: 'application/pdf' }));
await frame(blobDocument);
await frame(`http://127.0.0.1:${params.relayPort}/api/v1/health`);

const result = {
  href: location.href,
  title: document.title,
  marker: window.__KELVRANE_HOST__ ?? null,
  markerFrozen: Object.isFrozen(window.__KELVRANE_HOST__),
  secureContext: window.isSecureContext,
  storedBefore,
  appMarker,
  assets: await Promise.all(params.assets.map((a) => served(a.path))),
  root: await served('/'),
  missing: await served('/no-such-file.js'),
  relay127: await fetchHealth('127.0.0.1'),
  relayLocalhost: await fetchHealth('localhost'),
  relay127_0_0_2: await fetchHealth('127.0.0.2'),
  socket127: await openSocket('127.0.0.1'),
  socketLocalhost: await openSocket('localhost'),
  wasmCompile: await attempt(
    async () => (await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))) instanceof WebAssembly.Module,
  ),
  evalString: await attempt(async () => eval('1 + 1')),
  fetchBlob: await attempt(async () => (await fetch(blobDocument)).status),
  loopbackImage: await loadImage(`http://127.0.0.1:${params.relayPort}/icon.png`),
  dataImage: await loadImage('data:image/gif;base64,R0lGODlhAQABAAAAACw='),
  styling: styling(),
  clipboardWrite: await clipboardWrite,
  rtcPeerConnection: typeof RTCPeerConnection,
  getUserMedia: typeof navigator.mediaDevices?.getUserMedia,
  getDisplayMedia: typeof navigator.mediaDevices?.getDisplayMedia,
  notificationPermission: typeof Notification === 'undefined' ? 'absent' : Notification.permission,
};
result.newWindow = String(window.open(`http://127.0.0.1:${params.relayPort}/api/v1/health`, '_blank'));
// Violation events are dispatched asynchronously.
await new Promise((resolve) => setTimeout(resolve, 200));
result.violations = violations;
// After the result is out, try to leave the app origin; the test watches for a new document.
setTimeout(() => location.assign(`http://127.0.0.1:${params.relayPort}/api/v1/health`), 0);
return result;
