import { useRef } from 'preact/hooks';
import { Camera, File as FileIcon, FileText, Image, Mic, Send, X } from 'lucide-preact';
import { duration } from '../../messaging/format';
import { useAttachments } from './use-attachments';

const DOCUMENT_TYPES = '.pdf,.doc,.docx,.xls,.xlsx,.ppt,.pptx,.odt,.ods,.txt,.md,.csv,.json,.zip,.rar,.7z,.tar,.gz';

interface Picker {
  label: string;
  icon: typeof Camera;
  accept?: string;
  multiple: boolean;
  capture?: 'environment';
}

const PICKERS: readonly Picker[] = [
  { label: ' Foto direkt aufnehmen (Kamera)', icon: Camera, accept: 'image/*', multiple: false, capture: 'environment' },
  { label: ' Foto oder Video (Galerie)', icon: Image, accept: 'image/*,video/*', multiple: true },
  { label: ' Dokument (PDF, Office, ZIP…)', icon: FileText, accept: DOCUMENT_TYPES, multiple: true },
  { label: ' Beliebige Datei (bis 25 MB)', icon: FileIcon, multiple: true },
];

/** The attachment menu's four pickers; a choice stages the files and closes the menu. */
export function PickerEntries({ onStaged }: { onStaged: () => void }) {
  const [attachments] = useAttachments();
  const inputs = useRef<(HTMLInputElement | null)[]>([]);
  return (
    <>
      {PICKERS.map((p, i) => (
        <button key={p.label} type="button" role="menuitem" onClick={() => inputs.current[i]?.click()}>
          <p.icon size={16} />
          {p.label}
          <input
            ref={(el) => {
              inputs.current[i] = el;
            }}
            type="file"
            hidden
            accept={p.accept}
            multiple={p.multiple}
            capture={p.capture}
            onClick={(e) => e.stopPropagation()}
            onChange={(e) => {
              const input = e.currentTarget;
              const staged = attachments.stageFiles([...(input.files ?? [])]);
              // Reset, so that the same file can be chosen again.
              input.value = '';
              if (staged > 0) onStaged();
            }}
          />
        </button>
      ))}
    </>
  );
}

/** The input row while a voice message is recorded. */
export function RecordingBar() {
  const [attachments, st] = useAttachments();
  return (
    <div class="input-row recording-bar">
      <span class="rec-dot" />
      <span class="rec-time">Aufnahme läuft · {duration((st.recording?.elapsedMs ?? 0) / 1000)}</span>
      <button type="button" class="btn btn-ghost" onClick={() => void attachments.stopRecording(true)}>
        <X size={15} /> Abbrechen
      </button>
      <button type="button" class="send-btn" title="Aufnahme verschlüsseln & senden" onClick={() => void attachments.stopRecording(false)}>
        <Send size={18} />
      </button>
    </div>
  );
}

export function MicButton({ onStart }: { onStart: () => void }) {
  const [attachments] = useAttachments();
  return (
    <button
      type="button"
      class="send-btn"
      title="Verschlüsselte Sprachnachricht aufnehmen"
      onClick={() => {
        onStart();
        void attachments.startRecording();
      }}
    >
      <Mic size={18} />
    </button>
  );
}

/** Files pasted into the composer are staged instead of pasted as text. */
export function usePasteFiles(): (e: ClipboardEvent) => void {
  const [attachments] = useAttachments();
  return (e) => {
    const files = [...(e.clipboardData?.items ?? [])]
      .filter((item) => item.kind === 'file')
      .map((item) => item.getAsFile())
      .filter((f): f is File => f !== null);
    if (files.length === 0) return;
    e.preventDefault();
    attachments.stagePasted(files);
  };
}
