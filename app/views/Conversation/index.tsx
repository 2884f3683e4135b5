import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ArrowLeft, Bell, BellOff, CheckCircle2, Flame, Lock, Pin, PinOff, RefreshCw, Search, ShieldCheck, X } from 'lucide-preact';
import type { GroupSummary } from '../../crypto/records';
import { FORMER_MEMBER_TEXT, isFormerMember, rotateGroupKeys } from '../../groups/membership';
import { isVerified } from '../../groups/settings';
import { searchInChat } from '../../messaging/chat-list';
import { provesItsId } from '../../messaging/contacts';
import { timerLabel } from '../../messaging/format';
import { pinMessage } from '../../messaging/outgoing';
import { toggleMute } from '../../settings/preferences';
import type { ChatMessage } from '../../state/records';
import { jumpToMessage, showInspector } from '../../state/screen-actions';
import { MLS_IMPLEMENTATION } from '../../version';
import { CallButtons } from '../../../calls/CallButtons';
import { ChatAvatar } from '../common/Avatar';
import { useSession } from '../common/context';
import { useAppState } from '../common/use-app-state';
import { useBorrowedFocus } from '../common/use-focus-on-mount';
import { Composer } from './Composer';
import { JoinRequestBanners } from './JoinRequestBanners';
import { MessageRow, SystemRow, type RowContext } from './MessageRow';
import { UserText } from '../common/UserText';
import { outboxMarks } from './OutboxMarks';

const NO_MESSAGES: ChatMessage[] = [];

/** How many of the newest messages are drawn at first; scrolling up draws that many more. */
export const MESSAGE_WINDOW = 150;
const LOAD_OLDER_THRESHOLD_PX = 80;

function subtitle(group: GroupSummary): { text: string; desktopOnly: boolean } {
  if (group.is_saved_notes) return { text: 'Privates Notizbuch · Handy ↔ PC', desktopOnly: true };
  if (group.is_direct) return { text: `Verschlüsselt · ${MLS_IMPLEMENTATION}`, desktopOnly: true };
  return { text: group.description || `${group.members.length} Mitglieder · Unsichtbare Gruppe`, desktopOnly: false };
}

