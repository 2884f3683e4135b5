// The one way every test suite starts a real relay server: on a loopback port the relay picks itself
// (no window between choosing a free port and binding it), ready once it has said it listens and
// answers its health check. Plain JavaScript so the host's Node smoke test shares it with the
// TypeScript suites (types in relay-process.d.mts).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

/** The relay executable; KZ_RELAY_BINARY points the tests at another build of it (a sanitizer build, say). */
export const RELAY_BINARY =
  process.env.KZ_RELAY_BINARY ?? fileURLToPath(new URL('../../build/native/relay-server/kelvrane-relay', import.meta.url));
export const RELAY_MISSING = 'needs build/native/relay-server/kelvrane-relay (run scripts/build-native.sh)';
export const relayBuilt = () => existsSync(RELAY_BINARY);

/** Resolves with the port from the relay's first output line ("listening on http://127.0.0.1:PORT …"). */
function listeningPort(child) {
  return new Promise((resolve, reject) => {
    let output = '';
    const onData = (chunk) => {
      output += chunk.toString();
      const line = output.split('\n')[0];
      if (!output.includes('\n')) return;
      child.stdout.off('data', onData);
      child.stdout.resume(); // keep draining so the relay never blocks on a full pipe
      const match = /listening on https?:\/\/127\.0\.0\.1:(\d+) /.exec(line);
      if (match) resolve(Number(match[1]));
      else reject(new Error(`unexpected relay output: ${line}`));
    };
    child.stdout.on('data', onData);
    child.once('exit', (code) => reject(new Error(`relay exited with ${code} before listening: ${output}`)));
  });
}

async function waitForHealth(baseUrl, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`relay exited with ${child.exitCode}`);
    try {
      if ((await fetch(`${baseUrl}/api/v1/health`)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('relay did not start');
}

/** A real relay server process; `launch` after `stop` starts a fresh relay on the same port. */
export class RelayProcess {
  #child = null;
  #port = 0;
  #extraArgs;

  constructor(extraArgs = []) {
    this.#extraArgs = extraArgs;
  }

  static async start(extraArgs = []) {
    const relay = new RelayProcess(extraArgs);
    await relay.launch();
    return relay;
  }

  get port() {
    return this.#port;
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.#port}`;
  }

  async launch() {
    const child = spawn(RELAY_BINARY, ['--listen', `127.0.0.1:${this.#port}`, ...this.#extraArgs], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    this.#child = child;
    this.#port = await listeningPort(child);
    await waitForHealth(this.baseUrl, child);
  }

  async stop() {
    const child = this.#child;
    this.#child = null;
    if (!child || child.exitCode !== null) return;
    await new Promise((resolve) => {
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    });
  }
}
