import type { GroupSummary } from '../crypto/records';
import type { ChatMessage } from '../state/records';

export type ChatFilter = 'all' | 'direct' | 'groups' | 'unread';

export const EMPTY_CHAT_LIST =
  'Noch keine verschlüsselten Chats. Starte einen 1-zu-1 Secret Chat, gründe eine unsichtbare Gruppe oder tritt per Einladungslink bei!';

/** What the chat list reads of the application state besides the groups. */
export interface ChatListState {
  unreadByGroup: Record<string, number>;
  pinnedGroupIds: string[];
  messagesByGroup: Record<string, ChatMessage[]>;
}

/**
 * The chats of the sidebar: filtered by folder tab and search text, the saved-notes chat first,
 * then pinned chats, each part with the latest activity first. A chat's activity is the time of its
 * newest message; every way a chat comes into being leaves a system entry, so a new chat counts
 * from its creation. Chats without any message come last, and ties keep the stored order.
 */
export function visibleChats(groups: GroupSummary[], filter: ChatFilter, query: string, state: ChatListState): GroupSummary[] {
  const q = query.trim().toLowerCase();
  const pinned = new Set(state.pinnedGroupIds);
  const rank = (g: GroupSummary) => (g.is_saved_notes ? 0 : pinned.has(g.group_id) ? 1 : 2);
  const activity = (g: GroupSummary) => state.messagesByGroup[g.group_id]?.at(-1)?.timestamp_ms ?? -Infinity;
  return groups
    .filter((g) => {
      if (filter === 'direct') return g.is_direct && !g.is_saved_notes;
      if (filter === 'groups') return !g.is_direct && !g.is_saved_notes;
      if (filter === 'unread') return (state.unreadByGroup[g.group_id] ?? 0) > 0;
      return true;
    })
    .filter(
      (g) =>
        q === '' ||
        g.name.toLowerCase().includes(q) ||
        g.description.toLowerCase().includes(q) ||
        g.members.some((m) => m.display_name.toLowerCase().includes(q)),
    )
    .map((g, index) => ({ g, index, rank: rank(g), activity: activity(g) }))
    .sort((a, b) => a.rank - b.rank || (a.activity === b.activity ? a.index - b.index : b.activity - a.activity))
    .map(({ g }) => g);
}

export const VIEW_ONCE_QUOTE = '👁️ Einmal-Nachricht';

/** The one-line preview of a message in the reply banner and quote boxes. */
export function quoteLine(entry: ChatMessage): string {
  if (entry.deleted) return 'Gelöschte Nachricht';
  // The content of a view-once message is shown only in its one-time viewer.
  if (entry.view_once) return VIEW_ONCE_QUOTE;
  if (entry.kind === 'poll') return `📊 ${entry.text ?? ''}`;
  if (entry.file?.is_voice) return '🎤 Sprachnachricht';
  if (entry.file) return `📎 ${entry.file.filename}`;
  return entry.text ?? '';
}

/** The preview of a chat's last message. */
export function messagePreview(entry: ChatMessage): string {
  if (entry.deleted) return '🗑 Nachricht gelöscht';
  if (entry.view_once) return entry.view_once_opened ? '👁️ Einmal-Nachricht geöffnet' : '👁️ Einmal-Nachricht (1×)';
  if (entry.kind === 'poll') return `📊 Umfrage: ${entry.text ?? ''}`;
  if (entry.kind === 'checklist') return `☑️ Liste: ${entry.text ?? ''}`;
  if (entry.kind === 'file') {
    if (entry.file?.is_voice) return '🎤 Verschlüsselte Sprachnachricht';
    return `📎 ${entry.file?.filename || 'Verschlüsselte Datei'}`;
  }
  return entry.text ?? '';
}

/** The preview line of a chat without messages. */
export function emptyChatPreview(group: GroupSummary): string {
  if (group.is_saved_notes) return 'Privates E2EE-Notizbuch (Handy ↔ PC)';
  if (group.is_direct) return '1-zu-1 Secret Chat über das MLS-Protokoll';
  return `${group.members.length} Mitglieder · Unsichtbare Gruppe`;
}

export interface SearchHit {
  groupId: string;
  chatName: string;
  messageId: string;
  senderName: string;
  timestampMs: number;
  snippet: string;
}

export const GLOBAL_SEARCH_MIN_CHARS = 2;
export const GLOBAL_SEARCH_MAX_HITS = 12;

/** Messages of every chat (newest first within a chat) whose searchable text holds the query. */
export function globalSearch(groups: GroupSummary[], messagesByGroup: Record<string, ChatMessage[]>, query: string): SearchHit[] {
  const q = query.trim().toLowerCase();
  if (q.length < GLOBAL_SEARCH_MIN_CHARS) return [];
  const hits: SearchHit[] = [];
  for (const group of groups) {
    const messages = messagesByGroup[group.group_id] ?? [];
    for (let i = messages.length - 1; i >= 0; i--) {
      const m = messages[i]!;
      if (m.deleted || m.view_once || m.kind === 'system') continue;
      const searchable = [m.text, m.file?.filename, m.file?.caption]
        .filter((t) => t)
        .join(' ')
        .toLowerCase();
      if (!searchable.includes(q)) continue;
      hits.push({
        groupId: group.group_id,
        chatName: group.name,
        messageId: m.id,
        senderName: m.sender_name,
        timestampMs: m.timestamp_ms,
        snippet: m.text || m.file?.filename || '',
      });
      if (hits.length === GLOBAL_SEARCH_MAX_HITS) return hits;
    }
  }
  return hits;
}

/**
 * Messages of the open chat whose text, sender name or file name holds the query; neither the text
 * nor the file name of a view-once message is searched, since its bubble shows neither.
 */
export function searchInChat(messages: ChatMessage[], query: string): ChatMessage[] {
  const q = query.trim().toLowerCase();
  if (q === '') return messages;
  return messages.filter((m) =>
    (m.view_once ? [m.sender_name] : [m.text, m.sender_name, m.file?.filename]).some((t) => t?.toLowerCase().includes(q)),
  );
}
