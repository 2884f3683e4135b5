import { useMemo, useState } from 'preact/hooks';
import {
  Bell,
  BellOff,
  Bookmark,
  CheckCircle2,
  Flame,
  KeyRound,
  Laptop,
  Link,
  Link2,
  Lock,
  MessageCircle,
  Moon,
  Pin,
  Search,
  Sun,
  Users,
} from 'lucide-preact';
import type { GroupSummary } from '../../crypto/records';
import { isVerified, openSavedNotes } from '../../groups/settings';
import {
  EMPTY_CHAT_LIST,
  emptyChatPreview,
  globalSearch,
  messagePreview,
  visibleChats,
  type ChatFilter,
  type SearchHit,
} from '../../messaging/chat-list';
import { togglePinnedChat, toggleMute } from '../../settings/preferences';
import { jumpToMessage, openDialog, openSettings } from '../../state/screen-actions';
import { ChatAvatar, OwnAvatar } from '../common/Avatar';
import { useSession } from '../common/context';
import { UpdateBanner } from '../common/UpdateBanner';
import { useAppState } from '../common/use-app-state';
import { InboxRefusedNotice } from '../common/InboxRefusedNotice';
import { GuestSessionList } from '../Guest/GuestSessionList';
import { UserText } from '../common/UserText';

const FOLDERS: [ChatFilter, string][] = [
  ['all', 'Alle'],
  ['direct', 'Privat'],
  ['groups', 'Gruppen'],
  ['unread', 'Ungelesen'],
];
const SEARCH_JUMP_DELAY_MS = 120;
const NO_MATCHES = 'Keine Treffer';

/** The left column: identity, actions, search, folder tabs and the chat list. */
export function Sidebar() {
  const session = useSession();
  const s = useAppState((s) => ({
    groups: s.groups,
    messagesByGroup: s.messagesByGroup,
    unreadByGroup: s.unreadByGroup,
    pinnedGroupIds: s.pinnedGroupIds,
  }));
  const [filter, setFilter] = useState<ChatFilter>('all');
  const [query, setQuery] = useState('');
  const chats = visibleChats(s.groups, filter, query, s);
  // Searching every chat is the costly part of a redraw; it reruns only when its inputs change.
  const hits = useMemo(() => globalSearch(s.groups, s.messagesByGroup, query), [s.groups, s.messagesByGroup, query]);
  const openHit = (hit: SearchHit) => {
    session.messenger.selectChat(hit.groupId);
    setQuery('');
    session.deps.timers.setTimeout(() => jumpToMessage(session.state, session.deps.timers, hit.messageId), SEARCH_JUMP_DELAY_MS);
  };
  return (
    <aside class="sidebar">
      <SidebarHeader />
      <InboxRefusedNotice />
      <UpdateBanner place="sidebar" />
      <div class="action-row">
        <button class="btn" type="button" onClick={() => openDialog(session.state, 'new_dm')}>
          <MessageCircle size={16} /> 1-zu-1
        </button>
        <button class="btn btn-accent" type="button" onClick={() => openDialog(session.state, 'new_group')}>
          <Users size={16} /> Gruppe
        </button>
        <button
          class="btn"
          type="button"
          title="Gespeicherte Nachrichten (dein privates Handy ↔ PC Notizbuch)"
          onClick={() => void openSavedNotes(session.groups)}
        >
          <Bookmark size={16} /> Notizen
        </button>
      </div>
      <label class="search-field">
        <Search size={15} />
        <input
          type="search"
          aria-label="Alle Chats & Nachrichten lokal durchsuchen"
          placeholder="Alle Chats & Nachrichten lokal durchsuchen…"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
      </label>
      <div class="folder-tabs">
        {/* The guest link button is an action, not a folder: it stands beside the tab list. */}
        <div class="folder-tab-list" role="tablist" aria-label="Ordner">
          {FOLDERS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={filter === id}
              class={filter === id ? 'tab active' : 'tab'}
              onClick={() => setFilter(id)}
            >
              {label}
            </button>
          ))}
        </div>
        <button
          type="button"
          class="tab guest-tab"
          title="Einmal-Gastlink erstellen (E2EE Chat ohne App-Installation)"
          onClick={() => openDialog(session.state, 'guest_link')}
        >
          <Link2 size={13} /> Gast-Link
        </button>
      </div>
      {hits.length > 0 && (
        <section class="search-hits" aria-label="Nachrichten-Treffer">
          <h3>Nachrichten-Treffer ({hits.length})</h3>
          {hits.map((hit) => (
            <button key={`${hit.groupId}:${hit.messageId}`} type="button" class="search-hit" onClick={() => openHit(hit)}>
              <span class="hit-head">
                {hit.chatName} · {hit.senderName}
              </span>
              <span class="hit-snippet">{hit.snippet}</span>
            </button>
          ))}
        </section>
      )}
      <GuestSessionList />
      <nav class="chat-list" aria-label="Chats">
        {chats.length > 0 ? (
          chats.map((g) => <ChatItem key={g.group_id} group={g} />)
        ) : (
          // A filter that matches nothing is not an empty chat list.
          <p class="muted empty-list">{s.groups.length === 0 ? EMPTY_CHAT_LIST : NO_MATCHES}</p>
        )}
      </nav>
    </aside>
  );
}

