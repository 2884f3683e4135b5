import { useMemo, useState } from 'preact/hooks';
import { Bell, BellOff, Bookmark, CheckCircle2, Flame, KeyRound, Link, Lock, MessageCircle, Moon, Pin, Search, Sun, Users } from 'lucide-preact';
import type { GroupSummary } from '../../crypto/records';
import { isVerified, openSavedNotes } from '../../groups/settings';
import { EMPTY_CHAT_LIST, emptyChatPreview, globalSearch, messagePreview, visibleChats, type ChatFilter, type SearchHit } from '../../messaging/chat-list';
import { togglePinnedChat, toggleMute } from '../../session/preferences';
import type { AppState } from '../../session/app-state';
import type { Session } from '../../session/session';
import { ChatAvatar, OwnAvatar } from '../Avatar';
import { useSession } from '../context';
import { jumpToMessage } from '../jump';
import { useAppState } from '../use-app-state';

const FOLDERS: [ChatFilter, string][] = [
  ['all', 'Alle'],
  ['direct', 'Privat'],
  ['groups', 'Gruppen'],
  ['unread', 'Ungelesen'],
];
const SEARCH_JUMP_DELAY_MS = 120;

/** The left column: identity, actions, search, folder tabs and the chat list. */
export function Sidebar() {
  const session = useSession();
  const s = useAppState(session.state);
  const [filter, setFilter] = useState<ChatFilter>('all');
  const [query, setQuery] = useState('');
  const chats = visibleChats(s.groups, filter, query, s.unreadByGroup, s.pinnedGroupIds);
  // Searching every chat is the costly part of a redraw; it reruns only when its inputs change.
  const hits = useMemo(() => globalSearch(s.groups, s.messagesByGroup, query), [s.groups, s.messagesByGroup, query]);
  const openHit = (hit: SearchHit) => {
    session.selectChat(hit.groupId);
    setQuery('');
    session.deps.timers.setTimeout(() => jumpToMessage(session, hit.messageId), SEARCH_JUMP_DELAY_MS);
  };
  return (
    <aside class="sidebar">
      <SidebarHeader session={session} s={s} />
      <div class="action-row">
        <button class="btn" type="button" onClick={() => session.state.update({ openDialog: 'new_dm' })}>
          <MessageCircle size={16} /> 1-zu-1
        </button>
        <button class="btn btn-accent" type="button" onClick={() => session.state.update({ openDialog: 'new_group' })}>
          <Users size={16} /> Gruppe
        </button>
        <button class="btn" type="button" title="Gespeicherte Nachrichten (dein privates Handy ↔ PC Notizbuch)" onClick={() => void openSavedNotes(session.groups)}>
          <Bookmark size={16} /> Notizen
        </button>
      </div>
      <label class="search-field">
        <Search size={15} />
        <input
          type="search"
          placeholder="Alle Chats & Nachrichten lokal durchsuchen…"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
      </label>
      <div class="folder-tabs" role="tablist">
        {FOLDERS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={filter === id} class={filter === id ? 'tab active' : 'tab'} onClick={() => setFilter(id)}>
            {label}
          </button>
        ))}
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
      <nav class="chat-list" aria-label="Chats">
        {chats.length === 0 ? <p class="muted empty-list">{EMPTY_CHAT_LIST}</p> : chats.map((g) => <ChatItem key={g.group_id} group={g} s={s} />)}
      </nav>
    </aside>
  );
}

