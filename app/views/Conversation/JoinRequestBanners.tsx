import { UserPlus } from 'lucide-preact';
import { approveJoinRequest, rejectJoinRequest } from '../../groups/invites';
import { shortId } from '../../messaging/ids';
import { useSession } from '../common/context';
import { useAppState } from '../common/use-app-state';
import { UserText } from '../common/UserText';

/** One banner per request waiting to join this chat through an invite link. */
export function JoinRequestBanners({ groupId }: { groupId: string }) {
  const session = useSession();
  const requests = useAppState((s) => s.joinRequests);
  return (
    <>
      {requests
        .filter((r) => r.group_id === groupId)
        .map((r) => (
          <div key={r.id} class="join-banner" data-testid="join-request">
            <span>
              <strong>
                <UserText text={r.display_name} />
              </strong>{' '}
              möchte per Zire-Knowledge-Einladungslink beitreten ({shortId(r.inbox_id)})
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
