import { useRef, useState } from 'preact/hooks';
import {
  Check,
  CheckCheck,
  CornerUpRight,
  Eye,
  EyeOff,
  Flame,
  Forward,
  Lock,
  Pencil,
  Pin,
  Reply,
  ShieldCheck,
  SmilePlus,
  Trash2,
} from 'lucide-preact';
import { quoteLine } from '../../messaging/chat-list';
import { UNVERIFIED_LABEL, UNVERIFIED_TITLE } from '../../messaging/contacts';
import { clockTime, remainingTime } from '../../messaging/format';
import { chooseForwardSource, replyTo, startEdit } from '../../messaging/composer';
import { addReaction, deleteForEveryone, openViewOnce, pinMessage, QUICK_REACTIONS } from '../../messaging/outgoing';
import type { ChatMessage } from '../../state/records';
import { jumpToMessage } from '../../state/screen-actions';
import type { Session } from '../../session/session';
import { FileCard } from '../Attachments/FileCard';
import { hasRecordCard, RecordCard } from '../Polls/Cards';
import { memoised } from './memoised';
import { UserText } from '../common/UserText';
import { OutboxActions, OutboxMetaMark, type OutboxMark } from './OutboxMarks';

export const SWIPE_START_PX = 10;
export const SWIPE_MAX_PX = 68;
export const SWIPE_REPLY_PX = 46;
export const SWIPE_VERTICAL_LIMIT_PX = 32;

/** What every row of a chat shares; one object for as long as none of it changes. */
export interface RowContext {
  session: Session;
  groupId: string;
  isGroup: boolean;
  isSavedNotes: boolean;
  ownInboxId: string;
  /** Fingerprints of members whose key does not prove the inbox id they name. */
  unverified: ReadonlySet<string>;
  setPicker: (messageId: string | null) => void;
}

/**
 * A row's props, each one only what this row shows: a row redraws when its own message, quote,
 * receipt or countdown changes, not for every message that arrives or every tick of the clock.
 */
interface RowProps {
  message: ChatMessage;
  ctx: RowContext;
  /** The quoted message, when it is in the chat (searched or not). */
  quoted: ChatMessage | undefined;
  /** An own message the others have read, with read receipts on. */
  read: boolean;
  /** The clock, for a row that counts down to its expiry; 0 for the others. */
  clock: number;
  highlighted: boolean;
  pickerOpen: boolean;
  /** What of this entry waits in the outbox or was refused there. */
  outbox: OutboxMark | undefined;
}

export const SystemRow = memoised(function SystemRow({ message }: { message: ChatMessage }) {
  return (
    <div class="system-row" id={`msg-${message.id}`}>
      <span class="system-pill">
        <ShieldCheck size={13} /> {message.text}
      </span>
    </div>
  );
});

function ViewOnceBody({ message, ctx }: { message: ChatMessage; ctx: RowContext }) {
  const medium = message.kind === 'file' ? 'Medium' : 'Nachricht';
  if (message.view_once_opened) {
    return (
      <div class="view-once-card">
        <EyeOff size={16} /> Einmal-Nachricht wurde geöffnet & vernichtet
      </div>
    );
  }
  if (message.is_self) {
    return (
      <div class="view-once-card">
        <Eye size={16} /> Einmal-{medium} gesendet (löscht sich nach 1× Ansehen)
      </div>
    );
  }
  return (
    <button type="button" class="view-once-card button" onClick={() => openViewOnce(ctx.session.messenger, ctx.groupId, message)}>
      <Eye size={16} /> Einmal-{medium} ansehen (1× sichtbar)
    </button>
  );
}

function Body({ message, ctx }: { message: ChatMessage; ctx: RowContext }) {
  if (message.deleted) return <p class="message-text deleted">🗑 {message.text}</p>;
  if (message.view_once) return <ViewOnceBody message={message} ctx={ctx} />;
  if (hasRecordCard(message)) return <RecordCard message={message} groupId={ctx.groupId} ownInboxId={ctx.ownInboxId} />;
  if (message.kind === 'file' && message.file) return <FileCard message={message} />;
  return (
    <p class="message-text" dir="auto">
      <UserText text={message.text ?? ''} />
    </p>
  );
}

