import type { ChatMessage } from '../../../app/state/records';

/** A chat history of `count` ordinary text messages spread over ten chats. */
export function syntheticHistory(count: number): Record<string, ChatMessage[]> {
  const byGroup: Record<string, ChatMessage[]> = {};
  for (let i = 0; i < count; i++) {
    const groupId = `${(i % 10).toString(16).padStart(2, '0')}${'ab'.repeat(15)}`;
    (byGroup[groupId] ??= []).push({
      id: `${i.toString(16).padStart(8, '0')}-4c1e-4f7a-9d2b-${'0'.repeat(12)}`,
      group_id: groupId,
      kind: 'text',
      sender_inbox_id: 'c0ffee'.repeat(6) + 'beef',
      sender_fingerprint: '12345 67890 12345 67890 12345 67890 12345 67890 12345 67890 12345 67890',
      sender_name: i % 2 ? 'Alice' : 'Bob',
      is_self: i % 2 === 0,
      timestamp_ms: 1_760_000_000_000 + i * 1_000,
      epoch: 3,
      text: `Nachricht ${i}: Treffen wir uns morgen um ${8 + (i % 10)} Uhr am Bahnhof? Bring bitte die Unterlagen mit.`,
      reply_to: null,
      expires_at_ms: null,
      view_once: false,
      view_once_opened: false,
    });
  }
  return byGroup;
}
