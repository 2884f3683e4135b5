/**
 * Our client and ts-mls (an independent RFC 9420 implementation) in the same groups: joins in both
 * directions, application messages, add/remove/update commits made by either side and processed by
 * the other, and the blind mailbox both derive from the exporter of each epoch.
 */
import type { CiphersuiteImpl } from 'ts-mls';
import { beforeAll, describe, expect, it } from 'vitest';

import { CryptoClient, type BlindMailboxCreds, type InnerPayload } from '../../crypto-core/js/client';
import { rawErrorText } from '../../crypto-core/js/module';
import type { CryptoCoreModule } from '../../app/crypto/crypto-core';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../support/node-crypto-core';
import { TsMlsMember, leafCapabilities, loadSuite } from './ts-mls-peer';

const core = await loadNodeCryptoCore();

/** Every GREASE value of RFC 9420 section 13.5, announced in a ts-mls leaf's capabilities. */
const GREASE = [0x0a0a, 0x1a1a, 0x2a2a, 0x3a3a, 0x4a4a, 0x5a5a, 0x6a6a, 0x7a7a, 0x8a8a, 0x9a9a, 0xaaaa, 0xbaba, 0xcaca, 0xdada, 0xeaea];

type Received =
  | { kind: 'application'; payload: unknown; sender?: { inboxId: string; bound: boolean } }
  | { kind: 'proposal' }
  | { kind: 'commit'; removedSelf: boolean };

interface Commit {
  commitB64: string;
  welcomeB64?: string;
  /** Messages of the new epoch that go to every member after the commit (our group metadata). */
  followUps: string[];
}

/** One member of a mixed group, whichever implementation drives it. */
interface Member {
  readonly name: string;
  readonly inboxId: string;
  keyPackage(): Promise<string>;
  found(): Promise<void>;
  join(welcomeB64: string): Promise<void>;
  add(keyPackageB64: string): Promise<Commit>;
  remove(inboxId: string): Promise<Commit>;
  update(): Promise<Commit>;
  send(payload: InnerPayload): Promise<string>;
  receive(messageB64: string): Promise<Received>;
  mailbox(): Promise<BlindMailboxCreds>;
  /** Inbox ids of the occupied leaves in leaf order. */
  memberIds(): Promise<string[]>;
}

class OurMember implements Member {
  private readonly client: CryptoClient;
  private groupId = '';

  constructor(
    module: CryptoCoreModule,
    readonly name: string,
  ) {
    this.client = CryptoClient.create(module, name);
  }

  get inboxId(): string {
    return this.client.profile().inbox_id;
  }

  async keyPackage(): Promise<string> {
    return this.client.generateKeyPackages(1)[0];
  }

  async found(): Promise<void> {
    this.groupId = this.client.createGroup('Team', '', false, '#22d3ee').group_id;
  }

  async join(welcomeB64: string): Promise<void> {
    this.groupId = this.client.joinFromWelcome(welcomeB64).group_id;
  }

  // Our commits count once the delivery service took them; here it takes each at once.
  async add(keyPackageB64: string): Promise<Commit> {
    const result = this.client.addMember(this.groupId, keyPackageB64);
    const metadata = this.client.confirmCommit(this.groupId).metadata_ciphertext_b64;
    return { commitB64: result.commit_b64, welcomeB64: result.welcome_b64, followUps: metadata ? [metadata] : [] };
  }

  async remove(inboxId: string): Promise<Commit> {
    const commitB64 = this.client.removeMember(this.groupId, inboxId).commit_b64;
    this.client.confirmCommit(this.groupId);
    return { commitB64, followUps: [] };
  }

  async update(): Promise<Commit> {
    const commitB64 = this.client.rotateKeys(this.groupId).commit_b64;
    this.client.confirmCommit(this.groupId);
    return { commitB64, followUps: [] };
  }

  async send(payload: InnerPayload): Promise<string> {
    return this.client.encryptPayload(this.groupId, payload).ciphertext_b64;
  }

  async receive(messageB64: string): Promise<Received> {
    const event = this.client.processIncoming(this.groupId, messageB64);
    switch (event.event) {
      case 'application':
        return {
          kind: 'application',
          payload: event.payload,
          sender: { inboxId: event.sender.inbox_id, bound: event.sender_identity_bound },
        };
      case 'epoch_changed':
        return { kind: 'commit', removedSelf: event.removed_self };
      case 'proposal_stored':
        return { kind: 'proposal' };
      default:
        throw new Error(`unexpected ${event.event}`);
    }
  }

