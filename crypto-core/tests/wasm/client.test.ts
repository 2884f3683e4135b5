import { createPublicKey, verify } from 'node:crypto';

import { beforeAll, describe, expect, it } from 'vitest';

import { base64ToBytes } from '../../js/base64';
import {
  CryptoClient,
  inspectKeyPackage,
  type ClientModule,
  type IncomingGroupEvent,
  type InnerPayload,
  type VezClientHandle,
} from '../../js/client';
import { heapContains, loadCryptoCore, thrownBy } from './load-core';

let core: ClientModule;
beforeAll(async () => {
  core = (await loadCryptoCore()) as unknown as ClientModule;
});

function expectEvent<K extends IncomingGroupEvent['event']>(event: IncomingGroupEvent, kind: K): Extract<IncomingGroupEvent, { event: K }> {
  expect(event.event).toBe(kind);
  return event as Extract<IncomingGroupEvent, { event: K }>;
}

function text(id: string, body: string): InnerPayload {
  return { type: 'text', id, text: body, timestamp_ms: 1 };
}

/** A creates a group and adds B and C; each processes what the relay would bring it. */
function threeMembers() {
  const a = CryptoClient.create(core, 'Alice');
  const b = CryptoClient.create(core, 'Bob');
  const c = CryptoClient.create(core, 'Carol');
  const id = a.createGroup(' Team ', '', false, '#22d3ee').group_id;
  // Each commit counts at once here, as if the relay took it first.
  const addB = a.addMember(id, b.generateKeyPackages(1)[0]!);
  const toB = a.confirmCommit(id);
  // Credentials name nobody: until the metadata comes, Bob knows Alice by her id.
  expect(b.joinFromWelcome(addB.welcome_b64).name).toBe(`Kontakt ${a.profile().inbox_id.slice(0, 8)}`);
  expect(expectEvent(b.processIncoming(id, toB.metadata_ciphertext_b64!), 'application').group.name).toBe('Team');
  const addC = a.addMember(id, c.generateKeyPackages(1)[0]!);
  const toC = a.confirmCommit(id);
  expectEvent(b.processIncoming(id, addC.commit_b64), 'epoch_changed');
  c.joinFromWelcome(addC.welcome_b64);
  expectEvent(c.processIncoming(id, toC.metadata_ciphertext_b64!), 'application');
  deliver(b, [a, c], id, { type: 'member_name', display_name: 'Bob', timestamp_ms: 2 });
  deliver(c, [a, b], id, { type: 'member_name', display_name: 'Carol', timestamp_ms: 2 });
  return { a, b, c, id };
}

function deliver(from: CryptoClient, to: CryptoClient[], id: string, payload: InnerPayload): string {
  const out = from.encryptPayload(id, payload);
  for (const receiver of to) {
    const event = expectEvent(receiver.processIncoming(id, out.ciphertext_b64), 'application');
    // The name is the one the sender told; the device id never leaves the device.
    expect(event.sender).toEqual({ inbox_id: from.profile().inbox_id, display_name: from.profile().display_name, device_id: '' });
    expect(event.sender_identity_bound).toBe(true);
    expect(event.payload.type).toBe(payload.type);
  }
  return out.ciphertext_b64;
}

