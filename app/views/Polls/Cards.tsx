import { Plus } from 'lucide-preact';
import { checklistOf, doneCount } from '../../polls/checklist';
import { addItem, toggleItem, updateDialogs, vote } from '../../polls/operations';
import { pollOf, pollSubtitle, tallyPoll } from '../../polls/poll';
import type { ChecklistRecord, PollRecord } from '../../polls/records';
import type { ChatMessage } from '../../state/records';
import { useSession } from '../common/context';
import { useAppState } from '../common/use-app-state';
import './polls.css';
import { UserText } from '../common/UserText';

interface CardProps {
  groupId: string;
  ownInboxId: string;
}

function PollCard({ poll, groupId, ownInboxId }: CardProps & { poll: PollRecord }) {
  const session = useSession();
  const tally = tallyPoll(poll, ownInboxId);
  return (
    <div class="poll-card">
      <p class="record-title">
        📊 <UserText text={poll.question} />
      </p>
      <p class="record-subtitle">{pollSubtitle(poll.allow_multiple, tally.voters)}</p>
      {tally.options.map((option, i) => (
        <button
          key={i}
          type="button"
          class={option.mine ? 'poll-option mine' : 'poll-option'}
          onClick={() => void vote(session.messenger, groupId, poll.poll_id, i)}
        >
          <span class="poll-fill" style={{ width: `${option.percent}%` }} />
          <span class="poll-label">
            {option.mine ? '✓ ' : ''}
            <UserText text={option.label} />
          </span>
          <span class="poll-count">
            {option.count} ({option.percent}%)
          </span>
        </button>
      ))}
    </div>
  );
}

function ChecklistCard({ checklist, groupId }: CardProps & { checklist: ChecklistRecord }) {
  const session = useSession();
  const m = session.messenger;
  const id = checklist.checklist_id;
  const field = useAppState((s) => s.pollDialogs.addFields[id] ?? '');
  const add = () => void addItem(m, groupId, id);
  return (
    <div class="checklist-card">
      <p class="record-title">
        <span>
          ☑️ <UserText text={checklist.title} />
        </span>
        <span class="checklist-count">
          {doneCount(checklist)}/{checklist.items.length}
        </span>
      </p>
      {checklist.items.map((item) => (
        <button
          key={item.id}
          type="button"
          class={item.done ? 'checklist-item done' : 'checklist-item'}
          onClick={() => void toggleItem(m, groupId, id, item.id)}
        >
          {item.done ? '✅' : '⬜'} <UserText text={item.text} />
        </button>
      ))}
      <div class="record-field">
        <input
          placeholder="+ Punkt hinzufügen…"
          aria-label="Punkt hinzufügen"
          value={field}
          onInput={(e) => {
            const value = e.currentTarget.value;
            updateDialogs(m, (d) => ({ addFields: { ...d.addFields, [id]: value } }));
          }}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            add();
          }}
        />
        <button class="icon-btn small" type="button" title="Punkt hinzufügen" onClick={add}>
          <Plus size={14} />
        </button>
      </div>
    </div>
  );
}

/** Whether the entry is drawn as a poll or checklist card (an entry without its record shows its text). */
export const hasRecordCard = (message: ChatMessage): boolean => pollOf(message) !== null || checklistOf(message) !== null;

/** The bubble body of a poll or checklist entry. */
export function RecordCard({ message, ...props }: CardProps & { message: ChatMessage }) {
  const poll = pollOf(message);
  if (poll) return <PollCard poll={poll} {...props} />;
  const checklist = checklistOf(message);
  return checklist ? <ChecklistCard checklist={checklist} {...props} /> : null;
}