  async mailbox(): Promise<BlindMailboxCreds> {
    return this.client.getGroup(this.groupId).mailbox;
  }

  async memberIds(): Promise<string[]> {
    return this.client.getGroup(this.groupId).members.map((m) => m.inbox_id);
  }
}

class TheirMember implements Member {
  constructor(private readonly peer: TsMlsMember) {}

  static async create(cs: CiphersuiteImpl, name: string, grease = false): Promise<TheirMember> {
    return new TheirMember(await TsMlsMember.create(cs, name, leafCapabilities(grease ? GREASE : [])));
  }

  get name(): string {
    return this.peer.identity.display_name;
  }

  get inboxId(): string {
    return this.peer.inboxId;
  }

  keyPackage(): Promise<string> {
    return this.peer.keyPackageB64();
  }

  found(): Promise<void> {
    return this.peer.createGroup();
  }

  join(welcomeB64: string): Promise<void> {
    return this.peer.join(welcomeB64);
  }

  async add(keyPackageB64: string): Promise<Commit> {
    return { ...(await this.peer.add(keyPackageB64)), followUps: [] };
  }

  async remove(inboxId: string): Promise<Commit> {
    return { ...(await this.peer.remove(inboxId)), followUps: [] };
  }

  async update(): Promise<Commit> {
    return { ...(await this.peer.update()), followUps: [] };
  }

  send(payload: InnerPayload): Promise<string> {
    return this.peer.encrypt(payload);
  }

  receive(messageB64: string): Promise<Received> {
    return this.peer.process(messageB64);
  }

  mailbox(): Promise<BlindMailboxCreds> {
    return this.peer.mailbox();
  }

  async memberIds(): Promise<string[]> {
    return this.peer.members().flatMap((m) => (m ? [m.inbox_id] : []));
  }
}

let serial = 0;
function textFrom(member: Member): InnerPayload {
  serial += 1;
  return { type: 'text', id: `msg-${serial}`, text: `Grüße von ${member.name} (${serial})`, timestamp_ms: 1_700_000_000_000 + serial };
}

/** Every member derives the same mailbox of the same epoch and sees the same members in the same order. */
async function expectAgreement(members: Member[], epoch: number): Promise<void> {
  const mailboxes = await Promise.all(members.map((m) => m.mailbox()));
  const rosters = await Promise.all(members.map((m) => m.memberIds()));
  for (const [i, member] of members.entries()) {
    expect(mailboxes[i], `${member.name}'s mailbox`).toEqual(mailboxes[0]);
    expect(rosters[i], `${member.name}'s members`).toEqual(rosters[0]);
  }
  expect(mailboxes[0].epoch).toBe(epoch);
  expect(mailboxes[0].mailbox_id).toMatch(/^[0-9a-f]{64}$/);
  expect(mailboxes[0].auth_token).toMatch(/^[0-9a-f]{64}$/);
  expect(mailboxes[0].auth_token).not.toBe(mailboxes[0].mailbox_id);
}

/** Each member posts one text; every other member decrypts it, and ours name the sender as bound. */
async function expectEveryoneHears(members: Member[]): Promise<void> {
  for (const sender of members) {
    const payload = textFrom(sender);
    const ciphertext = await sender.send(payload);
    for (const receiver of members.filter((m) => m !== sender)) {
      const received = await receiver.receive(ciphertext);
      expect(received, `${receiver.name} reading ${sender.name}`).toMatchObject({ kind: 'application', payload });
      if (received.kind === 'application' && received.sender) {
        expect(received.sender).toEqual({ inboxId: sender.inboxId, bound: true });
      }
    }
  }
}

/** Hands a commit and its follow-ups to the other members and the welcome to the newcomer. */
async function deliver(commit: Commit, others: Member[], newcomer?: Member): Promise<Received[]> {
  const results: Received[] = [];
  for (const member of others) results.push(await member.receive(commit.commitB64));
  if (newcomer) {
    expect(commit.welcomeB64, 'a welcome for the newcomer').toBeDefined();
    await newcomer.join(commit.welcomeB64 ?? '');
  }
  const inNewEpoch = [...others, ...(newcomer ? [newcomer] : [])];
  for (const message of commit.followUps) {
    for (const member of inNewEpoch) expect((await member.receive(message)).kind).toBe('application');
  }
  return results;
}

