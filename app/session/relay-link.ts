import type { RelayEndpoint } from '../../relay/endpoint';
import { isRefusal, type RelayClient } from '../../relay/rest-client';
import { LiveChannel, type LiveEvent } from '../../relay/live-channel';
import type { Timers } from '../../relay/timers';
import type { RelayEnvelope } from '../../relay/types';
import type { CryptoClient } from '../crypto/client';
import { directPartner, mergeContacts, provesItsId, UNVERIFIED_LABEL } from '../messaging/contacts';
import { handleMailboxEnvelope, handleWelcome, syncAll } from '../messaging/incoming';
import { publishKeyPackages } from '../messaging/key-packages';
import type { Messenger } from '../messaging/messenger';
import { drainOutbox } from '../messaging/outbox';
import { isOwnDevice, ownInboxIds, type OwnIdentity } from '../messaging/own-device';
import { plainGroup } from '../messaging/plain-text';
import type { Store } from '../state/store';
import type { AppState } from '../state/app-state';
import type { ClientProfile, GroupMemberInfo, GroupSummary, LinkedDevice } from '../state/records';

export const KEY_PACKAGE_LOW_WATER = 10;
export const KEY_PACKAGE_TARGET = 20;

/** The open session's tie to the relay: the live channel, its subscriptions, the group list and the key packages. */
export class RelayLink {
  constructor(
    private readonly state: Store<AppState>,
    private readonly deps: { relay: RelayClient; endpoint: RelayEndpoint; timers: Timers },
    private readonly messenger: Messenger,
    /** Saves the open session's vault. */
    private readonly saveVault: () => void,
    /** Sends what else waits for the relay (the host's guest-chat replies). */
    private readonly sendOtherWaiting: () => Promise<void> = () => Promise.resolve(),
  ) {}

  async connectRelay(client: CryptoClient): Promise<void> {
    const { profile } = this.state.get();
    if (!profile) return;
    this.state.get().liveChannel?.close();
    const channel: LiveChannel = new LiveChannel(
      (event) => this.onLiveEvent(event),
      (open) => {
        if (this.state.get().liveChannel !== channel) return;
        this.state.update({ connected: open });
        if (open) {
          this.messenger.resetFetchCursors();
          void this.syncAndSend();
        }
      },
      { url: () => this.deps.endpoint.liveChannelUrl(), timers: this.deps.timers },
    );
    this.state.update({ liveChannel: channel, connected: false });
    this.messenger.connectedAtMs = this.deps.timers.now();
    channel.subscribeWelcome(profile.inbox_id, profile.inbox_auth);
    this.refreshGroups();
    await this.ensureKeyPackages(client);
    if (this.state.get().client === client) await this.syncAndSend();
  }

  /**
   * A full sync, then what waits in the outbox: a commit that arrived while the relay was away is
   * taken first, so the waiting messages are encrypted for the epoch the others are in.
   */
  async syncAndSend(allowHistoryRequest = true): Promise<void> {
    await syncAll(this.messenger, allowHistoryRequest);
    await Promise.all([drainOutbox(this.messenger), this.sendOtherWaiting()]);
  }

  private onLiveEvent(event: LiveEvent): void {
    if (event.type === 'welcome') void handleWelcome(this.messenger, event.envelope as RelayEnvelope);
    else if (event.type === 'mailbox_message')
      void handleMailboxEnvelope(this.messenger, event.mailbox_id as string, event.envelope as RelayEnvelope);
  }

  /** Tops the relay up to 20 one-time key packages plus a last-resort one when fewer than 10 remain. */
  async ensureKeyPackages(client = this.state.get().client): Promise<void> {
    const profile = this.state.get().profile;
    if (!client || !profile) return;
    try {
      const remaining = await this.deps.relay.countKeyPackages(profile.inbox_id, profile.inbox_auth);
      if (this.state.get().client !== client) return;
      this.state.update({ inboxRefused: false });
      if (remaining >= KEY_PACKAGE_LOW_WATER) {
        this.state.update({ keyPackageCount: remaining });
        return;
      }
      const stored = await publishKeyPackages(this.deps.relay, client, KEY_PACKAGE_TARGET - remaining);
      if (this.state.get().client !== client) return;
      this.state.update({ keyPackageCount: stored });
      this.saveVault();
    } catch (error) {
      // Upkeep is silent; the next connect or welcome tries again. A refused own inbox is the
      // exception: nobody can reach the user through it, so the session says so.
      if (isRefusal(error) && this.state.get().client === client) this.state.update({ inboxRefused: true });
    }
  }

