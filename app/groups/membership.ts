import { coreErrorText } from '../../crypto-core/js';
import type { MailboxPostResult } from '../../relay/types';
import type { CommitConfirmation, GroupSummary, RemoveMemberResult } from '../crypto/records';
import { systemEntry } from '../messaging/chat-entries';
import { KEY_PACKAGE_MISMATCH } from '../messaging/direct-chat';
import { mailboxDedupeKey, shortId } from '../messaging/ids';
import { handleInTurn } from '../messaging/incoming';
import { postOwn } from '../messaging/outgoing';
import type { GroupsHost } from './host';

/** The contact ids of a member text: split at runs of white space, "," and ";"; the own id dropped. */
export function parseMemberText(text: string, ownInboxId: string): string[] {
  return text
    .split(/[\s,;]+/)
    .map((id) => id.trim())
    .filter((id) => id !== '' && id !== ownInboxId);
}

function requireClient(g: GroupsHost) {
  const { client } = g.messenger.state.get();
  if (!client) throw new Error('Keine aktive Sitzung');
  return client;
}

/**
 * Claims one key package of a contact and makes sure it is that contact's: the relay hands out
 * whatever it stores under an id, so a package bound to another identity (or to none) would
 * let the relay put someone else into the group.
 */
async function claimVerifiedKeyPackage(g: GroupsHost, inboxId: string, mismatch: string): Promise<string> {
  const keyPackage = await g.relay.claimKeyPackage(inboxId);
  const info = g.clients.inspectKeyPackage(keyPackage);
  if (info.inbox_id !== inboxId || !info.identity_bound) throw new Error(mismatch);
  return keyPackage;
}

export const FORMER_MEMBER_TEXT = 'Du bist nicht mehr Mitglied dieser Gruppe';

/** A group that removed the user keeps its history but has no mailbox: it can only be read. */
export const isFormerMember = (group: Pick<GroupSummary, 'mailbox'>): boolean => group.mailbox.mailbox_id === '';

/** How often an own commit is made anew on the next epoch when another member's came first. */
export const COMMIT_ATTEMPTS = 3;
export const COMMIT_OVERTAKEN =
  'Ein anderes Mitglied hat die Gruppe gleichzeitig geändert; die Änderung konnte nicht übernommen werden. Bitte erneut versuchen.';

/**
 * Posts an own commit and lets the relay's order settle it: it counts only when no other commit of
 * the epoch was stored before it. The old mailbox is read up to the commit, in turn with its other
 * items, and a commit found there first moves the group and drops ours (null). A post that fails
 * drops ours and the group stays in its epoch. A group of one has nobody to race: its commit
 * counts at once and is not posted.
 */
export async function settleCommit(
  g: GroupsHost,
  groupId: string,
  pending: Pick<RemoveMemberResult, 'old_mailbox' | 'commit_b64'>,
): Promise<CommitConfirmation | null> {
  const m = g.messenger;
  const client = requireClient(g);
  if (client.getGroup(groupId).members.length === 1) return confirmed(g, groupId);
  const { mailbox_id, auth_token } = pending.old_mailbox;
  let outcome: CommitConfirmation | null = null;
  await m.inOrder(mailbox_id, async () => {
    let answer: MailboxPostResult;
    try {
      answer = await g.relay.sendToMailbox(mailbox_id, auth_token, pending.commit_b64);
    } catch (error) {
      client.discardCommit(groupId);
      throw error;
    }
    m.state.get().processedEnvelopes.add(mailboxDedupeKey(mailbox_id, answer.timestamp_ms, pending.commit_b64));
    // What this connection has handled of the mailbox already is not fetched again.
    const stored = await g.relay.fetchMailbox(mailbox_id, auth_token, m.fetchCursor(mailbox_id));
    for (const envelope of stored) if (envelope.seq < answer.seq) await handleInTurn(m, mailbox_id, envelope);
    if (client.getGroup(groupId).epoch === pending.old_mailbox.epoch) outcome = confirmed(g, groupId);
  });
  return outcome;
}

function confirmed(g: GroupsHost, groupId: string): CommitConfirmation {
  return requireClient(g).confirmCommit(groupId);
}

/**
 * Makes an own commit and settles it; when another member's commit came first, the change is made
 * anew on the epoch that one led to (a removal or addition that no longer applies fails there).
 */
export async function commitInTurn<T extends Pick<RemoveMemberResult, 'old_mailbox' | 'commit_b64'>>(
  g: GroupsHost,
  groupId: string,
  make: () => T,
): Promise<{ pending: T; confirmation: CommitConfirmation }> {
  for (let attempt = 0; attempt < COMMIT_ATTEMPTS; attempt++) {
    const pending = make();
    const confirmation = await settleCommit(g, groupId, pending);
    if (confirmation) {
      g.messenger.state.get().liveChannel?.unsubscribeMailbox(pending.old_mailbox.mailbox_id);
      g.refreshGroups();
      return { pending, confirmation };
    }
  }
  throw new Error(COMMIT_OVERTAKEN);
}

/**
 * The order of every addition: the commit counts first (above), then the welcome goes to the new
 * member and the metadata to the new mailbox.
 */
export async function addMemberSequence(g: GroupsHost, groupId: string, keyPackage: string, inboxId: string): Promise<CommitConfirmation> {
  const m = g.messenger;
  const { pending, confirmation } = await commitInTurn(g, groupId, () => requireClient(g).addMember(groupId, keyPackage));
  await g.relay.postWelcome(inboxId, pending.welcome_b64);
  if (confirmation.metadata_ciphertext_b64) await postOwn(m, confirmation.new_mailbox, confirmation.metadata_ciphertext_b64);
  return confirmation;
}

