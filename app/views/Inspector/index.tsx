import { ShieldCheck, X } from 'lucide-preact';
import './inspector.css';
import { openInvitesOf } from '../../groups/invites';
import { isFormerMember } from '../../groups/membership';
import { isVerified } from '../../groups/settings';
import { showInspector } from '../../state/screen-actions';
import type { ChatMessage, GroupSummary } from '../../state/records';
import { useSession } from '../common/context';
import { useAppState } from '../common/use-app-state';
import { CryptoCard, WireCard } from './CryptoCards';
import { GalleryCard } from './GalleryCard';
import { InviteCard, SettingsCard, type InspectorView } from './GroupCards';
import { MembersCard } from './MembersCard';

const NO_MESSAGES: ChatMessage[] = [];

/** The right-hand panel of the open chat: everything about it that is not a message. */
export function SecurityInspector({ group }: { group: GroupSummary }) {
  const former = isFormerMember(group);
  const session = useSession();
  const id = group.group_id;
  const s: InspectorView = useAppState((s) => ({
    muted: s.mutedGroupIds.includes(id),
    openInvites: openInvitesOf(s.activeInvites, id).length,
    verified: isVerified(s.verifiedSafetyNumbers, group),
    wire: s.wireView[id],
    galleryTab: s.galleryTab,
    messages: s.messagesByGroup[id] ?? NO_MESSAGES,
    linkedDevices: s.linkedDevices,
    contacts: s.contacts,
    busy: s.groupBusy,
  }));
  return (
    <aside class="inspector" aria-label="Sicherheits-Inspektor">
      <header class="inspector-header">
        <h2>
          <ShieldCheck size={18} /> Sicherheits-Inspektor
        </h2>
        <button class="icon-btn" type="button" title="Inspektor schließen" onClick={() => showInspector(session.state, false)}>
          <X size={18} />
        </button>
      </header>
      {!former && <SettingsCard group={group} s={s} />}
      {!group.is_direct && !former && <InviteCard group={group} s={s} />}
      <CryptoCard group={group} s={s} />
      <WireCard s={s} />
      <GalleryCard s={s} />
      <MembersCard group={group} s={s} />
    </aside>
  );
}