function SidebarHeader({ session, s }: { session: Session; s: AppState }) {
  const openSettings = () => session.state.update({ settingsOpen: true });
  const dark = s.theme === 'dark';
  return (
    <header class="sidebar-header">
      <button class="identity-chip" type="button" title="Meine Identität & Privatsphäre" onClick={openSettings}>
        <OwnAvatar s={s} />
        <span class="identity-text">
          <strong data-testid="display-name">{s.profile?.display_name}</strong>
          <span class="status-line">
            <span class={s.connected ? 'status-dot lit' : 'status-dot'} />
            {s.connected ? 'RAM-Only Blind-Relay' : 'Verbinde…'}
          </span>
        </span>
      </button>
      <div class="header-buttons">
        <button class="icon-btn" type="button" title={dark ? 'Hellmodus aktivieren' : 'Dunkelmodus aktivieren'} onClick={() => session.setTheme(dark ? 'light' : 'dark')}>
          {dark ? <Sun size={18} /> : <Moon size={18} />}
        </button>
        <button class="icon-btn" type="button" title="Per Zire-Knowledge Einladungslink beitreten" onClick={() => session.state.update({ openDialog: 'join_link' })}>
          <Link size={18} />
        </button>
        <button class="icon-btn" type="button" title="Meine Kontakt-ID, Profilbild, Privatsphäre & Backup" onClick={openSettings}>
          <KeyRound size={18} />
        </button>
        <button class="icon-btn" type="button" title="Tresor sofort sperren" onClick={() => session.lockSession()}>
          <Lock size={18} />
        </button>
      </div>
    </header>
  );
}

function previewOf(group: GroupSummary, s: AppState) {
  const typists = Object.values(s.typing[group.group_id] ?? {});
  if (typists.length > 0) return <span class="accent">{typists.map((t) => t.name).join(', ')} schreibt…</span>;
  const draft = s.draftsByGroup[group.group_id];
  if (s.activeGroupId !== group.group_id && draft) {
    return (
      <>
        <span class="draft-tag">Entwurf:</span> {draft}
      </>
    );
  }
  const last = (s.messagesByGroup[group.group_id] ?? []).at(-1);
  return last ? messagePreview(last) : emptyChatPreview(group);
}

function ChatItem({ group, s }: { group: GroupSummary; s: AppState }) {
  const session = useSession();
  const id = group.group_id;
  const active = s.activeGroupId === id;
  const unread = s.unreadByGroup[id] ?? 0;
  const muted = s.mutedGroupIds.includes(id);
  const pinned = s.pinnedGroupIds.includes(id);
  const verified = isVerified(s.verifiedSafetyNumbers, group);
  const requests = s.joinRequests.filter((r) => r.group_id === id).length;
  const open = () => session.selectChat(id);
  const stop = (action: () => void) => (e: Event) => {
    e.stopPropagation();
    action();
  };
  return (
    <div
      class={active ? 'chat-item active' : 'chat-item'}
      role="button"
      tabIndex={0}
      data-group-id={id}
      onClick={open}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          open();
        }
      }}
    >
      <ChatAvatar group={group} s={s} />
      <span class="chat-item-body">
        <span class="chat-name">
          {group.name}
          {verified && <CheckCircle2 size={14} class="verified-mark" aria-label="Verifiziert" />}
        </span>
        <span class="chat-preview">{previewOf(group, s)}</span>
      </span>
      <span class="chat-item-side">
        {requests > 0 && (
          <span class="badge warning-badge" title="Offene Beitrittsanfrage">
            +{requests}
          </span>
        )}
        {unread > 0 && <span class={muted ? 'badge muted-badge' : 'badge'}>{unread}</span>}
        {group.disappearing_ttl_secs > 0 && <Flame size={14} class="flame" />}
        {!group.is_saved_notes && (
          <button
            type="button"
            class={pinned ? 'icon-btn small on' : 'icon-btn small'}
            title={pinned ? 'Chat lösen' : 'Chat oben anpinnen'}
            onClick={stop(() => togglePinnedChat(session, id, group.name))}
          >
            <Pin size={14} />
          </button>
        )}
        <button
          type="button"
          class="icon-btn small"
          title={muted ? 'Stummschaltung aufheben (Ton & Push wieder an)' : 'Diesen Chat stummschalten (kein Ton & kein Push)'}
          onClick={stop(() => toggleMute(session, id, group.name))}
        >
          {muted ? <BellOff size={14} /> : <Bell size={14} />}
        </button>
      </span>
    </div>
  );
}
