import { coreErrorText, generateInviteTicket, openInvitePayload, sealInvitePayload } from '../../crypto-core/js';
import type { RelayEnvelope } from '../../relay/types';
import { systemEntry } from '../messaging/chat-entries';
import { shortId } from '../messaging/ids';
import type { ActiveInvite, InviteTicket, JoinRequest } from '../state/records';
import { HANDLED_WELCOMES_KEPT } from '../state/vault-content';
import type { GroupsHost } from './host';
import { addMemberSequence } from './membership';
import { plainText } from '../messaging/plain-text';

/** What a requester seals into the invite mailbox. */
interface JoinRequestPayload {
  inbox_id: string;
  display_name: string;
  key_package: string;
}

/** The link carries the whole ticket in its fragment, so the key never reaches a server. */
export function inviteLink(origin: string, ticket: InviteTicket): string {
  return `${origin}/#join=${ticket.mailbox_id}.${ticket.mailbox_auth}.${ticket.sym_key_hex}`;
}

/** Invites of a group that still admit someone. */
export function openInvitesOf(invites: ActiveInvite[], groupId: string): ActiveInvite[] {
  return invites.filter((i) => i.group_id === groupId && i.remaining_uses > 0);
}

export async function createInviteLink(g: GroupsHost, groupId: string, requireApproval: boolean): Promise<void> {
  const m = g.messenger;
  const ticket = generateInviteTicket(g.invites);
  const invite: ActiveInvite = {
    group_id: groupId,
    ticket,
    remaining_uses: 1,
    require_approval: requireApproval,
    created_at_ms: m.now(),
  };
  m.state.update((s) => ({ activeInvites: [...s.activeInvites, invite] }));
  g.subscribeAllMailboxes();
  g.saveVault();
  if (!(await g.copyToClipboard(inviteLink(g.linkOrigin(), ticket), `invite-${groupId}`))) return;
  g.showToast(
    requireApproval
      ? 'Zire-Knowledge Einmal-Link kopiert (mit Admin-Freigabe, Schlüssel nur im #Fragment)'
      : 'Zire-Knowledge Einmal-Link kopiert (sofortiger Beitritt, Schlüssel nur im #Fragment)',
  );
}

export function revokeInviteLinks(g: GroupsHost, groupId: string): void {
  const m = g.messenger;
  const { liveChannel, activeInvites } = m.state.get();
  for (const invite of activeInvites) {
    if (invite.group_id === groupId) liveChannel?.unsubscribeMailbox(invite.ticket.mailbox_id);
  }
  m.state.update((s) => ({ activeInvites: s.activeInvites.filter((i) => i.group_id !== groupId) }));
  g.subscribeAllMailboxes();
  g.saveVault();
  g.showToast('Alle offenen Einladungslinks für diese Gruppe widerrufen');
}

/** Sends a fresh key package, sealed with the link's key, to the invite mailbox; the welcome follows. */
export async function requestJoinWithTicket(g: GroupsHost, ticket: InviteTicket): Promise<void> {
  const { client, profile } = g.messenger.state.get();
  if (!client || !profile) return;
  try {
    const [keyPackage] = client.generateKeyPackages(1);
    const request: JoinRequestPayload = { inbox_id: profile.inbox_id, display_name: profile.display_name, key_package: keyPackage! };
    await g.relay.sendToMailbox(ticket.mailbox_id, ticket.mailbox_auth, sealInvitePayload(g.invites, ticket.sym_key_hex, request));
    g.saveVault();
    g.showToast('Verschlüsselte Beitrittsanfrage gesendet – warte auf MLS-Welcome vom Gruppen-Admin!');
  } catch (error) {
    g.showToast(`Einladungslink ungültig oder abgelaufen: ${coreErrorText(error)}`);
  }
}

/**
 * A request arrived in an invite mailbox: it waits for approval, or is admitted at once. The key
 * package must belong to the inbox id the request names; otherwise the banner would show one
 * person while approving would add another.
 */
