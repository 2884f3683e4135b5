import { useEffect, useRef } from 'preact/hooks';
import QRCode from 'qrcode';

interface Props {
  text: string;
  /** Drawn size in px. */
  size?: number;
}

/** A QR code (error correction M, quiet zone 2) in a white rounded box; drawing failures are ignored. */
export function QrCodeView({ text, size = 230 }: Props) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!canvas.current) return;
    QRCode.toCanvas(canvas.current, text, {
      errorCorrectionLevel: 'M',
      margin: 2,
      width: size,
      color: { dark: '#090d16', light: '#ffffff' },
    }).catch(() => undefined);
  }, [text, size]);
  return (
    <div class="qr-box">
      <canvas ref={canvas} width={size} height={size} style={{ width: `${size}px`, height: `${size}px` }} data-qr={text} />
    </div>
  );
}
