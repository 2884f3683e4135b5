/**
 * Our MLS engine (the wasm build in Node, through the client adapter the UI uses) and ts-mls side by
 * side on suite 0x0003, in one run, then our figures for a large group. CPU ms per operation (user +
 * system of the whole process, so ts-mls's WebCrypto work on the thread pool and V8's compiler
 * threads count too); the setup of each call is not timed. Each operation is measured twice: cold,
 * over its first calls, while both engines still run unoptimised code; and warm, after each side has
 * spent the same CPU time (KZ_BENCH_WARM_MS, default 3000) on that operation, as in a client that has
 * been running for a while. Prints the tables and writes build/bench/ts-mls.json.
 */
import { mkdirSync, writeFileSync } from 'node:fs';
import { test } from 'vitest';

import type { CryptoCoreModule } from '../../../app/crypto/crypto-core';
import { CryptoClient, type InnerPayload } from '../../../crypto-core/js/client';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../../tests/support/node-crypto-core';
import { TsMlsMember, loadSuite } from '../../../tests/interop/ts-mls-peer';

/** Our commits count once the relay took them; the bench lets each count at once, as part of the work. */
function committed<T>(client: CryptoClient, groupId: string, result: T): T {
  client.confirmCommit(groupId);
  return result;
}

const BIG_GROUP = Number(process.env.KZ_BENCH_BIG_GROUP ?? 1000);
const WARM_UP_MS = Number(process.env.KZ_BENCH_WARM_MS ?? 3000);

/** CPU ms of one call; `prepare` makes its input untimed. */
async function timedCall<T>(prepare: () => T | Promise<T>, operation: (input: T) => unknown): Promise<number> {
  const input = await prepare();
  const start = process.cpuUsage();
  await operation(input);
  const spent = process.cpuUsage(start);
  return (spent.user + spent.system) / 1000;
}

/** Mean CPU ms of `runs` calls after one more, whose time is left out. */
async function meanMs<T>(runs: number, prepare: () => T | Promise<T>, operation: (input: T) => unknown): Promise<number> {
  await timedCall(prepare, operation);
  let used = 0;
  for (let i = 0; i < runs; i++) used += await timedCall(prepare, operation);
  return used / runs;
}

interface Figures {
  cold: number;
  warm: number;
}

/**
 * Mean CPU ms over the first `runs` calls after one (cold), then over `runs` more after the
 * operation has taken WARM_UP_MS of CPU time (warm).
 */
async function cpuMs<T>(runs: number, prepare: () => T | Promise<T>, operation: (input: T) => unknown): Promise<Figures> {
  const cold = await meanMs(runs, prepare, operation);
  for (let spent = 0; spent < WARM_UP_MS;) spent += await timedCall(prepare, operation);
  return { cold, warm: await meanMs(runs, prepare, operation) };
}

/** A text payload whose JSON, with every optional field written out, is exactly `size` bytes. */
function textPayload(size: number): InnerPayload {
  const payload = {
    type: 'text' as const,
    id: 'b7c0e3a2-1f4d-4c1e-9a53-7e1f0c2d9b11',
    text: '',
    timestamp_ms: 1_700_000_000_000,
    reply_to: null,
    expires_at_ms: null,
    forwarded_from: null,
    view_once: false,
  };
  payload.text = 'x'.repeat(size - Buffer.byteLength(JSON.stringify(payload)));
  return payload;
}

const keyPackageOf = (client: CryptoClient): string => client.generateKeyPackages(1)[0];

/** A founder and `size - 1` members added one by one; returns the founder and the group id. */
function ourGroup(core: CryptoCoreModule, size: number): { founder: CryptoClient; groupId: string } {
  const founder = CryptoClient.create(core, 'Founder');
  const groupId = founder.createGroup('Team', '', false, '#22d3ee').group_id;
  for (let i = 1; i < size; i++) {
    const member = CryptoClient.create(core, `Member ${i}`);
    committed(founder, groupId, founder.addMember(groupId, keyPackageOf(member)));
    member.release();
  }
  return { founder, groupId };
}

