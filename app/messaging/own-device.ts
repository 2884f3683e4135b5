import type { ClientProfile, LinkedDevice } from '../state/records';

/** What the sender check knows about the local user. */
export interface OwnIdentity {
  profile: Pick<ClientProfile, 'inbox_id' | 'safety_fingerprint'> | null;
  linkedDevices: LinkedDevice[];
}

export interface SenderFacts {
  inboxId: string;
  /** The own inbox id to compare with; the profile's when null. */
  ownInboxId?: string | null;
  fingerprint?: string | null;
  /** Unknown (undefined) counts as not false. */
  identityBound?: boolean;
  identityConflict?: boolean;
}

/** Whether a sender is the user: this device or one of the user's linked devices. */
export function isOwnDevice(own: OwnIdentity, sender: SenderFacts): boolean {
  if (sender.identityConflict === true) return false;
  const ownFingerprint = own.profile?.safety_fingerprint;
  if (sender.fingerprint && ownFingerprint) {
    if (sender.fingerprint === ownFingerprint) return true;
    return own.linkedDevices.some((device) =>
      device.safety_fingerprint
        ? device.safety_fingerprint === sender.fingerprint
        : device.inbox_id === sender.inboxId && sender.identityBound !== false,
    );
  }
  const ownInbox = sender.ownInboxId ?? own.profile?.inbox_id;
  if (sender.inboxId === ownInbox) return true;
  return own.linkedDevices.some((device) => device.inbox_id === sender.inboxId);
}

/** The own inbox id plus those of every linked device. */
export function ownInboxIds(own: OwnIdentity): Set<string> {
  const ids = new Set(own.linkedDevices.map((d) => d.inbox_id));
  if (own.profile) ids.add(own.profile.inbox_id);
  return ids;
}
