import { ShieldCheck, X } from 'lucide-preact';
import './inspector.css';
import type { GroupSummary } from '../../session/records';
import { useSession } from '../context';
import { useAppState } from '../use-app-state';
import { CryptoCard, WireCard } from './CryptoCards';
import { GalleryCard } from './GalleryCard';
import { InviteCard, SettingsCard } from './GroupCards';
import { MembersCard } from './MembersCard';

/** The right-hand panel of the open chat: everything about it that is not a message. */
export function SecurityInspector({ group }: { group: GroupSummary }) {
  const session = useSession();
  const s = useAppState(session.state);
  return (
    <aside class="inspector" aria-label="Sicherheits-Inspektor">
      <header class="inspector-header">
        <h2>
          <ShieldCheck size={18} /> Sicherheits-Inspektor
        </h2>
        <button class="icon-btn" type="button" title="Inspektor schließen" onClick={() => session.state.update({ inspectorOpen: false })}>
          <X size={18} />
        </button>
      </header>
      <SettingsCard group={group} s={s} />
      {!group.is_direct && <InviteCard group={group} s={s} />}
      <CryptoCard group={group} s={s} />
      <WireCard group={group} s={s} />
      <GalleryCard group={group} s={s} />
      <MembersCard group={group} s={s} />
    </aside>
  );
}
