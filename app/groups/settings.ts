import { coreErrorText } from '../../crypto-core/js';
import { systemEntry } from '../messaging/chat-entries';
import { offeredTimer, timerLabel } from '../messaging/format';
import { sendPayload } from '../messaging/outgoing';
import type { GroupSummary } from '../state/records';
import type { GroupsHost } from './host';

export const SAVED_NOTES_NAME = 'Gespeicherte Nachrichten';
export const SAVED_NOTES_DESCRIPTION = 'Dein privater verschlüsselter Handy ↔ PC Notiz-Chat';
export const SAVED_NOTES_COLOUR = '#06b6d4';
const VERIFY_SAVE_DELAY_MS = 20;

export interface GroupSettings {
  name: string;
  description: string;
  ttlSecs: number;
  /** undefined keeps the current picture, null removes it. */
  picture?: string | null;
}

/** The settings as the chat has them now, for a change of one of them. */
export function currentSettings(group: GroupSummary): GroupSettings {
  return { name: group.name, description: group.description, ttlSecs: group.disappearing_ttl_secs };
}

/**
 * Sends the group's settings to every member; the core applies them to its own copy while it
 * encrypts. Returns whether they went out.
 */
export async function saveGroupSettings(g: GroupsHost, groupId: string, settings: GroupSettings): Promise<boolean> {
  const m = g.messenger;
  const group = m.state.get().groups.find((x) => x.group_id === groupId);
  if (!group) return false;
  const ttlSecs = offeredTimer(settings.ttlSecs);
  try {
    await sendPayload(
      m,
      groupId,
      {
        type: 'group_metadata',
        name: settings.name.trim() || group.name,
        description: settings.description.trim(),
        is_direct: group.is_direct,
        avatar_color: group.avatar_color,
        avatar_data_url: settings.picture === undefined ? group.avatar_data_url : settings.picture,
        is_saved_notes: group.is_saved_notes ?? false,
        disappearing_ttl_secs: ttlSecs,
        updated_at_ms: m.now(),
      },
      'Verschlüsselte Gruppen-Metadaten',
    );
    const updated = g.refreshGroups().find((x) => x.group_id === groupId) ?? group;
    const now = m.now();
    m.appendMessage(
      groupId,
      systemEntry(
        groupId,
        `sys-meta-local-${now}`,
        updated.epoch,
        now,
        `Verschlüsselte Einstellungen gespeichert (Auto-Burn: ${timerLabel(ttlSecs)})`,
      ),
    );
    g.saveVault();
    g.showToast('Gruppen-Einstellungen Ende-zu-Ende-verschlüsselt aktualisiert');
    return true;
  } catch (error) {
    g.showToast(`Fehler: ${coreErrorText(error)}`);
    return false;
  }
}

/** Opens the private notes chat, founding it the first time. */
export async function openSavedNotes(g: GroupsHost): Promise<void> {
  const m = g.messenger;
  const { client, groups } = m.state.get();
  if (!client) return;
  const existing = groups.find((x) => x.is_saved_notes);
  if (existing) {
    g.messenger.selectChat(existing.group_id);
    return;
  }
  try {
    const created = client.createGroup(SAVED_NOTES_NAME, SAVED_NOTES_DESCRIPTION, false, SAVED_NOTES_COLOUR);
    await sendPayload(
      m,
      created.group_id,
      {
        type: 'group_metadata',
        name: SAVED_NOTES_NAME,
        description: SAVED_NOTES_DESCRIPTION,
        is_direct: false,
        avatar_color: SAVED_NOTES_COLOUR,
        avatar_data_url: null,
        is_saved_notes: true,
        disappearing_ttl_secs: 0,
        updated_at_ms: m.now(),
      },
      'Gespeicherte Nachrichten erstellt',
    );
    await m.host.addLinkedDevicesToGroup(created.group_id);
    g.refreshGroups();
    g.saveVault();
    g.messenger.selectChat(created.group_id);
    g.showToast('„Gespeicherte Nachrichten“ erstellt & mit deinen Geräten synchronisiert');
  } catch (error) {
    g.showToast(`Fehler: ${coreErrorText(error)}`);
  }
}

/** A chat is verified while the number the user confirmed is still its safety number. */
export function isVerified(verified: Record<string, string>, group: GroupSummary): boolean {
  return group.safety_number !== '' && verified[group.group_id] === group.safety_number;
}

/** Confirms the chat's current safety number, or takes a standing confirmation back. */
export function toggleVerified(g: GroupsHost, group: GroupSummary): void {
  g.messenger.state.update((s) => {
    const verifiedSafetyNumbers = { ...s.verifiedSafetyNumbers };
    if (isVerified(verifiedSafetyNumbers, group)) delete verifiedSafetyNumbers[group.group_id];
    else verifiedSafetyNumbers[group.group_id] = group.safety_number;
    return { verifiedSafetyNumbers };
  });
  g.timers.setTimeout(() => g.saveVault(), VERIFY_SAVE_DELAY_MS);
}
