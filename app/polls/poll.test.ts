import { describe, expect, it } from 'vitest';
import { chatMessage } from '../../tests/support/chat-records';
import { applyVote, nextSelection, pollSubtitle, tallyPoll } from './poll';
import type { PollRecord } from './records';

const poll = (votes: Record<string, number[]>, allow_multiple = true): PollRecord => ({
  poll_id: 'p1',
  question: 'Wann?',
  options: ['Samstag', 'Sonntag', 'Montag'],
  allow_multiple,
  votes,
});

describe('poll selection and tally', () => {
  it.each([
    ['single: first choice', [], 1, false, [1]],
    ['single: another option moves the vote', [1], 2, false, [2]],
    ['single: the chosen option again withdraws', [2], 2, false, []],
    ['multiple: an option is added', [0], 2, true, [0, 2]],
    ['multiple: a chosen option is taken out', [0, 2], 0, true, [2]],
  ])('%s', (_name, current, index, multiple, expected) => {
    expect(nextSelection(current, index, multiple)).toEqual(expected);
  });

  it('counts options against all chosen options and voters with a selection', () => {
    const tally = tallyPoll(poll({ me: [0, 1], bob: [0], carol: [] }), 'me');
    expect(tally.voters).toBe(2);
    expect(tally.options).toEqual([
      { label: 'Samstag', count: 2, percent: 67, mine: true },
      { label: 'Sonntag', count: 1, percent: 33, mine: true },
      { label: 'Montag', count: 0, percent: 0, mine: false },
    ]);
    expect(pollSubtitle(true, tally.voters)).toBe('Mehrfachauswahl · 2 Teilnehmer · E2EE');
  });

  it('shows zero shares without votes, one voter as "Stimme", and nothing of a selection no client sends', () => {
    expect(tallyPoll(poll({}), 'me').options.map((o) => [o.count, o.percent])).toEqual([
      [0, 0],
      [0, 0],
      [0, 0],
    ]);
    expect(pollSubtitle(false, 0)).toBe('Einzelauswahl · 0 Teilnehmer · E2EE');
    // Kept from before votes were checked: an index beyond the options, one twice, two in a single-choice poll.
    const tally = tallyPoll(poll({ bob: [1, 7], carol: [2, 2], dan: [1] }), 'me');
    expect(tally.options.map((o) => [o.count, o.percent])).toEqual([
      [0, 0],
      [1, 100],
      [0, 0],
    ]);
    expect(pollSubtitle(false, tally.voters)).toBe('Einzelauswahl · 1 Stimme · E2EE');
    expect(tallyPoll(poll({ bob: [0, 1], dan: [1] }, false), 'me').options.map((o) => o.count)).toEqual([0, 1, 0]);
  });

  it("replaces the voter's selection in every entry of that poll only", () => {
    const entry = chatMessage('p1', { kind: 'poll', poll: poll({ bob: [0] }) });
    const other = chatMessage('p2', { kind: 'poll', poll: { ...poll({ bob: [0] }), poll_id: 'p2' } });
    const list = [entry, chatMessage('t'), other];
    const next = applyVote(list, 'p1', 'bob', [2]);
    expect(next[0]!.poll!.votes).toEqual({ bob: [2] });
    expect(next.slice(1)).toEqual(list.slice(1));
    expect(applyVote(list, 'unbekannt', 'bob', [1])).toBe(list);
  });
});
