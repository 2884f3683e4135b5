import type { ComponentChildren } from 'preact';
import { X } from 'lucide-preact';

interface Props {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
}

/** A modal dialog that closes on its backdrop and its X button; clicks inside keep it open. */
export function Dialog({ title, onClose, children }: Props) {
  return (
    <div class="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog" role="dialog" aria-label={title.trim()}>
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
