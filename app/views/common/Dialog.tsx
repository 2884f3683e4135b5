import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { X } from 'lucide-preact';

interface Props {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
}

/**
 * Behaviour every modal layer shares: it takes the keyboard focus when it opens (so keys go to it,
 * not to whatever stayed behind) and runs `onClose` on Escape. The key listener is bound once per
 * opening and reads the newest `onClose`: re-binding it on every render would drop the key press
 * whose own activity handling re-renders the layer while the press is being dispatched.
 * Returns the ref for the layer's box.
 */
export function useModalLayer(onClose: () => void) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useLayoutEffect(() => {
    box.current?.focus({ preventScroll: true });
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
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
