import type { AppState, VaultFields } from '../state/app-state';
import { freshVaultFields } from '../state/app-state';
import type { ChatMessage, ClientProfile, Contact, LinkedDevice, PinnedMessage } from '../state/records';

export const BUNDLE_HISTORY_SIZE = 200;

/** The account as the primary hands it to a new device (sealed as a file). */
export interface DeviceLinkBundle {
  type: 'device_link_bundle';
  primary_inbox_id: string;
  primary_safety_fingerprint: string;
  display_name: string;
  contacts: Contact[];
  muted_group_ids: string[];
  verified_safety_numbers: Record<string, string>;
  pinned_by_group: Record<string, PinnedMessage>;
  linked_devices: LinkedDevice[];
  history_by_group: Record<string, ChatMessage[]>;
}

/** The bundle of the open session; every kind of entry of each chat's last 200 travels. */
export function buildBundle(
  s: Pick<AppState, 'contacts' | 'mutedGroupIds' | 'verifiedSafetyNumbers' | 'pinnedByGroup' | 'linkedDevices' | 'messagesByGroup'>,
  profile: ClientProfile,
): DeviceLinkBundle {
  const history: Record<string, ChatMessage[]> = {};
  for (const [groupId, list] of Object.entries(s.messagesByGroup)) history[groupId] = list.slice(-BUNDLE_HISTORY_SIZE);
  return {
    type: 'device_link_bundle',
    primary_inbox_id: profile.inbox_id,
    primary_safety_fingerprint: profile.safety_fingerprint,
    display_name: profile.display_name,
    contacts: s.contacts,
    muted_group_ids: s.mutedGroupIds,
    verified_safety_numbers: s.verifiedSafetyNumbers,
    pinned_by_group: s.pinnedByGroup,
    linked_devices: s.linkedDevices,
    history_by_group: history,
  };
}

/** Reads a decrypted bundle; anything that is not one is refused. */
export function parseBundle(bytes: Uint8Array): DeviceLinkBundle {
  const bundle = JSON.parse(new TextDecoder().decode(bytes)) as Partial<DeviceLinkBundle> | null;
  if (bundle?.type !== 'device_link_bundle' || typeof bundle.primary_inbox_id !== 'string') throw new Error('Ungültiges Kopplungspaket');
  return bundle as DeviceLinkBundle;
}

/**
 * The new device's vault fields from the bundle: the primary first among the linked devices,
 * the others after it without the device itself, and every entry's authorship seen from here.
 */
export function adoptBundle(bundle: DeviceLinkBundle, ownInboxId: string, primaryLabel: string, now: number): VaultFields {
  const primary: LinkedDevice = {
    inbox_id: bundle.primary_inbox_id,
    device_label: primaryLabel,
    linked_at_ms: now,
    ...(bundle.primary_safety_fingerprint ? { safety_fingerprint: bundle.primary_safety_fingerprint } : {}),
  };
  const linkedDevices = [
    primary,
    ...(bundle.linked_devices ?? []).filter((d) => d.inbox_id !== ownInboxId && d.inbox_id !== primary.inbox_id),
  ];
  const ownInboxes = new Set([ownInboxId, ...linkedDevices.map((d) => d.inbox_id)]);
  const messagesByGroup: Record<string, ChatMessage[]> = {};
  for (const [groupId, list] of Object.entries(bundle.history_by_group ?? {})) {
    messagesByGroup[groupId] = list.map((e) => ({ ...e, is_self: e.kind !== 'system' && ownInboxes.has(e.sender_inbox_id) }));
  }
  return {
    ...freshVaultFields(),
    linkedDevices,
    messagesByGroup,
    contacts: bundle.contacts ?? [],
    mutedGroupIds: bundle.muted_group_ids ?? [],
    verifiedSafetyNumbers: bundle.verified_safety_numbers ?? {},
    pinnedByGroup: bundle.pinned_by_group ?? {},
  };
}
