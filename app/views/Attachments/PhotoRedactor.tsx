import { useEffect, useRef, useState } from 'preact/hooks';
import { Eraser, PaintBucket, Undo2 } from 'lucide-preact';
import {
  averageColour,
  BRUSH_INITIAL,
  BRUSH_MAX,
  BRUSH_MIN,
  brushRadius,
  fitWithin,
  pixelateBlocks,
  pushSnapshot,
  REDACTOR_QUALITY,
  REDACTOR_SIDE_PX,
  redactedName,
} from '../../attachments/files';
import type { StagedAttachment } from '../../attachments';
import { Dialog } from '../common/Dialog';

type Mode = 'pixelate' | 'black';

function paint(context: CanvasRenderingContext2D, mode: Mode, x: number, y: number, r: number): void {
  const { width, height } = context.canvas;
  if (mode === 'black') {
    context.fillStyle = '#000000';
    context.beginPath();
    context.arc(x, y, r, 0, Math.PI * 2);
    context.fill();
    return;
  }
  for (const b of pixelateBlocks(x, y, r, width, height)) {
    const [red, green, blue] = averageColour(context.getImageData(b.x, b.y, b.w, b.h).data);
    context.fillStyle = `rgb(${red}, ${green}, ${blue})`;
    context.fillRect(b.x, b.y, b.w, b.h);
  }
}

/** Paints mosaic or black over a staged picture at a working size of at most 1600 px; burns it in as JPEG. */
export function PhotoRedactor({
  attachment,
  onDone,
  onCancel,
}: {
  attachment: StagedAttachment;
  onDone: (file: File) => void;
  onCancel: () => void;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const drawing = useRef(false);
  const [mode, setMode] = useState<Mode>('pixelate');
  const [size, setSize] = useState(BRUSH_INITIAL);
  const [history, setHistory] = useState<ImageData[]>([]);
  const context = () => canvas.current?.getContext('2d', { willReadFrequently: true }) ?? null;
  const snapshot = () => {
    const c = context();
    if (c) setHistory((h) => pushSnapshot(h, c.getImageData(0, 0, c.canvas.width, c.canvas.height)));
  };

  useEffect(() => {
    let live = true;
    void createImageBitmap(attachment.file).then((bitmap) => {
      const c = context();
      if (!live || !c) return bitmap.close();
      const { width, height } = fitWithin(bitmap.width, bitmap.height, REDACTOR_SIDE_PX);
      c.canvas.width = width;
      c.canvas.height = height;
      c.drawImage(bitmap, 0, 0, width, height);
      bitmap.close();
      setHistory([c.getImageData(0, 0, width, height)]);
    });
    return () => {
      live = false;
    };
  }, [attachment.file]);

  const paintAt = (e: PointerEvent) => {
    const c = context();
    if (!c) return;
    const box = c.canvas.getBoundingClientRect();
    const x = ((e.clientX - box.left) * c.canvas.width) / box.width;
    const y = ((e.clientY - box.top) * c.canvas.height) / box.height;
    paint(c, mode, x, y, brushRadius(size, c.canvas.width, c.canvas.height));
  };
  const endStroke = () => {
    if (!drawing.current) return;
    drawing.current = false;
    snapshot();
  };
  const undo = () => {
    const c = context();
    if (!c || history.length <= 1) return;
    const next = history.slice(0, -1);
    c.putImageData(next[next.length - 1]!, 0, 0);
    setHistory(next);
  };
  const apply = () =>
    canvas.current?.toBlob(
      (blob) => blob && onDone(new File([blob], redactedName(attachment.file.name), { type: 'image/jpeg' })),
      'image/jpeg',
      REDACTOR_QUALITY,
    );

  return (
    <Dialog title=" Foto schwärzen / verpixeln" onClose={onCancel}>
      <p class="hint">
        Fahre mit dem Finger oder der Maus über Gesichter, Kennzeichen oder sensible Daten. Änderungen werden dauerhaft ins Bild eingebrannt
        (EXIF/GPS wird automatisch entfernt).
      </p>
      <div class="row">
        <button type="button" class={mode === 'pixelate' ? 'btn btn-accent' : 'btn'} onClick={() => setMode('pixelate')}>
          <Eraser size={15} /> Verpixeln (Mosaik)
        </button>
        <button type="button" class={mode === 'black' ? 'btn btn-accent' : 'btn'} onClick={() => setMode('black')}>
          <PaintBucket size={15} /> Schwarz übermalen
        </button>
        <label class="row">
          Größe:
          <input type="range" min={BRUSH_MIN} max={BRUSH_MAX} value={size} onInput={(e) => setSize(Number(e.currentTarget.value))} />
        </label>
      </div>
      <canvas
        ref={canvas}
        class="redactor-canvas"
        data-testid="redactor-canvas"
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture(e.pointerId);
          drawing.current = true;
          paintAt(e);
        }}
        onPointerMove={(e) => drawing.current && paintAt(e)}
        onPointerUp={endStroke}
        onPointerCancel={endStroke}
      />
      <div class="row">
        <button type="button" class="btn" disabled={history.length <= 1} onClick={undo}>
          <Undo2 size={15} /> Rückgängig
        </button>
        <button type="button" class="btn btn-ghost" onClick={onCancel}>
          Abbrechen
        </button>
        <button type="button" class="btn btn-primary" disabled={history.length === 0} onClick={apply}>
          {' Schwärzung übernehmen'}
        </button>
      </div>
    </Dialog>
  );
}
