import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';

interface Props {
  class: string;
  accept: string;
  onFile: (file: File) => void;
  children: ComponentChildren;
}

/**
 * A real button (reached with Tab, pressed with Enter or Space) that opens the file chooser of a
 * hidden input. The input is emptied after each choice, so that the same file can be chosen again.
 */
export function FilePickButton({ class: className, accept, onFile, children }: Props) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button class={`${className} file-pick`} type="button" onClick={() => input.current?.click()}>
        {children}
      </button>
      <input
        ref={input}
        type="file"
        accept={accept}
        hidden
        onChange={(e) => {
          const chosen = e.currentTarget;
          const file = chosen.files?.[0];
          chosen.value = '';
          if (file) onFile(file);
        }}
      />
    </>
  );
}
