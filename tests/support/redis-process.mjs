// A real redis-server for tests on a loopback port of its own, without persistence: what the relay
// keeps there outlasts a relay restart, not a restart of this server.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const redisInstalled = () => spawnSync('redis-server', ['--version'], { stdio: 'ignore' }).status === 0;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function answersPing(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('error', () => resolve(false));
    socket.once('connect', () => socket.write('PING\r\n'));
    socket.once('data', (data) => {
      socket.destroy();
      resolve(data.toString().startsWith('+PONG'));
    });
  });
}

export class RedisProcess {
  #child = null;
  #dir = null;
  #port = 0;

  static async start() {
    const redis = new RedisProcess();
    const dir = mkdtempSync(join(tmpdir(), 'kz-redis-'));
    redis.#dir = dir;
    for (let attempt = 0; attempt < 5; attempt++) {
      const port = await freePort();
      const child = spawn(
        'redis-server',
        ['--port', String(port), '--bind', '127.0.0.1', '--dir', dir, '--save', '', '--appendonly', 'no', '--loglevel', 'warning'],
        { stdio: 'ignore' },
      );
      for (let i = 0; i < 200 && child.exitCode === null; i++) {
        if (await answersPing(port)) {
          redis.#child = child;
          redis.#port = port;
          return redis;
        }
        await new Promise((r) => setTimeout(r, 25));
      }
      child.kill('SIGKILL');
    }
    throw new Error('redis-server did not start');
  }

  get url() {
    return `redis://127.0.0.1:${this.#port}`;
  }

  async stop() {
    const child = this.#child;
    this.#child = null;
    if (child && child.exitCode === null) {
      await new Promise((resolve) => {
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      });
    }
    if (this.#dir) rmSync(this.#dir, { recursive: true, force: true });
  }
}
