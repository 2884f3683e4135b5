import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { X } from 'lucide-preact';
import { useBorrowedFocus } from './use-focus-on-mount';

interface Props {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Tab and Shift+Tab go round the layer's own controls instead of leaving it for the page behind. */
function keepTabInside(layer: HTMLElement, e: KeyboardEvent): void {
  const items = [...layer.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
  if (items.length === 0) {
    e.preventDefault();
    return;
  }
  const first = items[0]!;
  const last = items.at(-1)!;
  const inside = layer.contains(document.activeElement);
  if (e.shiftKey && (!inside || document.activeElement === first || document.activeElement === layer)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
    e.preventDefault();
    first.focus();
  }
}

/**
 * Behaviour every modal layer shares: it takes the keyboard focus when it opens (so keys go to it,
 * not to whatever stayed behind), keeps Tab inside, runs `onClose` on Escape and gives the focus
 * back to the control that opened it. The key listener is bound once per opening and reads the
 * newest `onClose`: re-binding it on every render would drop the key press whose own activity
 * handling re-renders the layer while the press is being dispatched.
 * Returns the ref for the layer's box.
 */
export function useModalLayer(onClose: () => void) {
  const box = useBorrowedFocus<HTMLDivElement>();
  const close = useRef(onClose);
  close.current = onClose;
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
      else if (e.key === 'Tab' && box.current) keepTabInside(box.current, e);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return box;
}

/** A modal dialog that closes on its backdrop, its X button and Escape; clicks inside keep it open. */
export function Dialog({ title, onClose, children }: Props) {
  const box = useModalLayer(onClose);
  return (
    <div class="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label={title.trim()} tabIndex={-1} ref={box}>
        <header class="dialog-header">
          <h2>{title}</h2>
          <button class="icon-btn" type="button" title="Schließen" onClick={onClose}>
            <X size={18} />
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}
