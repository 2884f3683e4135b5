import type { Contact, GroupMemberInfo, GroupSummary, LinkedDevice } from '../state/records';

/** Colours of chat avatars, in this order (new chats draw one; the group dialog offers them). */
export const AVATAR_PALETTE = ['#06b6d4', '#6366f1', '#10b981', '#ec4899', '#f59e0b', '#8b5cf6'] as const;

export const UNVERIFIED_LABEL = 'unbestätigt';
export const UNVERIFIED_TITLE = 'Die Kontakt-ID dieses Mitglieds passt nicht zu seinem Schlüssel: es kann sich als jemand anderes ausgeben.';

/** Whether a member's key proves the inbox id it names (and no other key claims it). */
export const provesItsId = (member: Pick<GroupMemberInfo, 'identity_bound' | 'identity_conflict'>): boolean =>
  member.identity_bound && !member.identity_conflict;

/** Only data addresses of images are ever kept or used as pictures. */
export const isImageDataUrl = (url: string | null | undefined): url is string => !!url && /^data:image\/[a-z0-9.+-]+;base64,/i.test(url);

/** The link that opens a direct chat with this inbox id; the id travels only in the fragment. */
export function contactLink(linkOrigin: string, inboxId: string): string {
  return `${linkOrigin}/#contact=${encodeURIComponent(inboxId)}`;
}

/**
 * The address book after seeing these groups: members that are neither the user nor a linked
 * device are added, or updated when their display name changed. Members whose inbox id is not
 * bound to their key, or who show another key than before, are left out: they could wear anyone's
 * id. Unchanged → the same list.
 */
export function mergeContacts(contacts: Contact[], groups: GroupSummary[], linkedDevices: LinkedDevice[], now: number): Contact[] {
  const linked = new Set(linkedDevices.map((d) => d.inbox_id));
  const byId = new Map(contacts.map((c) => [c.inbox_id, c]));
  let changed = false;
  for (const group of groups) {
    for (const member of group.members) {
      if (member.is_self || linked.has(member.inbox_id) || !provesItsId(member)) continue;
      const known = byId.get(member.inbox_id);
      if (known && known.display_name === member.display_name) continue;
      byId.set(member.inbox_id, {
        inbox_id: member.inbox_id,
        display_name: member.display_name,
        safety_fingerprint: member.safety_fingerprint,
        last_seen_ms: now,
      });
      changed = true;
    }
  }
  // A Map keeps first-insertion order even when an entry is replaced.
  return changed ? [...byId.values()] : contacts;
}

/** The partner of a direct chat: the first member that is neither the user nor a linked device. */
export function directPartner(group: GroupSummary, ownIds: Set<string>) {
  return group.members.find((m) => !ownIds.has(m.inbox_id));
}

/** The chat's picture: its own, else (direct chats) the partner's shared one, else none. */
export function chatPicture(group: GroupSummary, ownIds: Set<string>, avatarsByInbox: Record<string, string>): string | null {
  if (group.avatar_data_url) return group.avatar_data_url;
  if (!group.is_direct) return null;
  const partner = directPartner(group, ownIds);
  return (partner && avatarsByInbox[partner.inbox_id]) || null;
}

/** Extracts a contact id from a scanned or pasted code: a contact link's id, else the whole text. */
export function contactIdFromCode(code: string): string {
  const text = code.trim();
  const match = /#contact=((?:[0-9a-fA-F]|%[0-9a-fA-F]{2}){16,128})/.exec(text);
  if (!match) return text;
  try {
    return decodeURIComponent(match[1]!);
  } catch {
    return match[1]!;
  }
}

const INBOX_ID = /^[0-9a-f]{40}$/;

/** The inbox id in what the user entered (an id in any case, a contact link or code), or null if it is none. */
export function inboxIdFromInput(input: string): string | null {
  const id = contactIdFromCode(input).toLowerCase();
  return INBOX_ID.test(id) ? id : null;
}