const actionButtons = (row: HTMLElement) => [...row.querySelectorAll<HTMLButtonElement>(':scope > .actions button')];

/**
 * The keyboard's way to what the pointer finds by hovering: Shift+F10 or the menu key on a focused
 * row goes to its actions, arrow keys move between them (and between rows), Escape goes back to the row.
 */
function onRowKey(e: KeyboardEvent) {
  const row = e.currentTarget as HTMLElement;
  const target = e.target as HTMLElement;
  const actions = actionButtons(row);
  const at = actions.indexOf(target as HTMLButtonElement);
  const go = (el: HTMLElement | null | undefined) => {
    if (!el) return;
    e.preventDefault();
    el.focus();
  };
  if ((e.key === 'F10' && e.shiftKey) || e.key === 'ContextMenu') go(actions[0]);
  else if (at >= 0 && (e.key === 'ArrowRight' || e.key === 'ArrowLeft')) {
    go(actions[(at + (e.key === 'ArrowRight' ? 1 : actions.length - 1)) % actions.length]);
  } else if (at >= 0 && e.key === 'Escape') {
    e.stopPropagation();
    go(row);
  } else if (target === row && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
    const sibling = e.key === 'ArrowDown' ? row.nextElementSibling : row.previousElementSibling;
    go(sibling?.classList.contains('message-row') ? (sibling as HTMLElement) : null);
  }
}

