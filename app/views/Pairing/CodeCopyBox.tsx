import { Check, Copy } from 'lucide-preact';
import { useSession } from '../common/context';
import { useAppState } from '../common/use-app-state';

const MARKER = 'pairing-code';

/** A pairing code in small print with a button that copies it. */
export function CodeCopyBox({ code }: { code: string }) {
  const session = useSession();
  const copied = useAppState((s) => s.copiedKey === MARKER);
  return (
    <div class="copy-box">
      <code>{code}</code>
      <button
        class="icon-btn"
        type="button"
        title="Kopplungscode kopieren"
        onClick={() => void session.shell.copyToClipboard(code, MARKER)}
      >
        {copied ? <Check size={16} /> : <Copy size={16} />}
      </button>
    </div>
  );
}

/** Whether the primary pointer is a finger: touch devices start on the scanner. */
export const coarsePointer = () => globalThis.matchMedia?.('(pointer: coarse)').matches ?? false;
