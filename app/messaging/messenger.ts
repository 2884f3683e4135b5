import { emptyComposer, type AppState } from '../state/app-state';
import type { ChatMessage, PinnedMessage, WireRecord } from '../state/records';
import { HANDLED_REACTIONS_KEPT, HANDLED_WELCOMES_KEPT, SEEN_SEQS_KEPT } from '../state/vault-content';
import { APP_NAME } from '../version';
import type { MessagingHost } from './host';
import type { OwnIdentity } from './own-device';
import { pinsAfterChange } from './chat-entries';

export const NOTIFICATION_TITLE = APP_NAME;
export const NOTIFICATION_BODY = 'Neue Ende-zu-Ende-verschlüsselte Nachricht eingegangen';
const WIRE_PREVIEW_CHARS = 96;

/** The first 96 characters of a ciphertext followed by "…", as the inspector shows it. */
export function ciphertextPreview(ciphertext: string): string {
  return `${ciphertext.slice(0, WIRE_PREVIEW_CHARS)}…`;
}

/**
 * Messaging on top of the session: the chat histories, the chat shown, the shared bookkeeping of
 * sent and received items, and the memories that last for one run of the application.
 */
export class Messenger {
  /** Last read receipt sent per chat (`up_to_timestamp_ms`); not saved, not cleared by locking. */
  readonly lastReadReceipt = new Map<string, number>();
  /** Last typing signal sent per chat (ms). */
  readonly lastTypingSignal = new Map<string, number>();

  /** The handling running (or queued) per mailbox; see `inOrder`. */
  private readonly mailboxTurns = new Map<string, Promise<void>>();
  /**
   * Per mailbox, the last seq a fetch of this connection has handled: later fetches ask only for
   * what follows. The first fetch after every (re)connection starts at 0, since a relay that lost
   * its memory starts counting anew.
   */
  private readonly fetchCursors = new Map<string, number>();
  /** When the open session connected; what was posted after it cannot be an old item fetched again. */
  connectedAtMs = 0;

  constructor(readonly host: MessagingHost) {}

  /**
   * Runs work on one mailbox after the work queued before it on that mailbox. The MLS layer keeps
   * keys of only a few generations back, so a push or a second sync must not overtake a backlog
   * that gives the screen a turn halfway.
   */
  inOrder<T>(mailboxId: string, work: () => Promise<T>): Promise<T> {
    const turn = (this.mailboxTurns.get(mailboxId) ?? Promise.resolve()).then(work, work);
    const settled = turn.then(
      () => undefined,
      () => undefined,
    );
    this.mailboxTurns.set(mailboxId, settled);
    void settled.then(() => {
      if (this.mailboxTurns.get(mailboxId) === settled) this.mailboxTurns.delete(mailboxId);
    });
    return turn;
  }

  get state() {
    return this.host.state;
  }

  now(): number {
    return this.host.timers.now();
  }

  own(): OwnIdentity {
    const { profile, linkedDevices } = this.state.get();
    return { profile, linkedDevices };
  }

  /**
   * Opens a chat (or none): the composer text of the chat left becomes its draft, the new chat's
   * draft fills the composer, targets clear and the new chat counts as read.
   */
  selectChat(groupId: string | null): void {
    const { activeGroupId, composer, draftsByGroup } = this.state.get();
    if (groupId !== null && groupId === activeGroupId) {
      // The chat is open already: what is being typed, and the answer being written, stay.
      this.state.update((s) => {
        const unreadByGroup = { ...s.unreadByGroup };
        delete unreadByGroup[groupId];
        return { unreadByGroup };
      });
      return;
    }
    if (activeGroupId !== null) {
      const drafts = { ...draftsByGroup };
      const typed = composer.editTarget ? composer.textBeforeEdit : composer.text;
      if (typed.trim() !== '') drafts[activeGroupId] = typed;
      else delete drafts[activeGroupId];
      this.state.update({ draftsByGroup: drafts });
      this.host.saveVault();
    }
    this.state.update((s) => {
      const unreadByGroup = { ...s.unreadByGroup };
      if (groupId !== null) delete unreadByGroup[groupId];
      const draft = groupId === null ? '' : (s.draftsByGroup[groupId] ?? '');
      return { activeGroupId: groupId, unreadByGroup, composer: { ...emptyComposer(s.composer.viewOnce), text: draft } };
    });
  }

