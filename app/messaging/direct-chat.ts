import { coreErrorText } from '../../crypto-core/js';
import type { CryptoClientFactory } from '../crypto/client';
import type { KeyPackageInfo } from '../crypto/records';
import { MLS_SHORT_NAME } from '../version';
import { systemEntry } from './chat-entries';
import { AVATAR_PALETTE, inboxIdFromInput } from './contacts';
import { shortId } from './ids';
import type { Messenger } from './messenger';
import { assertSessionOf, SessionEndedError } from './outgoing';

export const MALFORMED_CONTACT_ID =
  'Das ist keine Kontakt-ID: Sie hat 40 Hex-Zeichen (0–9, a–f) oder steckt in einem Kontakt-Link (#contact=…).';
export const KEY_PACKAGE_MISMATCH = 'Sicherheitswarnung: Das empfangene KeyPackage passt nicht zur Kontakt-ID!';

/**
 * The one check of every claimed key package before it is added to a group: it must carry the id
 * asked for, and that id must be bound to the package's key — anyone can publish a package that
 * carries someone else's id with a key of their own.
 */
export function checkClaimedKeyPackage(
  clients: Pick<CryptoClientFactory, 'inspectKeyPackage'>,
  keyPackage: string,
  inboxId: string,
): KeyPackageInfo {
  const info = clients.inspectKeyPackage(keyPackage);
  if (info.inbox_id !== inboxId || !info.identity_bound) throw new Error(KEY_PACKAGE_MISMATCH);
  return info;
}

/**
 * Forms a one-to-one chat with a contact id: claims one of the contact's key packages and checks
 * that it belongs to that id, creates a direct group, adds the contact, and delivers the welcome
 * and the chat's first metadata.
 */
export async function startDirectChat(m: Messenger, input: string): Promise<void> {
  const { host } = m;
  const { relay, clients } = host;
  const { client, profile } = m.state.get();
  if (input.trim() === '' || !client || !profile) return;
  const contactId = inboxIdFromInput(input);
  // A malformed id is named as such before the relay is asked about it.
  if (contactId === null) {
    m.state.update({ newChatError: MALFORMED_CONTACT_ID });
    return;
  }
  if (contactId === profile.inbox_id) {
    m.state.update({ newChatError: 'Du kannst keinen 1-zu-1 Chat mit deiner eigenen ID starten.' });
    return;
  }
  m.state.update({ newChatBusy: true, newChatError: null });
  try {
    const keyPackage = await relay.claimKeyPackage(contactId);
    assertSessionOf(m, client);
    checkClaimedKeyPackage(clients, keyPackage, contactId);
    const colour = AVATAR_PALETTE[Math.floor(Math.random() * AVATAR_PALETTE.length)]!;
    const created = client.createGroup(`Kontakt ${shortId(contactId)}`, '1-zu-1 MLS Secret Chat', true, colour);
    // Nobody but the creator is in the old epoch, so the commit is not posted.
    const added = client.addMember(created.group_id, keyPackage);
    // A key package names nobody: the partner's name is the one the contact told before, if any,
    // until the partner tells it in the chat.
    const partnerName =
      m.state.get().contacts.find((c) => c.inbox_id === contactId)?.display_name ??
      added.group.members.find((member) => !member.is_self)?.display_name ??
      shortId(contactId);
    const metadata = client.encryptPayload(created.group_id, {
      type: 'group_metadata',
      name: partnerName,
      description: 'Ende-zu-Ende-verschlüsselter 1-zu-1 MLS-Chat',
      is_direct: true,
      avatar_color: colour,
      avatar_data_url: null,
      is_saved_notes: false,
      disappearing_ttl_secs: 0,
      updated_at_ms: m.now(),
    });
    await relay.postWelcome(contactId, added.welcome_b64);
    await relay.sendToMailbox(metadata.mailbox.mailbox_id, metadata.mailbox.auth_token, metadata.ciphertext_b64);
    await host.addLinkedDevicesToGroup(created.group_id);
    assertSessionOf(m, client);
    host.refreshGroups();
    m.selectChat(created.group_id);
    const epoch = added.group.epoch;
    const now = m.now();
    m.appendMessage(
      created.group_id,
      systemEntry(
        created.group_id,
        `sys-dm-${now}`,
        epoch,
        now,
        `1-zu-1 Secret Chat mit ${partnerName} erstellt (${MLS_SHORT_NAME} Epoche #${epoch})`,
      ),
    );
    host.saveVault();
    m.state.update({ newChatInput: '', openDialog: null });
    host.showToast(`Secret Chat mit ${partnerName} gestartet`);
  } catch (error) {
    if (!(error instanceof SessionEndedError)) m.state.update({ newChatError: `Fehler: ${coreErrorText(error)}` });
  } finally {
    m.state.update({ newChatBusy: false });
  }
}
