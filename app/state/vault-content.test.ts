import { describe, expect, it } from 'vitest';
import { freshVaultFields } from './app-state';
import { buildVaultContent, vaultFieldsFromContent } from './vault-content';
import { guestSession } from '../../tests/support/chat-records';
import type { OutboxItem } from './records';

const NOW = 1_000_000;
const waitingText: OutboxItem = {
  id: 'o1',
  group_id: 'g1',
  payload: {
    type: 'text',
    id: 'm1',
    text: 'offline geschrieben',
    timestamp_ms: NOW,
    reply_to: null,
    expires_at_ms: null,
    view_once: false,
  },
  label: 'Textnachricht',
  entry_id: 'm1',
  queued_at_ms: NOW,
  failure: null,
  upload: null,
};

describe('vault content', () => {
  it('writes every key in the stored order, keeping the last 2000 seqs and unexpired guest sessions', () => {
    const fields = {
      ...freshVaultFields(),
      theme: 'light' as const,
      seenSeqs: Array.from({ length: 2500 }, (_, i) => i),
      guestSessions: [guestSession('a', NOW + 1), guestSession('b', NOW)],
    };
    const content = buildVaultContent('{"state":1}', fields, NOW);
    expect(Object.keys(content)).toEqual([
      'client_state_json',
      'messages_by_group',
      'last_welcome_seq',
      'last_mailbox_seq',
      'seen_seqs',
      'verified_safety_numbers',
      'auto_lock_mins',
      'contacts',
      'pinned_by_group',
      'active_invites',
      'sound_enabled',
      'notifications_enabled',
      'auto_cover_traffic',
      'muted_group_ids',
      'linked_devices',
      'theme',
      'read_receipts_enabled',
      'typing_indicators_enabled',
      'read_watermarks',
      'avatars_by_inbox',
      'my_avatar_data_url',
      'drafts_by_group',
      'pinned_group_ids',
      'guest_sessions',
      'duress_enabled',
      'handled_welcomes',
      'rejected_join_requests',
      'outbox',
      'handled_reactions',
    ]);
    expect(content.seen_seqs).toHaveLength(2000);
    expect(content.seen_seqs[0]).toBe(500);
    expect(content.guest_sessions).toEqual([guestSession('a', NOW + 1)]);
  });

  it('gives the defaults for missing or malformed keys and keeps the current scheme without a valid theme', () => {
    const fields = vaultFieldsFromContent(
      {
        client_state_json: 's',
        auto_lock_mins: 'five',
        sound_enabled: 0,
        theme: 'blue',
        contacts: {},
        seen_seqs: [3],
        handled_welcomes: 'x',
        rejected_join_requests: [7, 'join-1-2'],
        // An old vault has no outbox; a damaged entry of one is left out, a sound one kept.
        outbox: [{ id: 'kaputt' }, 7, waitingText],
      },
      'light',
      NOW,
    );
    expect(fields).toEqual({ ...freshVaultFields(), theme: 'light', seenSeqs: [3], rejectedJoinRequests: ['join-1-2'], outbox: [waitingText] });
    expect(vaultFieldsFromContent({ client_state_json: 's' }, 'dark', NOW).outbox).toEqual([]);
  });

  it('reads back what it wrote', () => {
    const fields = {
      ...freshVaultFields(),
      theme: 'dark' as const,
      autoLockMins: 5,
      soundEnabled: false,
      duressEnabled: true,
      pinnedGroupIds: ['g1'],
      draftsByGroup: { g1: 'Entwurf' },
      guestSessions: [guestSession('gs', NOW + 10)],
      handledWelcomes: ['welcome:1:a:b'],
      rejectedJoinRequests: ['join-5-1'],
      outbox: [waitingText, { ...waitingText, id: 'o2', failure: 'Zu groß für das Relay (HTTP 413)' }],
      handledReactions: ['g1|inbox|m1|🔥|5'],
    };
    const roundTrip = vaultFieldsFromContent(JSON.parse(JSON.stringify(buildVaultContent('s', fields, NOW))), 'light', NOW);
    expect(roundTrip).toEqual(fields);
  });
});
