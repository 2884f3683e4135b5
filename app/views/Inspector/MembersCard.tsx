import { useState } from 'preact/hooks';
import { UserMinus, UserPlus, Users } from 'lucide-preact';
import { inviteMember, isFormerMember, removeGroupMember } from '../../groups/membership';
import { provesItsId, UNVERIFIED_LABEL, UNVERIFIED_TITLE } from '../../messaging/contacts';
import { useSession } from '../common/context';
import type { CardProps } from './GroupCards';
import { UserText } from '../common/UserText';

const FINGERPRINT_CHARS = 17;

/** The members with their keys; in groups also removing them and inviting contacts. */
export function MembersCard({ group, s }: CardProps) {
  const session = useSession();
  const [contactId, setContactId] = useState('');
  const canManage = !group.is_direct && !isFormerMember(group);
  const memberIds = new Set(group.members.map((m) => m.inbox_id));
  const linked = new Set(s.linkedDevices.map((d) => d.inbox_id));
  const invite = async (e: Event) => {
    e.preventDefault();
    if (await inviteMember(session.groups, group.group_id, contactId)) setContactId('');
  };
  return (
    <section class="inspector-card">
      <h3>
        <Users size={14} /> Verifizierte Mitglieder ({group.members.length})
      </h3>
      <ul class="member-list">
        {group.members.map((member) => (
          <li key={`${member.inbox_id}:${member.device_id}`} data-testid="member-row">
            <span class="member-text">
              <span>
                <UserText text={member.display_name} />
                {member.is_self ? (
                  <span class="accent"> (Du)</span>
                ) : !provesItsId(member) ? (
                  <span class="unverified" title={UNVERIFIED_TITLE}>
                    {' '}
                    ({UNVERIFIED_LABEL})
                  </span>
                ) : (
                  linked.has(member.inbox_id) && <span class="success"> (Dein Gerät)</span>
                )}
              </span>
              <code class="muted">Ed25519: {member.safety_fingerprint.slice(0, FINGERPRINT_CHARS)}…</code>
            </span>
            {canManage && !member.is_self && (
              <button
                class="icon-btn small danger"
                type="button"
                title="Entfernen + sofortige MLS-Schlüssel- & Mailbox-Rotation"
                onClick={() => void removeGroupMember(session.groups, group.group_id, member.inbox_id, member.display_name)}
              >
                <UserMinus size={14} />
              </button>
            )}
          </li>
        ))}
      </ul>
      {canManage && (
        <>
          <form class="row nowrap" onSubmit={(e) => void invite(e)}>
            <input placeholder="Kontakt-ID einladen…" value={contactId} onInput={(e) => setContactId(e.currentTarget.value)} />
            <button class="icon-btn" type="submit" title="Per MLS-Welcome einladen" disabled={s.busy || contactId.trim() === ''}>
              <UserPlus size={16} />
            </button>
          </form>
          <div class="chips">
            {s.contacts
              .filter((c) => !memberIds.has(c.inbox_id))
              .map((c) => (
                <button key={c.inbox_id} type="button" class="chip" onClick={() => setContactId(c.inbox_id)}>
                  {c.display_name}
                </button>
              ))}
          </div>
        </>
      )}
    </section>
  );
}