function SidebarHeader() {
  const session = useSession();
  const s = useAppState((s) => ({ theme: s.theme, name: s.profile?.display_name, connected: s.connected }));
  const settings = () => openSettings(session.state);
  const dark = s.theme === 'dark';
  return (
    <header class="sidebar-header">
      <button class="identity-chip" type="button" title="Meine Identität & Privatsphäre" onClick={settings}>
        <OwnAvatar />
        <span class="identity-text">
          <strong data-testid="display-name">{s.name}</strong>
          <span class="status-line">
            <span class={s.connected ? 'status-dot lit' : 'status-dot'} />
            {s.connected ? 'RAM-Only Blind-Relay' : 'Verbinde…'}
          </span>
        </span>
      </button>
      <div class="header-buttons">
        <button
          class="icon-btn"
          type="button"
          title={dark ? 'Hellmodus aktivieren' : 'Dunkelmodus aktivieren'}
          onClick={() => session.shell.setTheme(dark ? 'light' : 'dark')}
        >
          {dark ? <Sun size={18} /> : <Moon size={18} />}
        </button>
        <button
          class="icon-btn"
          type="button"
          title="Zweitgerät (PC / Handy) per QR-Code koppeln"
          onClick={() => openDialog(session.state, 'pairing')}
        >
          <Laptop size={18} />
        </button>
        <button
          class="icon-btn"
          type="button"
          title="Per Zire-Knowledge Einladungslink beitreten"
          onClick={() => openDialog(session.state, 'join_link')}
        >
          <Link size={18} />
        </button>
        <button class="icon-btn" type="button" title="Meine Kontakt-ID, Profilbild, Privatsphäre & Backup" onClick={settings}>
          <KeyRound size={18} />
        </button>
        <button class="icon-btn" type="button" title="Tresor sofort sperren" onClick={() => session.lockSession()}>
          <Lock size={18} />
        </button>
      </div>
    </header>
  );
}

/** What a chat row shows besides the group: its state, and the three sources of its preview line. */
function useChatItem(group: GroupSummary) {
  const id = group.group_id;
  return useAppState((s) => ({
    active: s.activeGroupId === id,
    unread: s.unreadByGroup[id] ?? 0,
    muted: s.mutedGroupIds.includes(id),
    pinned: s.pinnedGroupIds.includes(id),
    verified: isVerified(s.verifiedSafetyNumbers, group),
    requests: s.joinRequests.filter((r) => r.group_id === id).length,
    typing: s.typing[id],
    draft: s.draftsByGroup[id],
    last: s.messagesByGroup[id]?.at(-1),
  }));
}

function previewOf(group: GroupSummary, item: ReturnType<typeof useChatItem>) {
  const typists = Object.values(item.typing ?? {});
  if (typists.length > 0) {
    return (
      <span class="accent">
        <UserText text={typists.map((t) => t.name).join(', ')} /> schreibt…
      </span>
    );
  }
  if (!item.active && item.draft) {
    return (
      <>
        <span class="draft-tag">Entwurf:</span> <UserText text={item.draft} />
      </>
    );
  }
  return <UserText text={item.last ? messagePreview(item.last) : emptyChatPreview(group)} />;
}

function ChatItem({ group }: { group: GroupSummary }) {
  const session = useSession();
  const id = group.group_id;
  const item = useChatItem(group);
  const { active, unread, muted, pinned, verified, requests } = item;
  const open = () => session.messenger.selectChat(id);
  // The row holds three buttons side by side: opening the chat, pinning and muting (none inside another).
  return (
    <div class={active ? 'chat-item active' : 'chat-item'} data-group-id={id}>
      <button type="button" class="chat-item-open" aria-current={active ? 'true' : undefined} onClick={open}>
        <ChatAvatar group={group} />
        <span class="chat-item-body">
          <span class="chat-name">
            <UserText text={group.name} />
            {verified && <CheckCircle2 size={14} class="verified-mark" aria-label="Verifiziert" />}
          </span>
          <span class="chat-preview">{previewOf(group, item)}</span>
        </span>
        {requests > 0 && (
          <span class="badge warning-badge" title="Offene Beitrittsanfrage">
            +{requests}
          </span>
        )}
        {unread > 0 && <span class={muted ? 'badge muted-badge' : 'badge'}>{unread}</span>}
        {group.disappearing_ttl_secs > 0 && <Flame size={14} class="flame" />}
      </button>
      <span class="chat-item-side">
        {!group.is_saved_notes && (
          <button
            type="button"
            class={pinned ? 'icon-btn small on' : 'icon-btn small'}
            title={pinned ? 'Chat lösen' : 'Chat oben anpinnen'}
            onClick={() => togglePinnedChat(session, id, group.name)}
          >
            <Pin size={14} />
          </button>
        )}
        <button
          type="button"
          class="icon-btn small"
          title={muted ? 'Stummschaltung aufheben (Ton & Push wieder an)' : 'Diesen Chat stummschalten (kein Ton & kein Push)'}
          onClick={() => toggleMute(session, id, group.name)}
        >
          {muted ? <BellOff size={14} /> : <Bell size={14} />}
        </button>
      </span>
    </div>
  );
}
