import { Bookmark, Users } from 'lucide-preact';
import type { GroupSummary } from '../../crypto/records';
import { chatPicture, isImageDataUrl } from '../../messaging/contacts';
import { initials } from '../../messaging/format';
import { ownInboxIds } from '../../messaging/own-device';
import { textColourOn } from './contrast';
import { useAppState } from './use-app-state';

/**
 * Initials are sized by the circle, like the icons, so that larger text does not spill out of it; the
 * chat's name beside it carries the same letters in the scalable text size.
 */
const initialsSize = (size: number) => `${Math.max(12, Math.round(size * 0.4))}px`;

/** A chat's avatar: its picture, else the chat colour with a bookmark, initials or a group icon. */
export function ChatAvatar({ group, size = 40 }: { group: GroupSummary; size?: number }) {
  const picture = useAppState((s) => chatPicture(group, ownInboxIds(s), s.avatarsByInbox));
  const style = {
    width: `${size}px`,
    height: `${size}px`,
    background: group.avatar_color,
    color: textColourOn(group.avatar_color),
    fontSize: initialsSize(size),
  };
  if (isImageDataUrl(picture)) return <img class="avatar" style={style} src={picture} alt="" />;
  return (
    <span class="avatar" style={style}>
      {group.is_saved_notes ? <Bookmark size={size / 2} /> : group.is_direct ? initials(group.name) : <Users size={size / 2} />}
    </span>
  );
}

/** The own picture, or the initials on the cyan-to-indigo gradient. */
export function OwnAvatar({ size = 40 }: { size?: number }) {
  const { picture, name } = useAppState((s) => ({ picture: s.myAvatarDataUrl, name: s.profile?.display_name ?? '' }));
  const style = { width: `${size}px`, height: `${size}px` };
  if (isImageDataUrl(picture)) return <img class="avatar" style={style} src={picture} alt="" />;
  return (
    <span class="avatar" style={{ ...style, fontSize: initialsSize(size) }}>
      {initials(name)}
    </span>
  );
}
