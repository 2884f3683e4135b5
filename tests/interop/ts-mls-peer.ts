/**
 * A group member driven by ts-mls, an independent RFC 9420 implementation, set up the way our groups
 * are: suite 0x0003, basic credentials holding the compact identity JSON, every handshake and
 * application message a PrivateMessage, the ratchet tree inside the welcome, payloads bucket-padded
 * JSON, and the blind mailbox taken from the exporter.
 */
import { createHash } from 'node:crypto';

import {
  type Capabilities,
  type CiphersuiteImpl,
  type ClientState,
  type KeyPackage,
  type MLSMessage,
  type PrivateKeyPackage,
  createApplicationMessage,
  createCommit,
  createGroup,
  createProposal,
  decodeMlsMessage,
  defaultLifetime,
  emptyPskIndex,
  encodeMlsMessage,
  generateKeyPackageWithKey,
  getCiphersuiteFromName,
  getCiphersuiteImpl,
  joinGroup,
  mlsExporter,
  processPrivateMessage,
} from 'ts-mls';
import { decodeKeyPackage, encodeKeyPackage, makeKeyPackageRef } from 'ts-mls/keyPackage.js';

import type { BlindMailboxCreds, MemberIdentity } from '../../crypto-core/js/client';

export const SUITE_NAME = 'MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519';

export function loadSuite(): Promise<CiphersuiteImpl> {
  return getCiphersuiteImpl(getCiphersuiteFromName(SUITE_NAME));
}

/** The capabilities our own leaves announce; `extra` adds values a peer may send (GREASE, RFC 9420 13.5). */
export function leafCapabilities(extra: number[] = []): Capabilities {
  return {
    versions: ['mls10'],
    ciphersuites: [
      'MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519',
      'MLS_128_DHKEMP256_AES128GCM_SHA256_P256',
      SUITE_NAME,
      ...extra.map(String),
    ] as Capabilities['ciphersuites'],
    extensions: extra,
    proposals: extra,
    credentials: ['basic', ...extra.map(String)] as Capabilities['credentials'],
  };
}

const BUCKETS = [512, 1024, 2048, 4096, 8192, 16384, 32768, 65536];

/** The plaintext, 0x80, then zeros up to the smallest bucket strictly larger than the plaintext. */
export function padToBucket(plain: Uint8Array): Uint8Array {
  const size = BUCKETS.find((b) => b > plain.length) ?? (Math.floor(plain.length / 65536) + 1) * 65536;
  const padded = new Uint8Array(size);
  padded.set(plain);
  padded[plain.length] = 0x80;
  return padded;
}

export function unpadFromBucket(padded: Uint8Array): Uint8Array {
  let end = padded.length;
  while (end > 0 && padded[end - 1] === 0) end--;
  if (end === 0 || padded[end - 1] !== 0x80) throw new Error('Invalid padding');
  return padded.subarray(0, end - 1);
}

export function inboxIdOf(signaturePublicKey: Uint8Array): string {
  return createHash('sha256').update('vez-inbox-id-v2').update(signaturePublicKey).digest('hex').slice(0, 40);
}

const b64 = (bytes: Uint8Array): string => Buffer.from(bytes).toString('base64');
const unb64 = (text: string): Uint8Array => new Uint8Array(Buffer.from(text, 'base64'));
const encodeMessage = (message: MLSMessage): string => b64(encodeMlsMessage(message));

function decodeMessage(messageB64: string): MLSMessage {
  const bytes = unb64(messageB64);
  const decoded = decodeMlsMessage(bytes, 0);
  if (!decoded || decoded[1] !== bytes.length) throw new Error('not one whole MLS message');
  return decoded[0];
}

/** What processing one message gave: a payload (unpadded JSON) or a merged commit. */
export type TsMlsReceived = { kind: 'application'; payload: unknown } | { kind: 'proposal' } | { kind: 'commit'; removedSelf: boolean };

export interface TsMlsCommit {
  commitB64: string;
  welcomeB64?: string;
}

