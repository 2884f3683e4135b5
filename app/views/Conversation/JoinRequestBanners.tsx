import { UserPlus } from 'lucide-preact';
import { approveJoinRequest, rejectJoinRequest } from '../../groups/invites';
import { shortId } from '../../messaging/ids';
import type { JoinRequest } from '../../session/records';
import { useSession } from '../context';

/** One banner per request waiting to join this chat through an invite link. */
export function JoinRequestBanners({ groupId, requests }: { groupId: string; requests: JoinRequest[] }) {
  const session = useSession();
  return (
    <>
      {requests
        .filter((r) => r.group_id === groupId)
        .map((r) => (
          <div key={r.id} class="join-banner" data-testid="join-request">
            <span>
              <strong>{r.display_name}</strong> möchte per Zire-Knowledge-Einladungslink beitreten ({shortId(r.inbox_id)})
            </span>
            <button class="btn small btn-primary" type="button" onClick={() => void approveJoinRequest(session.groups, r)}>
              <UserPlus size={14} /> Aufnehmen (MLS)
            </button>
            <button class="btn small btn-danger" type="button" onClick={() => rejectJoinRequest(session.groups, r)}>
              Ablehnen
            </button>
          </div>
        ))}
    </>
  );
}
