import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';

/** The relay executable; KZ_RELAY_BINARY points the tests at another build of it (a sanitizer build, say). */
export const RELAY_BINARY =
  process.env.KZ_RELAY_BINARY ?? fileURLToPath(new URL('../../build/native/relay-server/kelvrane-relay', import.meta.url));
export const RELAY_MISSING = 'needs build/native/relay-server/kelvrane-relay (run scripts/build-native.sh)';
export const relayBuilt = (): boolean => existsSync(RELAY_BINARY);

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))));
    });
  });
}

async function waitForHealth(baseUrl: string, child: ChildProcess): Promise<void> {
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

/** A real relay server process on a free loopback port. */
export class RelayProcess {
  private child: ChildProcess | null = null;

  private constructor(
    readonly port: number,
    private readonly extraArgs: string[],
  ) {}

  static async start(extraArgs: string[] = []): Promise<RelayProcess> {
    const relay = new RelayProcess(await freePort(), extraArgs);
    await relay.launch();
    return relay;
  }

  get baseUrl(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  async launch(): Promise<void> {
    const child = spawn(RELAY_BINARY, ['--listen', `127.0.0.1:${this.port}`, ...this.extraArgs], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    this.child = child;
    await waitForHealth(this.baseUrl, child);
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    await new Promise<void>((resolve) => {
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    });
  }
}