export class TsMlsMember {
  /** Private halves of the key packages handed out, by their wire form. */
  private readonly pending = new Map<string, { publicPackage: KeyPackage; privatePackage: PrivateKeyPackage }>();
  private group: ClientState | null = null;

  private constructor(
    private readonly cs: CiphersuiteImpl,
    readonly identity: MemberIdentity,
    private readonly signer: { signKey: Uint8Array; publicKey: Uint8Array },
    private readonly capabilities: Capabilities,
  ) {}

  static async create(cs: CiphersuiteImpl, displayName: string, capabilities = leafCapabilities()): Promise<TsMlsMember> {
    const signer = await cs.signature.keygen();
    const identity: MemberIdentity = {
      inbox_id: inboxIdOf(signer.publicKey),
      display_name: displayName,
      device_id: createHash('sha256').update(signer.publicKey).digest('hex').slice(0, 16),
    };
    return new TsMlsMember(cs, identity, signer, capabilities);
  }

  /** A member whose credential wears someone else's identity record under a key of its own. */
  static async impersonating(cs: CiphersuiteImpl, identity: MemberIdentity): Promise<TsMlsMember> {
    return new TsMlsMember(cs, identity, await cs.signature.keygen(), leafCapabilities());
  }

  get inboxId(): string {
    return this.identity.inbox_id;
  }

  /** Another handle on the same identity and group state (ts-mls states are immutable values). */
  fork(): TsMlsMember {
    const copy = new TsMlsMember(this.cs, this.identity, this.signer, this.capabilities);
    copy.group = this.group;
    return copy;
  }

  private get state(): ClientState {
    if (!this.group) throw new Error(`${this.identity.display_name} is in no group`);
    return this.group;
  }

  private async newKeyPackage(): Promise<{ publicPackage: KeyPackage; privatePackage: PrivateKeyPackage }> {
    const credential = { credentialType: 'basic' as const, identity: new TextEncoder().encode(JSON.stringify(this.identity)) };
    return generateKeyPackageWithKey(credential, this.capabilities, defaultLifetime, [], this.signer, this.cs);
  }

  /** A one-time key package in our wire form: the bare KeyPackage encoding, base64. */
  async keyPackageB64(): Promise<string> {
    const kp = await this.newKeyPackage();
    const wire = b64(encodeKeyPackage(kp.publicPackage));
    this.pending.set(wire, kp);
    return wire;
  }

  async createGroup(): Promise<void> {
    const kp = await this.newKeyPackage();
    const groupId = this.cs.rng.randomBytes(32);
    this.group = await createGroup(groupId, kp.publicPackage, kp.privatePackage, [], this.cs);
  }

  /** Joins from a welcome addressed to one of this member's key packages; the tree comes from the welcome. */
  async join(welcomeB64: string): Promise<void> {
    const message = decodeMessage(welcomeB64);
    if (message.wireformat !== 'mls_welcome') throw new Error(`expected a welcome, got ${message.wireformat}`);
    const addressed = message.welcome.secrets.map((s) => Buffer.from(s.newMember).toString('hex'));
    for (const [wire, kp] of this.pending) {
      const ref = Buffer.from(await makeKeyPackageRef(kp.publicPackage, this.cs.hash)).toString('hex');
      if (!addressed.includes(ref)) continue;
      this.group = await joinGroup(message.welcome, kp.publicPackage, kp.privatePackage, emptyPskIndex, this.cs);
      this.pending.delete(wire);
      return;
    }
    throw new Error('the welcome is addressed to no key package of this member');
  }

  private async commit(proposals: Parameters<typeof createCommit>[1]): Promise<TsMlsCommit> {
    const result = await createCommit({ state: this.state, cipherSuite: this.cs }, { ratchetTreeExtension: true, ...proposals });
    this.group = result.newState;
    return {
      commitB64: encodeMessage(result.commit),
      ...(result.welcome && { welcomeB64: encodeMessage({ version: 'mls10', wireformat: 'mls_welcome', welcome: result.welcome }) }),
    };
  }

