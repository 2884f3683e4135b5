import type { CryptoCoreModule } from '../../app/crypto/crypto-core';
import type { BlindMailboxCreds, IncomingGroupEvent, InnerPayload } from '../../app/crypto/records';
import { encryptFile } from '../../crypto-core/js/file';
import type { VezClientHandle } from '../../crypto-core/js/client';
import { RelayClient } from '../../relay/rest-client';
import type { MailboxPostResult } from '../../relay/types';

/**
 * A group member whose payloads are JSON texts written by hand: numbers beyond what JavaScript
 * can hold, fields no honest client fills like that. It founds a group with one invitee on a real
 * relay and talks to it only through the relay, so the invitee's session receives everything the
 * way it receives any message.
 */
export class HostilePeer {
  private readonly relay: RelayClient;
  private lastSeq = 0;

  private constructor(
    private readonly core: CryptoCoreModule,
    private readonly handle: VezClientHandle,
    relayUrl: string,
    readonly groupId: string,
    private mailbox: BlindMailboxCreds,
  ) {
    this.relay = new RelayClient(() => relayUrl);
  }

  /** Founds a group named `groupName`, adds the invitee by one of its published key packages and posts the welcome. */
  static async invite(core: CryptoCoreModule, relayUrl: string, name: string, inviteeInboxId: string, groupName = 'Projekt') {
    const handle = new core.VezClient(name);
    const group = JSON.parse(handle.createGroupJson(groupName, '', false, '#22d3ee')) as { group_id: string };
    const relay = new RelayClient(() => relayUrl);
    const keyPackage = await relay.claimKeyPackage(inviteeInboxId);
    // Nobody else is in the group yet: the commit counts at once.
    const added = JSON.parse(handle.addMemberJson(group.group_id, keyPackage)) as { welcome_b64: string };
    const confirmed = JSON.parse(handle.confirmCommitJson(group.group_id, Date.now())) as {
      metadata_ciphertext_b64: string;
      new_mailbox: BlindMailboxCreds;
    };
    await relay.postWelcome(inviteeInboxId, added.welcome_b64);
    const peer = new HostilePeer(core, handle, relayUrl, group.group_id, confirmed.new_mailbox);
    await peer.post(confirmed.metadata_ciphertext_b64);
    return peer;
  }

  get inboxId(): string {
    return (JSON.parse(this.handle.getProfileJson()) as { inbox_id: string }).inbox_id;
  }

  /** Encrypts the payload text exactly as written and posts it to the group's mailbox; returns the relay's answer. */
  async say(payloadJson: string): Promise<MailboxPostResult> {
    const out = JSON.parse(this.handle.encryptPayloadJson(this.groupId, payloadJson)) as { ciphertext_b64: string };
    return this.post(out.ciphertext_b64);
  }

  /** Encrypts and uploads a file; returns the `file` payload fields that let members fetch it. */
  async upload(bytes: Uint8Array) {
    const sealed = encryptFile(this.core, bytes);
    const blobId = await this.relay.uploadBlob(sealed.ciphertext, {
      kind: 'mailbox',
      mailboxId: this.mailbox.mailbox_id,
      mailboxAuth: this.mailbox.auth_token,
    });
    return { blob_id: blobId, key_b64: sealed.key_b64, nonce_b64: sealed.nonce_b64, sha256_hex: sealed.sha256_hex, size: bytes.length };
  }

  /** The payloads the other members posted since the last read, in order (its own come back as echoes and are left out). */
  async read(): Promise<InnerPayload[]> {
    const payloads: InnerPayload[] = [];
    for (const envelope of await this.relay.fetchMailbox(this.mailbox.mailbox_id, this.mailbox.auth_token, this.lastSeq)) {
      this.lastSeq = Math.max(this.lastSeq, envelope.seq);
      const event = JSON.parse(this.handle.processIncomingJson(this.groupId, envelope.ciphertext)) as IncomingGroupEvent;
      if (event.event === 'application') payloads.push(event.payload);
    }
    return payloads;
  }

  release(): void {
    this.handle.free();
  }

  private post(ciphertext: string): Promise<MailboxPostResult> {
    return this.relay.sendToMailbox(this.mailbox.mailbox_id, this.mailbox.auth_token, ciphertext);
  }
}