  refreshGroups(): GroupSummary[] {
    const { client, profile, linkedDevices } = this.state.get();
    if (!client || !profile) return [];
    // The core hears of the linked devices before it lists: only a chat of the user's own devices is the notes chat.
    const groups = client.setOwnDevices(linkedDevices).map((group) => asShown(plainGroup(group), { profile, linkedDevices }));
    this.takeGroups(groups);
    return groups;
  }

  /**
   * Takes the summary of one group as a message to it reported it. Most messages change nothing
   * in it, and then the list stays the same object, so nothing that shows it redraws; a group
   * not listed yet, or with another mailbox, takes the whole list afresh.
   */
  takeGroup(summary: GroupSummary): void {
    const { profile, linkedDevices, groups } = this.state.get();
    if (!profile) return;
    const group = asShown(plainGroup(summary), { profile, linkedDevices });
    const index = groups.findIndex((g) => g.group_id === group.group_id);
    const current = groups[index];
    if (!current || current.mailbox.mailbox_id !== group.mailbox.mailbox_id) {
      this.refreshGroups();
      return;
    }
    if (sameData(current, group)) return;
    this.takeGroups(groups.map((g, i) => (i === index ? group : g)));
  }

  private takeGroups(groups: GroupSummary[]): void {
    const now = this.deps.timers.now();
    this.state.update((s) => {
      const linkedDevices = fillDeviceFingerprints(s.linkedDevices, groups);
      return { groups, linkedDevices, contacts: mergeContacts(s.contacts, groups, linkedDevices, now) };
    });
    this.subscribeAllMailboxes();
  }

  subscribeAllMailboxes(): void {
    const { groups, activeInvites, liveChannel } = this.state.get();
    const mailboxMap: Record<string, string> = {};
    for (const group of groups) {
      mailboxMap[group.mailbox.mailbox_id] = group.group_id;
      liveChannel?.subscribeMailbox(group.mailbox.mailbox_id, group.mailbox.auth_token);
    }
    const inviteMailboxMap: AppState['inviteMailboxMap'] = {};
    for (const invite of activeInvites) {
      if (invite.remaining_uses <= 0) continue;
      inviteMailboxMap[invite.ticket.mailbox_id] = invite;
      liveChannel?.subscribeMailbox(invite.ticket.mailbox_id, invite.ticket.mailbox_auth);
    }
    this.state.update({ mailboxMap, inviteMailboxMap });
  }
}

/** Linked devices without a fingerprint take the first one a group member of theirs shows. */
function fillDeviceFingerprints(devices: LinkedDevice[], groups: GroupSummary[]): LinkedDevice[] {
  let changed = false;
  const filled = devices.map((device) => {
    if (device.safety_fingerprint) return device;
    for (const group of groups) {
      const member = group.members.find(
        (m) => m.inbox_id === device.inbox_id && m.identity_bound && !m.identity_conflict && m.safety_fingerprint,
      );
      if (member?.safety_fingerprint) {
        changed = true;
        return { ...device, safety_fingerprint: member.safety_fingerprint };
      }
    }
    return device;
  });
  return changed ? filled : devices;
}

/**
 * A group as the screens show it. The notes flag stands only while every member is the user's
 * own device (the core checks the same; a chat that says otherwise is somebody else's). A direct
 * chat is named after its partner (any member that is not the user, else not named like the
 * user), and a partner whose key does not prove its id is marked so, never passing for a contact.
 */
function asShown(group: GroupSummary, own: OwnIdentity & { profile: ClientProfile }): GroupSummary {
  let shown = group;
  if (group.is_saved_notes && !group.members.every((m) => m.is_self || isOwnMember(own, m))) shown = { ...shown, is_saved_notes: false };
  if (!shown.is_direct || shown.is_saved_notes) return shown;
  const ids = ownInboxIds(own);
  const partner = directPartner(shown, ids) ?? shown.members.find((m) => !m.is_self && m.display_name !== own.profile.display_name);
  if (!partner || partner.display_name === '') return shown;
  const name = provesItsId(partner) ? partner.display_name : `${partner.display_name} (${UNVERIFIED_LABEL})`;
  return name !== shown.name ? { ...shown, name } : shown;
}

function isOwnMember(own: OwnIdentity, member: GroupMemberInfo): boolean {
  return isOwnDevice(own, {
    inboxId: member.inbox_id,
    fingerprint: member.safety_fingerprint,
    identityBound: member.identity_bound,
    identityConflict: member.identity_conflict,
  });
}

/** Equal plain data (what the crypto core's records are): the same values, arrays and fields. */
function sameData(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => key in b && sameData((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}
