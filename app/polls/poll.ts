import type { ChatMessage } from '../state/records';
import { mapEntries } from './entries';
import type { PollRecord } from './records';

export const POLL_MIN_OPTIONS = 2;
export const POLL_MAX_OPTIONS = 6;

/**
 * The voter's selection after a click on option `index`. Multiple choice adds or removes it;
 * single choice picks it, or withdraws the vote when it was the one chosen.
 */
export function nextSelection(current: readonly number[], index: number, allowMultiple: boolean): number[] {
  if (allowMultiple) return current.includes(index) ? current.filter((i) => i !== index) : [...current, index];
  return current.includes(index) ? [] : [index];
}

export interface OptionTally {
  label: string;
  count: number;
  percent: number;
  /** The local user's selection holds this option. */
  mine: boolean;
}

export interface PollTally {
  /** Voters with a non-empty selection. */
  voters: number;
  options: OptionTally[];
}

/**
 * Whether a voter's selection is one this client could have sent: every index names an option,
 * none comes twice, and a single-choice poll holds one at most (an empty selection withdraws).
 * A received vote of any other form is dropped whole, the voter's earlier selection standing: cut
 * down, it would count a choice the voter never made on its own.
 */
export function isValidSelection(poll: Pick<PollRecord, 'options' | 'allow_multiple'>, indices: readonly number[]): boolean {
  if (!poll.allow_multiple && indices.length > 1) return false;
  return indices.every((i, at) => Number.isInteger(i) && i >= 0 && i < poll.options.length && indices.indexOf(i) === at);
}

/**
 * Counts per option, as shares of all chosen options together. A stored selection of another
 * form (kept from before votes were checked) counts as no vote, so a single-choice poll never
 * shows more choices than voters.
 */
export function tallyPoll(poll: PollRecord, ownInboxId: string): PollTally {
  const selections = Object.values(poll.votes).filter((s) => s.length > 0 && isValidSelection(poll, s));
  const total = selections.reduce((sum, s) => sum + s.length, 0);
  const mine = poll.votes[ownInboxId] ?? [];
  return {
    voters: selections.length,
    options: poll.options.map((label, i) => {
      const count = selections.filter((s) => s.includes(i)).length;
      return { label, count, percent: total === 0 ? 0 : Math.round((100 * count) / total), mine: mine.includes(i) };
    }),
  };
}

export function pollSubtitle(allowMultiple: boolean, voters: number): string {
  return `${allowMultiple ? 'Mehrfachauswahl' : 'Einzelauswahl'} · ${voters} ${voters === 1 ? 'Stimme' : 'Teilnehmer'} · E2EE`;
}

/** The poll record of an entry, or null for other entries. */
export const pollOf = (entry: ChatMessage): PollRecord | null => (entry.kind === 'poll' && entry.poll ? entry.poll : null);

/** The voter's selection replaces their earlier one in every entry of that poll that it fits. */
export function applyVote(list: ChatMessage[], pollId: string, voter: string, selection: number[]): ChatMessage[] {
  return mapEntries(list, (entry) => {
    const poll = pollOf(entry);
    if (poll?.poll_id !== pollId || !isValidSelection(poll, selection)) return null;
    return { ...entry, poll: { ...poll, votes: { ...poll.votes, [voter]: selection } } };
  });
}