/** One message: bubble, reactions, quick reactions and its actions; swipe right to reply. */
export const MessageRow = memoised(function MessageRow({ message, ctx, quoted, read, clock, highlighted, pickerOpen, outbox }: RowProps) {
  const { session } = ctx;
  const [shift, setShift] = useState(0);
  const touch = useRef<{ x: number; y: number } | null>(null);
  const reply = () => replyTo(session.state, message);
  const live = !message.deleted;
  const reactions = Object.entries(message.reactions ?? {});

  const onTouchStart = (e: TouchEvent) => {
    if (!live) return;
    const t = e.touches[0]!;
    touch.current = { x: t.clientX, y: t.clientY };
  };
  const onTouchMove = (e: TouchEvent) => {
    if (!touch.current) return;
    const t = e.touches[0]!;
    const dx = t.clientX - touch.current.x;
    const dy = Math.abs(t.clientY - touch.current.y);
    if (dx > SWIPE_START_PX && dy < SWIPE_VERTICAL_LIMIT_PX) setShift(Math.min(dx, SWIPE_MAX_PX));
  };
  const cancelSwipe = () => {
    touch.current = null;
    setShift(0);
  };
  const onTouchEnd = () => {
    if (touch.current && shift >= SWIPE_REPLY_PX) {
      reply();
      document.querySelector<HTMLTextAreaElement>('.composer-field')?.focus();
    }
    cancelSwipe();
  };

  const unverifiedSender = !message.is_self && !!message.sender_fingerprint && ctx.unverified.has(message.sender_fingerprint);
  return (
    <div
      id={`msg-${message.id}`}
      class={`message-row ${message.is_self ? 'own' : 'other'}${highlighted ? ' highlighted' : ''}${pickerOpen ? ' picking' : ''}`}
      style={{ transform: shift ? `translateX(${shift}px)` : undefined, transition: shift ? 'none' : 'transform 0.18s ease-out' }}
      onTouchStart={onTouchStart}
      onTouchMove={onTouchMove}
      onTouchEnd={onTouchEnd}
      onTouchCancel={cancelSwipe}
      tabIndex={0}
      aria-label={`${message.is_self ? 'Du' : message.sender_name}, ${clockTime(message.timestamp_ms)}`}
      onKeyDown={onRowKey}
    >
      {!message.is_self && (ctx.isGroup || unverifiedSender) && (
        <span class="sender-name">
          <UserText text={message.sender_name} />
          {unverifiedSender && (
            <span class="unverified" title={UNVERIFIED_TITLE}>
              {' '}
              ({UNVERIFIED_LABEL})
            </span>
          )}
        </span>
      )}
      <div class="bubble">
        {message.forwarded_from && live && (
          <p class="forwarded">
            <CornerUpRight size={12} /> Weitergeleitet von <UserText text={message.forwarded_from} />
          </p>
        )}
        {quoted && live && (
          <button type="button" class="quote" onClick={() => jumpToMessage(session.state, session.deps.timers, quoted.id)}>
            <strong>
              <UserText text={quoted.sender_name} />
            </strong>
            <span class="one-line">
              <UserText text={quoteLine(quoted)} />
            </span>
          </button>
        )}
        <Body message={message} ctx={ctx} />
        <p class="meta">
          {message.edited_at_ms !== undefined && live && <span>(bearbeitet)</span>}
          {message.expires_at_ms != null && live && (
            <span class="expiry" title="Verschwindende Nachricht">
              <Flame size={11} /> {remainingTime(message.expires_at_ms, clock)}
            </span>
          )}
          <span>E{message.epoch}</span>
          <span>·</span>
          <span>{clockTime(message.timestamp_ms)}</span>
          <Lock size={11} />
          {outbox?.ownMessage && <OutboxMetaMark mark={outbox} />}
          {message.is_self && live && !ctx.isSavedNotes && !outbox?.ownMessage && (
            <span class="receipt" title={read ? 'Gelesen (E2EE bestätigt)' : 'Verschlüsselt gesendet'}>
              {read ? <CheckCheck size={13} /> : <Check size={13} />}
            </span>
          )}
        </p>
      </div>
      {outbox && <OutboxActions mark={outbox} session={session} />}
      {live && reactions.length > 0 && (
        <div class="reactions">
          {reactions.map(([emoji, who]) => (
            <button
              key={emoji}
              type="button"
              class={who.includes(ctx.ownInboxId) ? 'reaction-pill own' : 'reaction-pill'}
              onClick={() => void addReaction(session.messenger, message.id, emoji)}
            >
              {emoji} {who.length}
            </button>
          ))}
        </div>
      )}
      {live && pickerOpen && (
        <div class="quick-reactions">
          {QUICK_REACTIONS.map((emoji) => (
            <button
              key={emoji}
              type="button"
              onClick={() => {
                ctx.setPicker(null);
                void addReaction(session.messenger, message.id, emoji);
              }}
            >
              {emoji}
            </button>
          ))}
        </div>
      )}
      {live && (
        <div class="actions">
          <button type="button" class="icon-btn small" title="Antworten" onClick={reply}>
            <Reply size={14} />
          </button>
          {(message.kind === 'text' || message.kind === 'file') && !(message.view_once && !message.is_self) && (
            <button
              type="button"
              class="icon-btn small"
              title="In anderen Chat weiterleiten"
              onClick={() => chooseForwardSource(session.state, message)}
            >
              <Forward size={14} />
            </button>
          )}
          <button type="button" class="icon-btn small" title="Reagieren" onClick={() => ctx.setPicker(pickerOpen ? null : message.id)}>
            <SmilePlus size={14} />
          </button>
          <button type="button" class="icon-btn small" title="Oben anpinnen" onClick={() => void pinMessage(session.messenger, message)}>
            <Pin size={14} />
          </button>
          {message.is_self && message.kind === 'text' && (
            <button type="button" class="icon-btn small" title="Signiert bearbeiten" onClick={() => startEdit(session.state, message)}>
              <Pencil size={14} />
            </button>
          )}
          {message.is_self && (
            <button
              type="button"
              class="icon-btn small danger"
              title="Für alle signiert löschen"
              onClick={() => void deleteForEveryone(session.messenger, message.id)}
            >
              <Trash2 size={14} />
            </button>
          )}
        </div>
      )}
    </div>
  );
});
