import { coreErrorText } from '../../crypto-core/js';
import type { AddMemberResult, RemoveMemberResult } from '../crypto/records';
import { systemEntry } from '../messaging/chat-entries';
import { KEY_PACKAGE_MISMATCH } from '../messaging/direct-chat';
import { shortId } from '../messaging/ids';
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

/**
 * The order of every addition: add (the core merges its own commit), retire the old mailbox,
 * post the commit there for the members of the old epoch, hand the welcome to the new member,
 * and post the metadata to the new mailbox. A failure midway leaves what was done.
 */
export async function addMemberSequence(
  g: GroupsHost,
  groupId: string,
  keyPackage: string,
  inboxId: string,
  wasSubscribed = true,
): Promise<AddMemberResult> {
  const m = g.messenger;
  const added = requireClient(g).addMember(groupId, keyPackage);
  if (wasSubscribed) m.state.get().liveChannel?.unsubscribeMailbox(added.old_mailbox.mailbox_id);
  await postOwn(m, added.old_mailbox, added.commit_b64);
  await g.relay.postWelcome(inboxId, added.welcome_b64);
  await postOwn(m, added.new_mailbox, added.metadata_ciphertext_b64);
  return added;
}

/** A commit that only the members of the old epoch need (removal, rotation): retire and post. */
export async function postCommit(g: GroupsHost, result: RemoveMemberResult): Promise<void> {
  g.messenger.state.get().liveChannel?.unsubscribeMailbox(result.old_mailbox.mailbox_id);
  await postOwn(g.messenger, result.old_mailbox, result.commit_b64);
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
      epoch = (await addMemberSequence(g, created.group_id, keyPackage, id, false)).group.epoch;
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
    const result = commit();
    await postCommit(g, result);
    g.refreshGroups();
    const epoch = result.group.epoch;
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
