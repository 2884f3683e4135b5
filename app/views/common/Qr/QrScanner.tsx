import { useEffect, useRef, useState } from 'preact/hooks';
import jsQR from 'jsqr';

interface Props {
  placeholder: string;
  cameraLabel: string;
  submitLabel: string;
  busy?: boolean;
  /** An error of the caller; it takes precedence over the scanner's own message. */
  error?: string | null;
  onCode: (code: string) => void;
}

const SHOW_DELAY_MS = 60;
const PASTE_HINT = ' – bitte Kopplungscode unten einfügen.';
const CAMERA_UNAVAILABLE = `Kamera nicht verfügbar${PASTE_HINT}`;

/** Which camera failure it was, in words: only a refused permission is a refusal. */
function cameraErrorText(error: unknown): string {
  const name = error instanceof DOMException || error instanceof Error ? error.name : '';
  switch (name) {
    case 'NotAllowedError':
      return `Kamera-Zugriff verweigert${PASTE_HINT}`;
    case 'NotFoundError':
    case 'OverconstrainedError':
      return `Keine Kamera gefunden${PASTE_HINT}`;
    case 'NotReadableError':
      return `Kamera ist belegt (von einer anderen Anwendung benutzt)${PASTE_HINT}`;
    default:
      return `Kamera konnte nicht gestartet werden${name ? ` (${name})` : ''}${PASTE_HINT}`;
  }
}

/** Reads a code from the rear camera (decoded frame by frame) or from a pasted text. */
export function QrScanner({ placeholder, cameraLabel, submitLabel, busy = false, error = null, onCode }: Props) {
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [shown, setShown] = useState(false);
  const [ownError, setOwnError] = useState<string | null>(null);
  const [pasted, setPasted] = useState('');
  const video = useRef<HTMLVideoElement>(null);
  const delivered = useRef(false);

  const stop = () => {
    stream?.getTracks().forEach((t) => t.stop());
    setStream(null);
    setShown(false);
  };

  useEffect(() => () => stream?.getTracks().forEach((t) => t.stop()), [stream]);

  useEffect(() => {
    if (!stream) return;
    const timer = setTimeout(() => setShown(true), SHOW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [stream]);

  useEffect(() => {
    const element = video.current;
    if (!stream || !shown || !element) return;
    element.srcObject = stream;
    void element.play().catch(() => undefined);
    const canvas = document.createElement('canvas');
    const context = canvas.getContext('2d', { willReadFrequently: true });
    let frame = 0;
    const scan = () => {
      if (context && element.readyState >= element.HAVE_ENOUGH_DATA && element.videoWidth > 0) {
        canvas.width = element.videoWidth;
        canvas.height = element.videoHeight;
        context.drawImage(element, 0, 0);
        const image = context.getImageData(0, 0, canvas.width, canvas.height);
        const found = jsQR(image.data, image.width, image.height);
        if (found?.data && !delivered.current) {
          delivered.current = true;
          stop();
          onCode(found.data);
          return;
        }
      }
      frame = requestAnimationFrame(scan);
    };
    frame = requestAnimationFrame(scan);
    return () => cancelAnimationFrame(frame);
  }, [stream, shown]);

  // Counts camera requests; closing the view counts too, so that a stream granted after the view
  // closed (or after a newer request) is stopped at once instead of leaving the camera on.
  const request = useRef(0);
  useEffect(
    () => () => {
      request.current++;
    },
    [],
  );

  const startCamera = async () => {
    setOwnError(null);
    delivered.current = false;
    if (!navigator.mediaDevices?.getUserMedia) {
      setOwnError(CAMERA_UNAVAILABLE);
      return;
    }
    const mine = ++request.current;
    try {
      const granted = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
      if (mine === request.current) setStream(granted);
      else granted.getTracks().forEach((t) => t.stop());
    } catch (e) {
      if (mine === request.current) setOwnError(cameraErrorText(e));
    }
  };

  const submit = (e: Event) => {
    e.preventDefault();
    const code = pasted.trim();
    if (code === '' || busy) return;
    stop();
    onCode(code);
  };

  const message = error ?? ownError;
  return (
    <div class="qr-scanner">
      {stream ? (
        <>
          {shown && <video ref={video} class="qr-video" muted playsInline />}
          <button class="btn" type="button" onClick={stop}>
            Kamera stoppen
          </button>
        </>
      ) : (
        <button class="btn" type="button" disabled={busy} onClick={() => void startCamera()}>
          {cameraLabel}
        </button>
      )}
      {message && <p class="error-text">{message}</p>}
      <form class="form" onSubmit={submit}>
        <label class="label" for="qr-manual">
          Oder Kopplungscode manuell einfügen (ohne Kamera)
        </label>
        <textarea id="qr-manual" rows={2} placeholder={placeholder} value={pasted} onInput={(e) => setPasted(e.currentTarget.value)} />
        <button class="btn btn-primary" type="submit" disabled={busy || pasted.trim() === ''}>
          {busy ? 'Verschlüssle & kopple Gerät…' : submitLabel}
        </button>
      </form>
    </div>
  );
}