export async function handleInviteEnvelope(g: GroupsHost, mailboxId: string, invite: ActiveInvite, envelope: RelayEnvelope): Promise<void> {
  const m = g.messenger;
  try {
    const payload = openInvitePayload<JoinRequestPayload>(g.invites, invite.ticket.sym_key_hex, envelope.ciphertext);
    const info = g.clients.inspectKeyPackage(payload.key_package);
    if (info.inbox_id !== payload.inbox_id || !info.identity_bound) throw new Error('key package does not belong to the requesting inbox');
    const request: JoinRequest = {
      id: `join-${envelope.timestamp_ms}-${envelope.seq}`,
      group_id: invite.group_id,
      mailbox_id: mailboxId,
      inbox_id: payload.inbox_id,
      display_name: plainText(payload.display_name) || shortId(payload.inbox_id),
      key_package: payload.key_package,
      requested_at_ms: envelope.timestamp_ms,
    };
    // A request turned down stays so, however often the relay hands it out again.
    if (m.state.get().rejectedJoinRequests.includes(request.id)) return;
    if (invite.require_approval) {
      if (!m.state.get().joinRequests.some((r) => r.id === request.id)) {
        m.state.update((s) => ({ joinRequests: [...s.joinRequests, request] }));
        const s = m.state.get();
        if (s.soundEnabled && !s.mutedGroupIds.includes(invite.group_id)) g.platform.playMessageTone();
        g.showToast(`Beitrittsanfrage von ${request.display_name} eingegangen`);
      }
    } else {
      await approveJoinRequest(g, request);
    }
    g.saveVault();
  } catch (error) {
    g.platform.log('Invalid encrypted invite request:', error);
  }
}

/** The invite list after one admission through a mailbox: one use less, used-up invites dropped. */
export function consumeInviteUse(invites: ActiveInvite[], mailboxId: string): ActiveInvite[] {
  return invites
    .map((i) => (i.ticket.mailbox_id === mailboxId ? { ...i, remaining_uses: Math.max(0, i.remaining_uses - 1) } : i))
    .filter((i) => i.remaining_uses > 0);
}

export async function approveJoinRequest(g: GroupsHost, request: JoinRequest): Promise<void> {
  const m = g.messenger;
  try {
    const added = await addMemberSequence(g, request.group_id, request.key_package, request.inbox_id);
    m.state.update((s) => ({
      activeInvites: consumeInviteUse(s.activeInvites, request.mailbox_id),
      joinRequests: s.joinRequests.filter((r) => r.id !== request.id),
    }));
    if (!m.state.get().activeInvites.some((i) => i.ticket.mailbox_id === request.mailbox_id)) {
      m.state.get().liveChannel?.unsubscribeMailbox(request.mailbox_id);
    }
    g.refreshGroups();
    const epoch = added.group.epoch;
    const now = m.now();
    m.appendMessage(
      request.group_id,
      systemEntry(
        request.group_id,
        `sys-inv-add-${now}`,
        epoch,
        now,
        `${request.display_name} über Zire-Knowledge-Einladungslink aufgenommen → Epoche #${epoch} & neue blinde Mailbox aktiv.`,
      ),
    );
    g.saveVault();
    g.showToast(`${request.display_name} wurde verschlüsselt aufgenommen`);
  } catch (error) {
    g.showToast(`Aufnahme fehlgeschlagen: ${coreErrorText(error)}`);
  }
}

/** Drops the request locally: nothing is sent and the link keeps its use. */
export function rejectJoinRequest(g: GroupsHost, request: JoinRequest): void {
  g.messenger.state.update((s) => ({
    joinRequests: s.joinRequests.filter((r) => r.id !== request.id),
    rejectedJoinRequests: [...s.rejectedJoinRequests, request.id].slice(-HANDLED_WELCOMES_KEPT),
  }));
  g.saveVault();
}