  /** Replaces one chat's entry list, computed from its current value. */
  updateChat(groupId: string, change: (list: ChatMessage[]) => ChatMessage[]): void {
    this.state.update((s) => {
      const current = s.messagesByGroup[groupId] ?? [];
      const next = change(current);
      if (next === current) return {};
      return {
        messagesByGroup: { ...s.messagesByGroup, [groupId]: next },
        pinnedByGroup: pinsAfterChange(s.pinnedByGroup, groupId, current, next),
      };
    });
  }

  /**
   * Adds an entry at the end of its chat unless its id is already there. Messages of others raise
   * the unread counter (unless shown right now) and, in chats that are not muted, the tone and
   * the notification. Returns whether the entry was added.
   */
  appendMessage(groupId: string, entry: ChatMessage): boolean {
    if ((this.state.get().messagesByGroup[groupId] ?? []).some((e) => e.id === entry.id)) return false;
    this.updateChat(groupId, (list) => [...list, entry]);
    if (entry.is_self || entry.kind === 'system') return true;
    const { platform } = this.host;
    const s = this.state.get();
    const visible = platform.isVisible();
    if (s.activeGroupId !== groupId || !visible) {
      this.state.update((c) => ({ unreadByGroup: { ...c.unreadByGroup, [groupId]: (c.unreadByGroup[groupId] ?? 0) + 1 } }));
    }
    if (s.mutedGroupIds.includes(groupId)) return true;
    if (s.soundEnabled) platform.playMessageTone();
    if (s.notificationsEnabled && !visible) platform.showNotification(NOTIFICATION_TITLE, NOTIFICATION_BODY);
    return true;
  }

  fetchCursor(mailboxId: string): number {
    return this.fetchCursors.get(mailboxId) ?? 0;
  }

  advanceFetchCursor(mailboxId: string, seq: number): void {
    if (seq > this.fetchCursor(mailboxId)) this.fetchCursors.set(mailboxId, seq);
  }

  resetFetchCursors(): void {
    this.fetchCursors.clear();
  }

  /** Marks a relay item as handled in the persisted bookkeeping. */
  noteSeq(seq: number, cursor?: { mailboxId: string } | { welcomeKey: string }): void {
    this.state.update((s) => {
      // Only the last entries are ever saved, so memory keeps no more than those either.
      const seenSeqs = s.seenSeqs.includes(seq) ? s.seenSeqs : [...s.seenSeqs, seq].slice(-SEEN_SEQS_KEPT);
      const patch: Partial<AppState> = { seenSeqs };
      if (cursor && 'welcomeKey' in cursor) {
        if (seq > s.lastWelcomeSeq) patch.lastWelcomeSeq = seq;
        patch.handledWelcomes = [...s.handledWelcomes, cursor.welcomeKey].slice(-HANDLED_WELCOMES_KEPT);
      }
      if (cursor && 'mailboxId' in cursor && seq > (s.lastMailboxSeq[cursor.mailboxId] ?? 0)) {
        patch.lastMailboxSeq = { ...s.lastMailboxSeq, [cursor.mailboxId]: seq };
      }
      return patch;
    });
  }

  /** Notes a reaction's stamp; false when it was taken in hand before (then it changes nothing). */
  takeReactionOnce(stamp: string): boolean {
    if (this.state.get().handledReactions.includes(stamp)) return false;
    this.state.update((s) => ({ handledReactions: [...s.handledReactions, stamp].slice(-HANDLED_REACTIONS_KEPT) }));
    return true;
  }

  /** Sets the chat's pinned message, or clears it with null. */
  setPin(groupId: string, pin: PinnedMessage | null): void {
    this.state.update((s) => {
      const pinnedByGroup = { ...s.pinnedByGroup };
      if (pin) pinnedByGroup[groupId] = pin;
      else delete pinnedByGroup[groupId];
      return { pinnedByGroup };
    });
  }

  setWireView(groupId: string, record: WireRecord): void {
    this.state.update((s) => ({ wireView: { ...s.wireView, [groupId]: record } }));
  }
}