async function theirGroup(cs: Awaited<ReturnType<typeof loadSuite>>, size: number): Promise<TsMlsMember> {
  const founder = await TsMlsMember.create(cs, 'Founder');
  await founder.createGroup();
  for (let i = 1; i < size; i++) {
    const member = await TsMlsMember.create(cs, `Member ${i}`);
    await founder.add(await member.keyPackageB64());
  }
  return founder;
}

interface Row {
  operation: string;
  ours: Figures;
  tsMls?: Figures;
}

const rounded = (ms: number): number => Number(ms.toPrecision(4));
const ratio = (ours: number, theirs: number): number => Number((ours / theirs).toFixed(3));
const table = (rows: Row[], phase: keyof Figures) =>
  rows.map(({ operation, ours, tsMls }) => ({
    operation,
    'ours ms': rounded(ours[phase]),
    ...(tsMls && { 'ts-mls ms': rounded(tsMls[phase]), 'ours/ts-mls': ratio(ours[phase], tsMls[phase]) }),
  }));

async function sideBySide(core: CryptoCoreModule): Promise<Row[]> {
  const cs = await loadSuite();
  const payload = textPayload(200);

  // Two-member groups: one side encrypts, the other decrypts.
  const alice = CryptoClient.create(core, 'Alice');
  const bob = CryptoClient.create(core, 'Bob');
  const chat = alice.createGroup('Chat', '', false, '#22d3ee').group_id;
  bob.joinFromWelcome(committed(alice, chat, alice.addMember(chat, keyPackageOf(bob))).welcome_b64);
  const rawBytes = alice.encryptPayload(chat, payload).raw_plaintext_bytes;
  if (rawBytes !== 200) throw new Error(`the payload came out at ${rawBytes} bytes`);
  const tAlice = await TsMlsMember.create(cs, 'Alice');
  const tBob = await TsMlsMember.create(cs, 'Bob');
  await tAlice.createGroup();
  await tBob.join((await tAlice.add(await tBob.keyPackageB64())).welcomeB64 ?? '');

  const message: Row = {
    operation: '200-byte application message, encrypt + decrypt',
    ours: await cpuMs(
      200,
      () => undefined,
      () => bob.processIncoming(chat, alice.encryptPayload(chat, payload).ciphertext_b64),
    ),
    tsMls: await cpuMs(
      50,
      () => undefined,
      async () => tBob.process(await tAlice.encrypt(payload)),
    ),
  };

  // Groups of 50: each run adds the 51st member to a fresh copy of the group.
  const ours50 = ourGroup(core, 50);
  const ours50State = ours50.founder.exportState();
  const theirs50 = await theirGroup(cs, 50);
  const outsider = CryptoClient.create(core, 'Newcomer');
  const oursWelcome = () => {
    const adder = CryptoClient.restore(core, ours50State);
    const joiner = CryptoClient.create(core, 'Newcomer');
    const welcome = committed(adder, ours50.groupId, adder.addMember(ours50.groupId, keyPackageOf(joiner))).welcome_b64;
    adder.release();
    return { joiner, welcome };
  };
  const theirWelcome = async () => {
    const joiner = await TsMlsMember.create(cs, 'Newcomer');
    return { joiner, welcome: (await theirs50.fork().add(await joiner.keyPackageB64())).welcomeB64 ?? '' };
  };
  // ts-mls commits adds without an update path (RFC 9420 allows it); our adds carry one, as our
  // other commits do, so the add row compares unequal work: the update row shows the path alone.
  const add: Row = {
    operation: 'add the 51st member (commit + welcome; path: ours yes, ts-mls no)',
    ours: await cpuMs(
      10,
      () => ({ adder: CryptoClient.restore(core, ours50State), kp: keyPackageOf(outsider) }),
      ({ adder, kp }) => {
        committed(adder, ours50.groupId, adder.addMember(ours50.groupId, kp));
        adder.release();
      },
    ),
    tsMls: await cpuMs(
      5,
      async () => ({ adder: theirs50.fork(), kp: await (await TsMlsMember.create(cs, 'Newcomer')).keyPackageB64() }),
      ({ adder, kp }) => adder.add(kp),
    ),
  };
  const join: Row = {
    operation: 'join a 51-member group from its welcome',
    ours: await cpuMs(10, oursWelcome, ({ joiner, welcome }) => {
      joiner.joinFromWelcome(welcome);
      joiner.release();
    }),
    tsMls: await cpuMs(5, theirWelcome, ({ joiner, welcome }) => joiner.join(welcome)),
  };
  const update: Row = {
    operation: 'update: a commit whose path reaches the 49 others',
    ours: await cpuMs(
      10,
      () => CryptoClient.restore(core, ours50State),
      (committer) => {
        committed(committer, ours50.groupId, committer.rotateKeys(ours50.groupId));
        committer.release();
      },
    ),
    tsMls: await cpuMs(
      5,
      () => theirs50.fork(),
      (committer) => committer.update(),
    ),
  };
  return [message, add, join, update];
}

