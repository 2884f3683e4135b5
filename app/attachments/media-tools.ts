/** What the attachment operations need from the page: picture coding, saving and the microphone. */

/** A prepared picture, and whether the compression step made it smaller. */
export interface PreparedImage {
  file: File;
  compressed: boolean;
}

export interface VoiceRecorder {
  readonly format: string;
  /** Ends the recording and releases the microphone; the joined chunks, or null when there were none. */
  stop(): Promise<Blob | null>;
}

export class MicrophoneError extends Error {
  constructor(readonly unsupported: boolean) {
    super(
      unsupported
        ? 'Mikrofon wird in diesem Kontext nicht unterstützt (HTTPS/localhost nötig).'
        : 'Mikrofon-Zugriff verweigert oder kein Mikrofon gefunden.',
    );
  }
}

export interface MediaTools {
  /** Photo preparation; failures of decoding or encoding give the picked file unchanged. */
  prepareImage(file: File, exifProtection: boolean, compress: boolean): Promise<PreparedImage>;
  /** Offers the bytes as a download under this name. */
  save(blob: Blob, filename: string): void;
  /** Starts recording from the microphone; fails with a `MicrophoneError`. */
  record(): Promise<VoiceRecorder>;
}