  async add(keyPackageB64: string): Promise<TsMlsCommit> {
    const decoded = decodeKeyPackage(unb64(keyPackageB64), 0);
    if (!decoded) throw new Error('not a key package');
    return this.commit({ extraProposals: [{ proposalType: 'add', add: { keyPackage: decoded[0] } }] });
  }

  private leafOf(inboxId: string): number {
    const leafIndex = this.members().findIndex((m) => m?.inbox_id === inboxId);
    if (leafIndex < 0) throw new Error(`member ${inboxId} not in group`);
    return leafIndex;
  }

  async remove(inboxId: string): Promise<TsMlsCommit> {
    return this.commit({ extraProposals: [{ proposalType: 'remove', remove: { removed: this.leafOf(inboxId) } }] });
  }

  /** A standalone remove proposal; the next commit of any member takes it in by reference. */
  async proposeRemove(inboxId: string): Promise<string> {
    const proposal = { proposalType: 'remove' as const, remove: { removed: this.leafOf(inboxId) } };
    const result = await createProposal(this.state, false, proposal, this.cs);
    this.group = result.newState;
    return encodeMessage(result.message);
  }

  /** A commit without proposals: its update path gives the own leaf fresh keys. */
  update(): Promise<TsMlsCommit> {
    return this.commit({});
  }

  async encrypt(payload: unknown): Promise<string> {
    const padded = padToBucket(new TextEncoder().encode(JSON.stringify(payload)));
    const result = await createApplicationMessage(this.state, padded, this.cs);
    this.group = result.newState;
    return encodeMessage({ version: 'mls10', wireformat: 'mls_private_message', privateMessage: result.privateMessage });
  }

  async process(messageB64: string): Promise<TsMlsReceived> {
    const message = decodeMessage(messageB64);
    if (message.wireformat !== 'mls_private_message') throw new Error(`expected a PrivateMessage, got ${message.wireformat}`);
    const epoch = this.state.groupContext.epoch;
    const result = await processPrivateMessage(this.state, message.privateMessage, emptyPskIndex, this.cs);
    this.group = result.newState;
    if (result.kind === 'applicationMessage') {
      return { kind: 'application', payload: JSON.parse(new TextDecoder().decode(unpadFromBucket(result.message))) };
    }
    const removedSelf = result.newState.groupActiveState.kind === 'removedFromGroup';
    if (!removedSelf && result.newState.groupContext.epoch === epoch) return { kind: 'proposal' };
    return { kind: 'commit', removedSelf };
  }

  get groupIdHex(): string {
    return Buffer.from(this.state.groupContext.groupId).toString('hex');
  }

  get epoch(): number {
    return Number(this.state.groupContext.epoch);
  }

  /** The identities of the leaves by leaf index; blank leaves are undefined. */
  members(): (MemberIdentity | undefined)[] {
    return this.state.ratchetTree
      .filter((_, nodeIndex) => nodeIndex % 2 === 0)
      .map((node) => {
        if (node?.nodeType !== 'leaf' || node.leaf.credential.credentialType !== 'basic') return undefined;
        return JSON.parse(new TextDecoder().decode(node.leaf.credential.identity)) as MemberIdentity;
      });
  }

  /** The blind mailbox of the current epoch, from the exporter with the epoch as 8-byte context. */
  async mailbox(): Promise<BlindMailboxCreds> {
    const context = new Uint8Array(8);
    new DataView(context.buffer).setBigUint64(0, this.state.groupContext.epoch);
    const exported = (label: string) => mlsExporter(this.state.keySchedule.exporterSecret, label, context, 32, this.cs);
    return {
      mailbox_id: Buffer.from(await exported('vez-blind-mailbox-id-v1')).toString('hex'),
      auth_token: Buffer.from(await exported('vez-blind-mailbox-auth-v1')).toString('hex'),
      epoch: this.epoch,
    };
  }
}