interface BigRow {
  operation: string;
  'ours ms': number;
}

/** Our engine in one large group: the founder commits, one member processes every commit. */
async function bigGroup(core: CryptoCoreModule, size: number): Promise<BigRow[]> {
  const { founder, groupId } = ourGroup(core, size - 1);
  const member = CryptoClient.create(core, 'Member');
  member.joinFromWelcome(committed(founder, groupId, founder.addMember(groupId, keyPackageOf(member))).welcome_b64);
  const added: string[] = [];
  // The member processes each commit before the next one is made, outside the timed part.
  let unprocessed = '';
  const catchUp = () => {
    if (unprocessed) member.processIncoming(groupId, unprocessed);
    unprocessed = '';
  };
  const founderCommit = async <T>(operation: string, prepare: () => T, commit: (input: T) => string): Promise<BigRow> => ({
    operation: `${operation}, ${size} members`,
    'ours ms': await meanMs(
      5,
      () => {
        catchUp();
        return prepare();
      },
      (input) => {
        unprocessed = commit(input);
      },
    ),
  });
  const rows = [
    await founderCommit(
      'add one member (commit + welcome)',
      () => {
        const outsider = CryptoClient.create(core, 'Outsider');
        added.push(outsider.profile().inbox_id);
        return keyPackageOf(outsider);
      },
      (kp) => committed(founder, groupId, founder.addMember(groupId, kp)).commit_b64,
    ),
    await founderCommit(
      'remove one member',
      () => added.pop() ?? '',
      (inboxId) => committed(founder, groupId, founder.removeMember(groupId, inboxId)).commit_b64,
    ),
    await founderCommit(
      'update (rotate own keys)',
      () => undefined,
      () => committed(founder, groupId, founder.rotateKeys(groupId)).commit_b64,
    ),
  ];
  catchUp();
  rows.push({
    operation: `process a commit (update path), ${size} members`,
    'ours ms': await meanMs(
      5,
      () => committed(founder, groupId, founder.rotateKeys(groupId)).commit_b64,
      (commit) => member.processIncoming(groupId, commit),
    ),
  });
  return rows;
}

test('MLS side by side with ts-mls', { timeout: 60 * 60_000 }, async () => {
  const core = await loadNodeCryptoCore();
  if (!core) throw new Error(CRYPTO_CORE_MISSING);
  const compared = await sideBySide(core);
  console.log('Suite 0x0003, CPU ms per operation, cold (the first calls)');
  console.table(table(compared, 'cold'));
  console.log(`Suite 0x0003, CPU ms per operation, warm (after ${WARM_UP_MS} ms of CPU time on each side)`);
  console.table(table(compared, 'warm'));
  const big = BIG_GROUP > 0 ? await bigGroup(core, BIG_GROUP) : [];
  if (big.length > 0) console.table(big.map((row) => ({ ...row, 'ours ms': rounded(row['ours ms']) })));
  mkdirSync('build/bench', { recursive: true });
  writeFileSync('build/bench/ts-mls.json', `${JSON.stringify([...compared, ...big], null, 2)}\n`);
});