describe('VezClient through the wasm module', () => {
  it('leaves no copy of the exported state in wasm memory', () => {
    const { a } = threeMembers();
    const state = a.exportState();
    const storage = state.indexOf('"mls_storage"');
    expect(storage).toBeGreaterThan(0);
    expect(heapContains(core, state.slice(storage, storage + 120))).toBe(false);
    expect(heapContains(core, state.slice(0, 80))).toBe(false);
  });

  it('signs an inbox binding proof the relay can check with the identity key', () => {
    const client = CryptoClient.create(core, 'Alice');
    const { inbox_id, inbox_auth } = client.profile();
    const proof = client.inboxBindingProof();
    expect(Object.keys(proof)).toEqual(['public_key', 'signature']);
    const key = createPublicKey({
      key: { kty: 'OKP', crv: 'Ed25519', x: Buffer.from(proof.public_key, 'base64').toString('base64url') },
      format: 'jwk',
    });
    const signature = Buffer.from(proof.signature, 'base64');
    expect(signature).toHaveLength(64);
    expect(verify(null, Buffer.from(`vez-inbox-binding-v1${inbox_id}${inbox_auth}`, 'ascii'), key, signature)).toBe(true);
    expect(verify(null, Buffer.from(`vez-inbox-binding-v1${inbox_id}`, 'ascii'), key, signature)).toBe(false);
  });

  it('three members share mailbox and safety number and talk every way', () => {
    const { a, b, c, id } = threeMembers();
    const views = [a, b, c].map((client) => client.getGroup(id));
    for (const view of views) {
      expect(view.mailbox).toEqual(views[0]!.mailbox);
      expect(view.safety_number).toBe(views[0]!.safety_number);
      expect(view.name).toBe('Team');
      expect(view.members.filter((m) => m.is_self)).toHaveLength(1);
    }
    deliver(a, [b, c], id, text('1', 'von Alice'));
    deliver(b, [a, c], id, text('2', 'von Bob'));
    const sent = deliver(c, [a, b], id, { type: 'dummy', nonce: 'n' });
    expect(expectEvent(c.processIncoming(id, sent), 'own_echo').epoch).toBe(2);
    expect(thrownBy(() => getHandle(a).processIncomingJson(id, sent))).toMatch(/^MLS protocol error: process_message: /);
  });

  it('received payloads come back complete and in key order', () => {
    const { a, b, id } = threeMembers();
    const out = a.encryptPayload(id, { type: 'text', id: 'x', text: 'hi', timestamp_ms: 5 });
    const json = getHandle(b).processIncomingJson(id, out.ciphertext_b64);
    expect(json).toContain(
      '"payload":{"type":"text","id":"x","text":"hi","timestamp_ms":5,"reply_to":null,"expires_at_ms":null,' +
        '"forwarded_from":null,"view_once":false}',
    );
    expect(json.startsWith('{"event":"application","group_id":"' + id + '","epoch":2,"sender":{')).toBe(true);
  });

  it('rotation keeps the safety number; old-epoch messages and removals', () => {
    const { a, b, c, id } = threeMembers();
    const early = b.encryptPayload(id, text('e', 'vorher')).ciphertext_b64;
    const before = a.getGroup(id);
    const commit = a.rotateKeys(id);
    expect(a.getGroup(id)).toEqual(before);
    const rotated = { ...commit, ...a.confirmCommit(id) };
    expect(rotated.metadata_ciphertext_b64).toBeNull();
    expect(rotated.group.safety_number).toBe(before.safety_number);
    expect(rotated.new_mailbox.epoch).toBe(before.epoch + 1);
    const changed = expectEvent(c.processIncoming(id, rotated.commit_b64), 'epoch_changed');
    expect(changed.old_mailbox_id).toBe(before.mailbox.mailbox_id);
    expect(changed.new_mailbox).toEqual(rotated.new_mailbox);
    expect(thrownBy(() => getHandle(c).processIncomingJson(id, early))).toMatch(/^MLS protocol error: process_message: /);

    expectEvent(b.processIncoming(id, rotated.commit_b64), 'epoch_changed');
    const removed = { ...a.removeMember(id, b.profile().inbox_id), ...a.confirmCommit(id) };
    expect(expectEvent(c.processIncoming(id, removed.commit_b64), 'epoch_changed').removed_self).toBe(false);
    const atB = expectEvent(b.processIncoming(id, removed.commit_b64), 'epoch_changed');
    expect(atB.removed_self).toBe(true);
    expect(atB.new_mailbox.epoch).toBe(removed.new_mailbox.epoch);
    deliver(a, [c], id, text('3', 'ohne Bob'));
  });

  it('an exported state is imported and carries on', () => {
    const { a, b, c, id } = threeMembers();
    deliver(a, [b, c], id, text('1', 'vorher'));
    const state = c.exportState();
    const restored = CryptoClient.restore(core, state);
    expect(restored.profile()).toEqual(c.profile());
    expect(restored.listGroups()).toEqual(c.listGroups());
    c.release();
    deliver(b, [a, restored], id, text('2', 'nachher'));
    deliver(restored, [a, b], id, text('3', 'zurück'));
  });

  it('key packages and records of the identity', () => {
    const a = CryptoClient.create(core, '  Ärger  ');
    const profile = a.profile();
    expect(profile.display_name).toBe('Ärger');
    expect(profile.inbox_id).toMatch(/^[0-9a-f]{40}$/);
    expect(a.setDisplayName('   ')).toEqual(profile);
    expect(a.generateKeyPackages(0)).toEqual([]);
    const [package1] = a.generateKeyPackages(1);
    // Whoever claims the package learns the inbox id and the key, nothing else.
    expect(inspectKeyPackage(core, package1!)).toEqual({
      inbox_id: profile.inbox_id,
      display_name: '',
      device_id: '',
      safety_fingerprint: profile.safety_fingerprint,
      identity_bound: true,
      last_resort: false,
    });
    expect(inspectKeyPackage(core, a.generateLastResortKeyPackage()).last_resort).toBe(true);
    const bytes = base64ToBytes(package1!);
    const trailing = Buffer.concat([bytes, new Uint8Array([0])]).toString('base64');
    expect(thrownBy(() => core.inspectKeyPackageJson(trailing))).toMatch(/^MLS protocol error: parse KeyPackageIn: /);
  });

  it('texts cross as UTF-8: a lone surrogate becomes U+FFFD and takes no neighbour with it', () => {
    const client = CryptoClient.create(core, 'Zoë 👋 \uD800A \uDC00B');
    expect(client.profile().display_name).toBe('Zoë 👋 \uFFFDA \uFFFDB');
    client.release();
  });

  it('padding sizes and the boundary failures as bare strings', () => {
    const { a, b, id } = threeMembers();
    const handle = getHandle(a);
    for (const [jsonBytes, padded] of [
      [511, 512],
      [512, 1024],
    ] as const) {
      const out = a.encryptPayload(id, { type: 'dummy', nonce: 'n'.repeat(jsonBytes - 27) });
      expect([out.raw_plaintext_bytes, out.padded_plaintext_bytes]).toEqual([jsonBytes, padded]);
    }
    const welcome = a.addMember(id, CryptoClient.create(core, 'Dan').generateKeyPackages(1)[0]!).welcome_b64;
    const cases: Array<[() => unknown, string | RegExp]> = [
      [() => handle.processIncomingJson(id, welcome), /^MLS protocol error: not a protocol message: /],
      [() => handle.processIncomingJson(id, 'AAA'), /^MLS protocol error: ciphertext b64: /],
      [() => handle.getGroupJson('abc'), 'Group not found: abc'],
      [() => handle.encryptPayloadJson(id, '{"type":"dummy"}'), 'missing field `nonce`'],
      [
        () => handle.encryptPayloadJson(id, '{"type":"poll_vote","poll_id":"p","option_indices":[-1],"timestamp_ms":1}'),
        'invalid type for `option_indices`: expected an unsigned 32-bit integer',
      ],
      [() => handle.removeMemberJson(id, 'nobody'), 'MLS protocol error: member nobody not in group'],
      [
        () => handle.addMemberJson(id, b.generateKeyPackages(1)[0]!),
        `MLS protocol error: member ${b.profile().inbox_id} is already in this group`,
      ],
      [() => core.VezClient.fromStateJson('{"version":2}'), 'Serialization error: missing field `identity`'],
      [() => handle.generateKeyPackagesJson(-1), 'count: expected an unsigned 32-bit integer'],
      [() => handle.generateKeyPackagesJson(2 ** 32), 'count: expected an unsigned 32-bit integer'],
    ];
    for (const [call, message] of cases) {
      if (typeof message === 'string') expect(thrownBy(call)).toBe(message);
      else expect(thrownBy(call)).toMatch(message);
    }
  });

  it('the time argument of confirmCommitJson saturates', () => {
    const a = CryptoClient.create(core, 'Alice');
    const id = a.createGroup('T', '', false, '#000').group_id;
    for (const [now, stamped] of [
      [-5, '0'],
      [Number.NaN, '0'],
      [1234.9, '1234'],
      [2 ** 70, '18446744073709551615'],
    ] as const) {
      const joiner = CryptoClient.create(core, 'Bob');
      const added = JSON.parse(getHandle(a).addMemberJson(id, joiner.generateKeyPackages(1)[0]!)) as { welcome_b64: string };
      const confirmed = JSON.parse(getHandle(a).confirmCommitJson(id, now)) as { metadata_ciphertext_b64: string };
      joiner.joinFromWelcome(added.welcome_b64);
      const event = getHandle(joiner).processIncomingJson(id, confirmed.metadata_ciphertext_b64);
      expect(event).toContain(`"disappearing_ttl_secs":0,"updated_at_ms":${stamped},"member_names":[`);
    }
  });

  it('released handles refuse every call', () => {
    const handle = new core.VezClient('Alice');
    const state = handle.exportStateJson();
    handle.free();
    for (const call of [() => handle.getProfileJson(), () => handle.exportStateJson(), () => handle.free()]) {
      expect(thrownBy(call)).toBe('VezClient has been released');
    }
    expect(JSON.parse(core.VezClient.fromStateJson(state).getProfileJson()).display_name).toBe('Alice');
  });
});

/** The boundary handle behind an adapter, for calls at the raw boundary. */
function getHandle(client: CryptoClient): VezClientHandle {
  return (client as unknown as { handle: VezClientHandle }).handle;
}