function addSystemEntry(g: GroupsHost, groupId: string, idPrefix: string, epoch: number, text: string): void {
  const now = g.messenger.now();
  g.messenger.appendMessage(groupId, systemEntry(groupId, `${idPrefix}${now}`, epoch, now, text));
}

export interface NewGroup {
  name: string;
  description: string;
  colour: string;
  memberText: string;
}

/**
 * Founds a group and adds the members of the text one after the other. Members added before a
 * failure stay, and the group is kept and shown: it exists in the client either way.
 */
export async function createInvisibleGroup(g: GroupsHost, input: NewGroup): Promise<boolean> {
  const m = g.messenger;
  const name = input.name.trim();
  const { profile } = m.state.get();
  if (name === '' || !profile) return false;
  m.state.update({ groupBusy: true });
  let groupId: string | null = null;
  try {
    const created = requireClient(g).createGroup(name, input.description.trim(), false, input.colour);
    groupId = created.group_id;
    let epoch = created.epoch;
    for (const id of parseMemberText(input.memberText, profile.inbox_id)) {
      const keyPackage = await claimVerifiedKeyPackage(g, id, `KeyPackage passt nicht zur Kontakt-ID ${shortId(id)}!`);
      epoch = (await addMemberSequence(g, created.group_id, keyPackage, id)).group.epoch;
    }
    await m.host.addLinkedDevicesToGroup(created.group_id);
    g.refreshGroups();
    g.messenger.selectChat(created.group_id);
    addSystemEntry(
      g,
      created.group_id,
      'sys-grp-',
      epoch,
      `Unsichtbare Gruppe „${name}“ erstellt. Gruppenname & Mitglieder sind für den Server komplett unsichtbar.`,
    );
    g.saveVault();
    m.state.update({ openDialog: null });
    g.showToast(`Unsichtbare Gruppe „${name}“ erstellt`);
    return true;
  } catch (error) {
    if (groupId !== null) {
      g.refreshGroups();
      g.saveVault();
    }
    g.showToast(`Fehler: ${coreErrorText(error)}`);
    return false;
  } finally {
    m.state.update({ groupBusy: false });
  }
}

/** Invites a contact into a group by its id; returns whether it was added. */
export async function inviteMember(g: GroupsHost, groupId: string, contactId: string): Promise<boolean> {
  const m = g.messenger;
  const id = contactId.trim();
  if (id === '' || m.state.get().groupBusy) return false;
  m.state.update({ groupBusy: true });
  try {
    const keyPackage = await claimVerifiedKeyPackage(g, id, KEY_PACKAGE_MISMATCH);
    const added = await addMemberSequence(g, groupId, keyPackage, id);
    g.refreshGroups();
    const epoch = added.group.epoch;
    addSystemEntry(g, groupId, 'sys-add-', epoch, `Neues Mitglied eingeladen – Epoche auf #${epoch} & neue blinde Mailbox rotiert.`);
    g.saveVault();
    g.showToast('Mitglied hinzugefügt & Epoche rotiert');
    return true;
  } catch (error) {
    g.showToast(`Einladung fehlgeschlagen: ${coreErrorText(error)}`);
    return false;
  } finally {
    m.state.update({ groupBusy: false });
  }
}

/** A commit of the group's own (removal, rotation): post it, note the new epoch, or show the failure. */
async function commitChange(
  g: GroupsHost,
  groupId: string,
  commit: () => RemoveMemberResult,
  texts: { idPrefix: string; entry: (epoch: number) => string; toast: (epoch: number) => string; failure: string },
): Promise<void> {
  try {
    // Only a commit the relay has taken in its turn counts; the entry and toast say so after that.
    const epoch = (await commitInTurn(g, groupId, commit)).confirmation.group.epoch;
    addSystemEntry(g, groupId, texts.idPrefix, epoch, texts.entry(epoch));
    g.saveVault();
    g.showToast(texts.toast(epoch));
  } catch (error) {
    g.showToast(`${texts.failure}: ${coreErrorText(error)}`);
  }
}

export function removeGroupMember(g: GroupsHost, groupId: string, inboxId: string, name: string): Promise<void> {
  return commitChange(g, groupId, () => requireClient(g).removeMember(groupId, inboxId), {
    idPrefix: 'sys-rm-',
    entry: (epoch) =>
      `${name} wurde entfernt. MLS-TreeKEM & blinde Mailbox sofort auf Epoche #${epoch} rotiert – ausgeschlossene Person hat keinen Zugriff mehr.`,
    toast: () => `${name} entfernt & Schlüssel rotiert`,
    failure: 'Entfernen fehlgeschlagen',
  });
}

/** A self-update commit: fresh keys and a new mailbox for everybody (post-compromise security). */
export function rotateGroupKeys(g: GroupsHost, groupId: string): Promise<void> {
  return commitChange(g, groupId, () => requireClient(g).rotateKeys(groupId), {
    idPrefix: 'sys-rot-',
    entry: (epoch) => `Manuelle Schlüssel-Rotation (Post-Compromise Security) → Epoche #${epoch} & neue blinde Mailbox aktiv.`,
    toast: (epoch) => `Schlüssel auf Epoche #${epoch} rotiert`,
    failure: 'Rotation fehlgeschlagen',
  });
}