describe.skipIf(!core)(`groups shared with ts-mls${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  let cs: CiphersuiteImpl;
  beforeAll(async () => {
    cs = await loadSuite();
  });
  const ours = (name: string): Member => new OurMember(core as CryptoCoreModule, name);

  it.each([
    { founder: 'ours', joiner: 'ts-mls', grease: false },
    { founder: 'ts-mls', joiner: 'ours', grease: false },
    { founder: 'ours', joiner: 'ts-mls', grease: true },
    { founder: 'ts-mls', joiner: 'ours', grease: true },
  ] as const)('$joiner joins a group founded by $founder (GREASE in the ts-mls leaf: $grease)', async ({ founder, joiner, grease }) => {
    const make = (kind: 'ours' | 'ts-mls', name: string) =>
      kind === 'ours' ? Promise.resolve(ours(name)) : TheirMember.create(cs, name, grease);
    const a = await make(founder, 'Alice');
    const b = await make(joiner, 'Bob');
    await a.found();
    await expectAgreement([a], 0);

    await deliver(await a.add(await b.keyPackage()), [], b);
    await expectAgreement([a, b], 1);
    expect(await b.memberIds()).toEqual([a.inboxId, b.inboxId]);
    await expectEveryoneHears([a, b]);
  });

  it('our group metadata reaches a ts-mls joiner as the padded JSON payload', async () => {
    const alice = ours('Alice');
    const bob = await TheirMember.create(cs, 'Bob');
    await alice.found();
    const commit = await alice.add(await bob.keyPackage());
    await bob.join(commit.welcomeB64 ?? '');
    expect(await bob.receive(commit.followUps[0])).toMatchObject({
      kind: 'application',
      payload: { type: 'group_metadata', name: 'Team', description: '', is_direct: false, avatar_color: '#22d3ee' },
    });
  });

  it('commits by either side are processed by the other, and every epoch keeps one mailbox', async () => {
    const o1 = ours('Ole');
    const o2 = ours('Olga');
    const t1 = await TheirMember.create(cs, 'Tara');
    const t2 = await TheirMember.create(cs, 'Till');
    const members = [o1];
    await o1.found();

    type Step = { by: Member; add: Member } | { by: Member; remove: Member } | { by: Member; update: true };
    const o3 = ours('Oskar');
    const steps: [string, Step][] = [
      ['ours adds ts-mls', { by: o1, add: t1 }],
      ['ts-mls adds ours', { by: t1, add: o2 }],
      ['ours adds a second ts-mls member', { by: o2, add: t2 }],
      ['ts-mls updates its leaf', { by: t1, update: true }],
      ['ours rotates its keys', { by: o2, update: true }],
      ['ts-mls removes ours', { by: t2, remove: o1 }],
      // Leaves [_, t1, o2, t2]: o2's path leaves out the parent whose other side is blank.
      ['ours removes ts-mls', { by: o2, remove: t2 }],
      ['ts-mls adds ours into the blank leaf', { by: t1, add: o3 }],
      ['ts-mls updates beside blanks', { by: t1, update: true }],
    ];
    let epoch = 0;
    for (const [label, step] of steps) {
      const others = members.filter((m) => m !== step.by);
      if ('add' in step) {
        await deliver(await step.by.add(await step.add.keyPackage()), others, step.add);
        members.push(step.add);
      } else if ('remove' in step) {
        const results = await deliver(await step.by.remove(step.remove.inboxId), others);
        const removed = others.indexOf(step.remove);
        expect(results[removed], `${label}: the removed member learns it`).toEqual({ kind: 'commit', removedSelf: true });
        members.splice(members.indexOf(step.remove), 1);
      } else {
        const results = await deliver(await step.by.update(), others);
        expect(results, label).toEqual(others.map(() => ({ kind: 'commit', removedSelf: false })));
      }
      epoch += 1;
      await expectAgreement(members, epoch);
      await expectEveryoneHears(members);
    }
    expect(await o2.memberIds()).toEqual([o3.inboxId, t1.inboxId, o2.inboxId]);
  });

  it('a ts-mls proposal waits in our queue until a ts-mls commit takes it in by reference', async () => {
    const owner = ours('Olaf');
    const proposer = await TsMlsMember.create(cs, 'Tina');
    const [tina, theo] = [new TheirMember(proposer), await TheirMember.create(cs, 'Theo')];
    await owner.found();
    await deliver(await owner.add(await tina.keyPackage()), [], tina);
    await deliver(await owner.add(await theo.keyPackage()), [tina], theo);

    const proposal = await proposer.proposeRemove(theo.inboxId);
    expect(await owner.receive(proposal)).toEqual({ kind: 'proposal' });
    expect(await theo.receive(proposal)).toEqual({ kind: 'proposal' });
    await expectAgreement([owner, tina, theo], 2);

    const commit = await tina.update();
    expect(await owner.receive(commit.commitB64)).toEqual({ kind: 'commit', removedSelf: false });
    expect(await theo.receive(commit.commitB64)).toEqual({ kind: 'commit', removedSelf: true });
    await expectAgreement([owner, tina], 3);
    expect(await owner.memberIds()).toEqual([owner.inboxId, tina.inboxId]);
    await expectEveryoneHears([owner, tina]);
  });

  it('a ts-mls commit that removes a member and adds another into the freed leaf is read as the newcomer', async () => {
    const owner = ours('Olaf');
    const proposer = await TsMlsMember.create(cs, 'Tina');
    const [tina, theo, dora] = [new TheirMember(proposer), await TheirMember.create(cs, 'Theo'), ours('Dora')];
    await owner.found();
    await deliver(await owner.add(await tina.keyPackage()), [], tina);
    await deliver(await owner.add(await theo.keyPackage()), [tina], theo);
    await expectEveryoneHears([owner, tina, theo]);

    const proposal = await proposer.proposeRemove(theo.inboxId);
    expect(await owner.receive(proposal)).toEqual({ kind: 'proposal' });
    const replacing = await tina.add(await dora.keyPackage());
    expect(await deliver(replacing, [owner], dora)).toEqual([{ kind: 'commit', removedSelf: false }]);
    await expectAgreement([owner, tina, dora], 3);
    expect(await owner.memberIds()).toEqual([owner.inboxId, tina.inboxId, dora.inboxId]);
    await expectEveryoneHears([owner, tina, dora]);
  });

  // RFC 9420 12.4.2: commit_secret is the path secret derived one step past the last node of the
  // filtered direct path. When the root is not on that path (one half of the tree is blank),
  // ts-mls 1.6.4 still derives a path secret for the blank root and takes the commit secret one
  // step further, so the two sides end up with different epoch secrets. Both sides refuse the
  // other's commit on its confirmation tag instead of forking the group silently.
  it.each([
    { committer: 'ours', receiver: 'ts-mls', refusal: /Could not verify confirmation tag/ },
    { committer: 'ts-mls', receiver: 'ours', refusal: /^MLS protocol error: process_message: .*confirmation tag/ },
  ])('a commit by $committer whose path leaves out the root is refused by $receiver', async ({ committer, refusal }) => {
    const left = [await TheirMember.create(cs, 'Lea'), await TheirMember.create(cs, 'Lars')];
    const oursMember = ours('Olli');
    const theirs = await TheirMember.create(cs, 'Tom');
    const [k, r] = committer === 'ours' ? [oursMember, theirs] : [theirs, oursMember];
    await left[0].found();
    const members: Member[] = [left[0]];
    for (const m of [left[1], k, r]) {
      await deliver(
        await left[0].add(await m.keyPackage()),
        members.filter((x) => x !== left[0]),
        m,
      );
      members.push(m);
    }
    // Leaves [lea, lars, k, r]: removing lars keeps the root on k's path, removing lea then drops it.
    await deliver(await k.remove(left[1].inboxId), [left[0], r]);
    await expectAgreement([k, r], 4);
    const commit = await k.remove(left[0].inboxId);
    expect(await left[0].receive(commit.commitB64)).toEqual({ kind: 'commit', removedSelf: true });
    const refused = await r.receive(commit.commitB64).then(
      () => 'accepted',
      (error: unknown) => rawErrorText(error),
    );
    expect(refused).toMatch(refusal);
  });
});