/** The open chat: header, search and pin bars, the message list and the composer. */
export function Conversation({ group }: { group: GroupSummary }) {
  const former = isFormerMember(group);
  const session = useSession();
  const [searchOpen, setSearchOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [picker, setPicker] = useState<string | null>(null);
  const id = group.group_id;
  const { muted, verified, messages, pinned, inspectorOpen, calling } = useAppState((s) => ({
    muted: s.mutedGroupIds.includes(id),
    verified: isVerified(s.verifiedSafetyNumbers, group),
    inspectorOpen: s.inspectorOpen,
    messages: s.messagesByGroup[id] ?? NO_MESSAGES,
    pinned: s.pinnedByGroup[id],
    calling: s.call !== null,
  }));
  const shown = useMemo(() => searchInChat(messages, query), [messages, query]);
  const sub = subtitle(group);

  return (
    <section class="conversation" aria-label={group.name}>
      <header class="chat-header">
        <button class="icon-btn back-btn" type="button" title="Zurück" onClick={() => session.messenger.selectChat(null)}>
          <ArrowLeft size={18} />
        </button>
        <ChatAvatar group={group} />
        <div class="chat-title">
          <div class="row nowrap">
            <strong class="ellipsis" data-testid="chat-name">
              <UserText text={group.name} />
            </strong>
            {verified && (
              <span class="pill success">
                <CheckCircle2 size={12} /> Verifiziert
              </span>
            )}
            <span class="pill desktop-only">
              <Lock size={12} />E{group.epoch}
            </span>
            {group.disappearing_ttl_secs > 0 && (
              <span class="pill warning">
                <Flame size={12} /> {timerLabel(group.disappearing_ttl_secs)}
              </span>
            )}
          </div>
          <span class={sub.desktopOnly ? 'chat-subtitle desktop-only' : 'chat-subtitle'}>{sub.text}</span>
        </div>
        <div class="header-buttons">
          {!group.is_saved_notes && !former && <CallButtons calls={session.calls} chat={group} busy={calling} />}
          <button
            class={muted ? 'icon-btn warning' : 'icon-btn'}
            type="button"
            title={muted ? 'Stummschaltung für diesen Chat aufheben' : 'Diesen Chat / diese Gruppe stummschalten (kein Ton & kein Push)'}
            onClick={() => toggleMute(session, id, group.name)}
          >
            {muted ? <BellOff size={18} /> : <Bell size={18} />}
          </button>
          <button
            class="icon-btn"
            type="button"
            title="Im Chat lokal suchen"
            onClick={() => {
              setSearchOpen(!searchOpen);
              setQuery('');
            }}
          >
            <Search size={18} />
          </button>
          {!former && (
            <button
              class="icon-btn desktop-only"
              type="button"
              title="Schlüssel & blinde Mailbox jetzt rotieren (Post-Compromise Security)"
              onClick={() => void rotateGroupKeys(session.groups, id)}
            >
              <RefreshCw size={18} />
            </button>
          )}
          <button
            class={inspectorOpen ? 'icon-btn on' : 'icon-btn'}
            type="button"
            title="Zire-Knowledge Sicherheits-Inspektor & Mitglieder"
            onClick={() => showInspector(session.state, !inspectorOpen)}
          >
            <ShieldCheck size={18} />
          </button>
        </div>
      </header>
      {searchOpen && (
        <ChatSearchBar
          query={query}
          count={shown.length}
          onQuery={setQuery}
          onClose={() => {
            setSearchOpen(false);
            setQuery('');
          }}
        />
      )}
      {pinned && (
        <div class="pinned-bar">
          <button class="pinned-jump" type="button" onClick={() => jumpToMessage(session.state, session.deps.timers, pinned.target_id)}>
            <Pin size={14} />
            <strong>Angepinnt:</strong>
            <UserText class="ellipsis" text={pinned.preview} />
          </button>
          <button
            class="icon-btn small"
            type="button"
            title="Angepinnte Nachricht lösen"
            onClick={() => void pinMessage(session.messenger, null)}
          >
            <PinOff size={14} />
          </button>
        </div>
      )}
      <JoinRequestBanners groupId={id} />
      <MessageList group={group} all={messages} shown={shown} picker={picker} setPicker={setPicker} />
      {former ? (
        <p class="banner" role="status" data-testid="former-member">
          {FORMER_MEMBER_TEXT}
        </p>
      ) : (
        <Composer groupId={id} />
      )}
    </section>
  );
}

interface SearchBarProps {
  query: string;
  count: number;
  onQuery: (query: string) => void;
  onClose: () => void;
}

/** The in-chat search: it takes the cursor when it opens; Escape closes it and gives the cursor back. */
function ChatSearchBar({ query, count, onQuery, onClose }: SearchBarProps) {
  const bar = useBorrowedFocus<HTMLDivElement>((region) => region.querySelector('input'));
  return (
    <div class="chat-search" ref={bar}>
      <input
        type="search"
        aria-label="Nachrichten in diesem Chat lokal durchsuchen"
        placeholder="Nachrichten in diesem Chat lokal durchsuchen…"
        value={query}
        onInput={(e) => onQuery(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.preventDefault();
          onClose();
        }}
      />
      <span class="muted">{count} Treffer</span>
      <button class="icon-btn" type="button" title="Suche schließen" onClick={onClose}>
        <X size={16} />
      </button>
    </div>
  );
}

interface ListProps {
  group: GroupSummary;
  all: ChatMessage[];
  shown: ChatMessage[];
  picker: string | null;
  setPicker: (id: string | null) => void;
}

/**
 * The newest messages of the chat, oldest first, windowed so that long histories open quickly;
 * scrolling to the top draws older ones, and a jump widens the window to its target.
 */
function MessageList({ group, all, shown, picker, setPicker }: ListProps) {
  const session = useSession();
  const s = useAppState((s) => ({
    highlighted: s.highlightedMessage,
    ownInboxId: s.profile?.inbox_id ?? '',
    readWatermark: s.readWatermarks[group.group_id] ?? 0,
    readReceiptsEnabled: s.readReceiptsEnabled,
    clock: s.clock,
    outbox: s.outbox,
    uploads: s.outboxUploads,
  }));
  const [windowSize, setWindowSize] = useState(MESSAGE_WINDOW);
  const list = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const keepOffset = useRef<number | null>(null);
  const byId = useMemo(() => new Map(all.map((m) => [m.id, m])), [all]);
  const { highlighted } = s;

  const targetIndex = highlighted ? shown.findIndex((m) => m.id === highlighted) : -1;
  const needed = targetIndex >= 0 ? shown.length - targetIndex : 0;
  const size = Math.max(windowSize, needed);
  const visible = shown.length > size ? shown.slice(shown.length - size) : shown;

  useEffect(() => {
    end.current?.scrollIntoView({ behavior: 'smooth', block: 'end' });
  }, [group.group_id, all]);

  useEffect(() => {
    if (highlighted) document.getElementById(`msg-${highlighted}`)?.scrollIntoView({ behavior: 'smooth', block: 'center' });
  }, [highlighted, size]);

  // Older messages appear above: keep what the user looked at in place.
  useLayoutEffect(() => {
    const el = list.current;
    if (el && keepOffset.current !== null) {
      el.scrollTop = el.scrollHeight - keepOffset.current;
      keepOffset.current = null;
    }
  }, [size]);

  const onScroll = () => {
    const el = list.current;
    if (!el || el.scrollTop > LOAD_OLDER_THRESHOLD_PX || visible.length >= shown.length) return;
    keepOffset.current = el.scrollHeight - el.scrollTop;
    setWindowSize(size + MESSAGE_WINDOW);
  };

  const { ownInboxId, readWatermark, readReceiptsEnabled, clock, outbox, uploads } = s;
  const marks = useMemo(() => outboxMarks(outbox, uploads, group.group_id), [outbox, uploads, group.group_id]);
  const isGroup = !group.is_direct && !group.is_saved_notes;
  const members = group.members;
  const unverified = useMemo(() => new Set(members.filter((m) => !provesItsId(m)).map((m) => m.safety_fingerprint)), [members]);
  const ctx = useMemo<RowContext>(
    () => ({ session, groupId: group.group_id, isGroup, isSavedNotes: group.is_saved_notes, ownInboxId, unverified, setPicker }),
    [session, group.group_id, isGroup, group.is_saved_notes, ownInboxId, unverified, setPicker],
  );
  return (
    // A log: screen readers read out the messages added at its end, not the whole list again.
    <div class="message-list" ref={list} onScroll={onScroll} data-testid="message-list" role="log">
      {visible.map((m) =>
        m.kind === 'system' ? (
          <SystemRow key={m.id} message={m} />
        ) : (
          <MessageRow
            key={m.id}
            message={m}
            ctx={ctx}
            quoted={m.reply_to ? byId.get(m.reply_to) : undefined}
            read={m.is_self && readReceiptsEnabled && readWatermark >= m.timestamp_ms}
            clock={m.expires_at_ms != null ? clock : 0}
            highlighted={m.id === highlighted}
            pickerOpen={picker === m.id}
            outbox={marks.get(m.id)}
          />
        ),
      )}
      <div ref={end} class="list-end" />
    </div>
  );
}
