import type { FileKind } from './files';

/** A file in the composer tray; memory only. */
export interface StagedAttachment {
  id: string;
  file: File;
  /** A local playable address, only for pictures and videos. */
  previewUrl: string | null;
  kind: FileKind;
  ext: string;
}

export type TransferPhase = 'encrypt' | 'upload' | 'download' | 'decrypt';

/** Long work on one file, as the progress bar shows it. */
export interface Transfer {
  filename: string;
  phase: TransferPhase;
  done: number;
  total: number;
}

/** Why a file could not be shown; a permanent failure is not fetched again. */
export type MediaFailure = 'integrity' | 'missing' | 'other';

/** The decrypted form of one file message of the open chat. */
export type MediaEntry =
  | { status: 'loading'; transfer: Transfer }
  /** The blob is read directly by decoders: fetching a blob: address is outside the page's policy. */
  | { status: 'ready'; url: string; blob: Blob }
  | { status: 'failed'; reason: MediaFailure; error: string };

export interface Recording {
  startedAt: number;
  elapsedMs: number;
}

/** A document opened in place: its decrypted text, or a PDF address. */
export type DocumentPreview = { filename: string; text: string } | { filename: string; pdfUrl: string };

export interface AttachmentsState {
  staged: StagedAttachment[];
  /** Re-encode photos so that no EXIF/XMP or GPS data leaves the device. */
  exifProtection: boolean;
  qualityOpen: boolean;
  /** Names of staged pictures whose metadata cannot be removed, while the user is asked. */
  metadataConfirm: string[] | null;
  /** The staged picture the redactor works on. */
  redactTarget: string | null;
  recording: Recording | null;
  /** The outgoing file on its way; the composer stays usable meanwhile. */
  sending: Transfer | null;
  /** By message id. */
  media: Record<string, MediaEntry>;
  /** Downloads and previews running, by message id. */
  busy: Record<string, Transfer>;
  lightbox: { url: string; filename: string; messageId: string } | null;
  preview: DocumentPreview | null;
}

export function initialAttachmentsState(): AttachmentsState {
  return {
    staged: [],
    exifProtection: true,
    qualityOpen: false,
    metadataConfirm: null,
    redactTarget: null,
    recording: null,
    sending: null,
    media: {},
    busy: {},
    lightbox: null,
    preview: null,
  };
}

export const FAILURE_TEXTS: Record<MediaFailure, (error: string) => string> = {
  integrity: (error) => `⚠️ Integritätsprüfung fehlgeschlagen – Datei verändert oder beschädigt (${error})`,
  missing: () => 'Datei ist auf dem Relay nicht mehr vorhanden (abgelaufen oder gelöscht).',
  other: (error) => `Datei konnte nicht geladen werden: ${error}`,
};
