import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Eye, Link2, Plus, Send, Smile, X } from 'lucide-preact';
import { quoteLine } from '../../messaging/chat-list';
import { cancelComposerTarget, chooseEmojiCategory, editComposer } from '../../messaging/composer';
import { sendComposer, sendTypingSignal } from '../../messaging/outgoing';
import { openDialog } from '../../state/screen-actions';
import { useSession } from '../common/context';
import { useAppState } from '../common/use-app-state';
import { AttachmentTray } from '../Attachments/Tray';
import { MicButton, PickerEntries, RecordingBar, usePasteFiles } from '../Attachments/ComposerParts';
import { useAttachments } from '../Attachments/use-attachments';
import { PollDialogsHost, PollMenuEntries } from '../Polls/Dialogs';
import { EMOJI_CATEGORIES, insertAt } from './emoji';
import { UserText } from '../common/UserText';

const MAX_FIELD_HEIGHT_PX = 120;

const coarsePointer = () => globalThis.matchMedia?.('(pointer: coarse)').matches ?? false;

/** Banners, emoji drawer, typing bar and the input row of the open chat. */
export function Composer({ groupId }: { groupId: string }) {
  const session = useSession();
  const s = useAppState((s) => ({ composer: s.composer, typing: s.typing[groupId], emojiCategory: s.emojiCategory }));
  const { composer } = s;
  const field = useRef<HTMLTextAreaElement>(null);
  // Enter pressed while the previous message is still on its way: sent as soon as that one is out.
  const sendWhenFree = useRef(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [attachments, files] = useAttachments();
  const onPaste = usePasteFiles();
  const setComposer = (patch: Parameters<typeof editComposer>[1]) => editComposer(session.state, patch);
  const cancelTarget = () => {
    cancelComposerTarget(session.state);
    field.current?.focus();
  };

  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_FIELD_HEIGHT_PX)}px`;
  }, [composer.text]);

  // An opened chat takes typing at once: the cursor starts in its message field.
  useLayoutEffect(() => field.current?.focus(), [groupId]);

  // Answering or editing puts the cursor where the answer is typed, before the next key arrives (an
  // effect after paint would let a quick first keystroke land on the button that was pressed).
  const target = composer.editTarget?.id ?? composer.replyTo?.id ?? null;
  useLayoutEffect(() => {
    if (target !== null) field.current?.focus();
  }, [target]);

  useEffect(() => {
    if (composer.sending || !sendWhenFree.current) return;
    sendWhenFree.current = false;
    if (composer.text.trim() !== '') submit();
  }, [composer.sending]);

  const onInput = (value: string) => {
    setComposer({ text: value });
    if (value.trim() !== '') sendTypingSignal(session.messenger, groupId);
  };
  const submit = () => {
    if (session.state.get().composer.sending) {
      sendWhenFree.current = true;
      return;
    }
    setComposer({ emojiOpen: false });
    if (files.staged.length > 0 && !composer.editTarget) attachments.submit();
    else void sendComposer(session.messenger);
    field.current?.focus();
  };
  const insertEmoji = (emoji: string) => {
    const el = field.current;
    if (!el) {
      setComposer({ text: composer.text + emoji });
      return;
    }
    const { text, caret } = insertAt(composer.text, emoji, el.selectionStart, el.selectionEnd);
    setComposer({ text });
    requestAnimationFrame(() => {
      el.focus();
      el.setSelectionRange(caret, caret);
    });
  };

  const typists = Object.values(s.typing ?? {});
  const category = EMOJI_CATEGORIES.find((c) => c.id === s.emojiCategory) ?? EMOJI_CATEGORIES[0]!;
  const editing = composer.editTarget !== null;
  const staged = files.staged.length > 0 && !editing;
  const canSend = composer.text.trim() !== '' || staged;
  const recording = files.recording !== null;
  return (
    <footer class="composer">
      {composer.editTarget && (
        <div class="composer-banner warning">
          <div>
            <strong>Nachricht bearbeiten (Ed25519-signiert)</strong>
            <div class="one-line">{composer.editTarget.text}</div>
          </div>
          <button class="icon-btn" type="button" title="Bearbeitung abbrechen" onClick={cancelTarget}>
            <X size={16} />
          </button>
        </div>
      )}
      {composer.replyTo && !editing && (
        <div class="composer-banner">
          <div>
            <strong>Antwort an {composer.replyTo.sender_name}</strong>
            <div class="one-line">{quoteLine(composer.replyTo)}</div>
          </div>
          <button class="icon-btn" type="button" title="Antwort abbrechen" onClick={cancelTarget}>
            <X size={16} />
          </button>
        </div>
      )}
      <AttachmentTray editing={editing} />
      {composer.emojiOpen && !recording && (
        <div class="emoji-drawer">
          <div class="emoji-tabs">
            {EMOJI_CATEGORIES.map((c) => (
              <button
                key={c.id}
                type="button"
                title={c.label}
                class={c.id === category.id ? 'tab active' : 'tab'}
                onClick={() => chooseEmojiCategory(session.state, c.id)}
              >
                {c.icon} {c.label}
              </button>
            ))}
            <button class="icon-btn" type="button" title="Emoji-Auswahl schließen" onClick={() => setComposer({ emojiOpen: false })}>
              <X size={16} />
            </button>
          </div>
          <div class="emoji-grid">
            {category.entries.map((emoji, i) => (
              <button key={`${i}${emoji}`} type="button" class="emoji-cell" onClick={() => insertEmoji(emoji)}>
                {emoji}
              </button>
            ))}
          </div>
        </div>
      )}
      {typists.length > 0 && (
        <div class="typing-bar">
          ✍️ <UserText text={typists.map((t) => t.name).join(', ')} /> schreibt gerade…
        </div>
      )}
      {composer.viewOnce && !editing && !recording && (
        <div class="composer-banner view-once">
          <span>
            <Eye size={14} /> Einmal-Ansicht (1×) aktiv – löscht sich nach dem Öffnen
          </span>
          <button class="icon-btn" type="button" title="Einmal-Ansicht deaktivieren" onClick={() => setComposer({ viewOnce: false })}>
            <X size={16} />
          </button>
        </div>
      )}
      {menuOpen && (
        <div class="attach-menu" role="menu">
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenuOpen(false);
              setComposer({ emojiOpen: !composer.emojiOpen });
            }}
          >
            <Smile size={16} /> Emojis einfügen (100 % offline)
          </button>
          {!editing && <PickerEntries onStaged={() => setMenuOpen(false)} />}
          {!editing && (
            <button
              type="button"
              role="menuitem"
              class={composer.viewOnce ? 'on' : ''}
              onClick={() => {
                setMenuOpen(false);
                setComposer({ viewOnce: !composer.viewOnce });
              }}
            >
              <Eye size={16} /> Einmal-Ansicht (1×): {composer.viewOnce ? 'AN' : 'AUS'}
            </button>
          )}
          {!editing && <PollMenuEntries done={() => setMenuOpen(false)} />}
          {!editing && (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenuOpen(false);
                openDialog(session.state, 'guest_link');
              }}
            >
              <Link2 size={16} /> Einmal-Gastlink (ohne App)
            </button>
          )}
        </div>
      )}
      {recording ? (
        <RecordingBar />
      ) : (
        <div class="input-row">
          <button
            type="button"
            class={menuOpen || composer.viewOnce ? 'icon-btn plus on' : 'icon-btn plus'}
            style={menuOpen ? { transform: 'rotate(45deg)' } : undefined}
            title="Medien, Kamera, Emojis, Einmal-Ansicht, Umfrage & mehr"
            disabled={composer.sending}
            onClick={() => {
              setComposer({ emojiOpen: false });
              setMenuOpen(!menuOpen);
            }}
          >
            <Plus size={20} />
          </button>
          <textarea
            ref={field}
            class="composer-field"
            rows={1}
            aria-label="Nachricht"
            placeholder={
              editing
                ? 'Bearbeiteten Text eingeben…'
                : staged
                  ? 'Optionale verschlüsselte Bildunterschrift…'
                  : 'Nachricht schreiben… (Shift+Enter für Zeilenumbruch)'
            }
            value={composer.text}
            onInput={(e) => onInput(e.currentTarget.value)}
            onPaste={onPaste}
            onKeyDown={(e) => {
              if (e.key === 'Escape' && (composer.replyTo || composer.editTarget)) {
                // Closes the answer or edit, not the screen around it.
                e.preventDefault();
                e.stopPropagation();
                cancelTarget();
                return;
              }
              if (e.key !== 'Enter' || e.shiftKey || e.isComposing || coarsePointer()) return;
              e.preventDefault();
              if (canSend) submit();
            }}
          />
          {canSend || editing ? (
            <button
              type="button"
              class="send-btn"
              title={editing ? 'Änderung signiert senden' : staged ? 'Anhänge verschlüsseln & senden' : 'Verschlüsselt senden'}
              disabled={composer.sending || !canSend}
              onClick={submit}
            >
              <Send size={18} />
            </button>
          ) : (
            <MicButton onStart={() => setComposer({ emojiOpen: false })} />
          )}
        </div>
      )}
      <PollDialogsHost groupId={groupId} />
    </footer>
  );
}
