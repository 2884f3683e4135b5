import { coreErrorText, decryptFile, encryptFile, rawErrorText } from '../../crypto-core/js';
import { byPercent, isTransient, RelayHttpError } from '../../relay/rest-client';
import { ownAuthorship } from '../messaging/chat-entries';
import { disappearingDeadline, newMessageId } from '../messaging/ids';
import { enqueue, newOutboxItem, reportOutcome } from '../messaging/outbox';
import { byteSize } from '../messaging/format';
import type { FileCipher } from '../crypto/crypto-core';
import type { Messenger } from '../messaging/messenger';
import { safeFileName } from '../messaging/plain-text';
import type { ChatFile, ChatMessage } from '../state/records';
import { Store } from '../state/store';
import {
  extensionBadge,
  fileKind,
  fileWireLabel,
  isCachedMedia,
  isPreparedImage,
  MIN_VOICE_SECS,
  pastedFileName,
  previewMime,
  RECORDING_CLOCK_MS,
  splitBySize,
  tooLargeText,
  voiceFileName,
} from './files';
import type { MediaTools, VoiceRecorder } from './media-tools';
import { carriesMetadata } from './metadata';
import {
  initialAttachmentsState,
  type AttachmentsState,
  type MediaEntry,
  type MediaFailure,
  type StagedAttachment,
  type Transfer,
  type TransferPhase,
} from './state';

/** What a caller passes to send one file. */
export interface OutgoingFile {
  bytes: Uint8Array;
  filename: string;
  mime: string;
  isVoice: boolean;
  durationSecs: number | null;
  caption: string;
  /** The bytes hold no EXIF, XMP or text metadata; only then is a photo labelled EXIF-free. */
  metadataFree?: boolean;
}

/** Pictures whose metadata cannot be removed here: their bytes would go as they are. */
export function unstrippablePictures(staged: readonly StagedAttachment[]): string[] {
  return staged.filter((a) => a.kind === 'image' && !isPreparedImage(a.file.type)).map((a) => a.file.name);
}

/** Missing on the relay, refused by the AEAD tag or the digest, or anything else (transport). */
export function failureOf(error: unknown): MediaFailure {
  if (error instanceof RelayHttpError && error.status === 404) return 'missing';
  const text = rawErrorText(error);
  return text.startsWith('Cryptographic error') || text.startsWith('Invalid padding') ? 'integrity' : 'other';
}

const SCREEN_YIELD_MS = 30;

const revoke = (url: string | null) => url !== null && URL.revokeObjectURL(url);

/** Decrypted bytes as the page shows them: an address for elements, the blob itself for decoders. */
function readyEntry(bytes: Uint8Array, mime: string): MediaEntry {
  const blob = new Blob([bytes as BlobPart], { type: mime });
  return { status: 'ready', url: URL.createObjectURL(blob), blob };
}

/**
 * Files of a chat: the composer tray, sending (encrypt, upload, `file` payload), the media cache
 * of the open chat, downloads, document previews and voice recording. One per session.
 */
export class Attachments {
  readonly store = new Store<AttachmentsState>(initialAttachmentsState());
  private recorder: VoiceRecorder | null = null;
  /** The chat a recording started in receives it, even when another chat is open by then. */
  private recordingGroup: string | null = null;
  private recordingClock: unknown = null;
  private watchedGroup: string | null = null;
  private watchedList: ChatMessage[] | undefined;
  private readonly stopWatching: () => void;

  constructor(
    private readonly messenger: Messenger,
    private readonly files: FileCipher,
    private readonly tools: MediaTools,
  ) {
    this.stopWatching = messenger.state.subscribe(() => this.followChat());
  }

  dispose(): void {
    this.stopWatching();
    this.releaseAll();
  }

  private get state() {
    return this.messenger.state;
  }

  private get host() {
    return this.messenger.host;
  }

  private now(): number {
    return this.messenger.now();
  }

  /** Lets the progress bar reach the screen before the encryption holds the thread. */
  private yieldToScreen(): Promise<void> {
    return new Promise((resolve) => this.host.timers.setTimeout(resolve, SCREEN_YIELD_MS));
  }

  // ---- tray ----

  /** Stages the files that fit; returns how many were staged. */
  stageFiles(files: readonly File[]): number {
    const { fits, tooLarge } = splitBySize(files);
    for (const name of tooLarge) this.host.showToast(tooLargeText(name));
    const added: StagedAttachment[] = fits.map((file) => {
      const kind = fileKind(file.type, file.name);
      return {
        id: newMessageId(this.now()),
        file,
        previewUrl: kind === 'image' || kind === 'video' ? URL.createObjectURL(file) : null,
        kind,
        ext: extensionBadge(file.name),
      };
    });
    if (added.length > 0) this.store.update((s) => ({ staged: [...s.staged, ...added] }));
    return added.length;
  }

  /** Pasted files: nameless ones and the browser's "image.png" get a screenshot name. */
  stagePasted(files: readonly File[]): number {
    const named = files.map((f) => {
      const name = pastedFileName(f.name, this.now());
      return name === null ? f : new File([f], name, { type: f.type || 'image/png' });
    });
    const count = this.stageFiles(named);
    if (named.length > 0) this.host.showToast(`${named.length} Datei(en) aus Zwischenablage eingefügt`);
    return count;
  }

  removeStaged(id: string): void {
    this.store.update((s) => {
      revoke(s.staged.find((a) => a.id === id)?.previewUrl ?? null);
      return { staged: s.staged.filter((a) => a.id !== id) };
    });
  }

  clearStaged(): void {
    this.store.update((s) => {
      s.staged.forEach((a) => revoke(a.previewUrl));
      return { staged: [] };
    });
  }

  toggleExifProtection(): void {
    this.store.update((s) => ({ exifProtection: !s.exifProtection }));
  }

  /**
   * Submit with staged files: pictures whose metadata would go along ask first (while EXIF
   * protection is on), then photos of a re-encodable type ask for the quality.
   */
  submit(): void {
    const { staged, exifProtection } = this.store.get();
    const kept = exifProtection ? unstrippablePictures(staged) : [];
    if (kept.length > 0) this.store.update({ metadataConfirm: kept });
    else this.submitConfirmed();
  }

  /** The user chose to send pictures whose metadata stays in them. */
  submitConfirmed(): void {
    this.store.update({ metadataConfirm: null });
    if (this.store.get().staged.some((a) => isPreparedImage(a.file.type))) this.store.update({ qualityOpen: true });
    else void this.sendStaged(false);
  }

  cancelMetadataConfirm(): void {
    this.store.update({ metadataConfirm: null });
  }

  /** The redactor's result replaces the staged picture, and the quality choice comes back. */
  replaceStaged(id: string, file: File): void {
    this.store.update((s) => ({
      redactTarget: null,
      qualityOpen: true,
      staged: s.staged.map((a) => {
        if (a.id !== id) return a;
        revoke(a.previewUrl);
        return { ...a, file, previewUrl: URL.createObjectURL(file), kind: 'image', ext: extensionBadge(file.name) };
      }),
    }));
    this.host.showToast('Schwärzung übernommen (EXIF/GPS entfernt)');
  }

  /**
   * Sends the tray one file after another into the open chat. The composer text is the caption
   * of the first file; the tray, text, draft and reply target are cleared before the first send.
   */
  async sendStaged(compress: boolean): Promise<void> {
    const s = this.state.get();
    const groupId = s.activeGroupId;
    const staged = this.store.get().staged;
    if (!groupId || staged.length === 0) return;
    const caption = s.composer.text.trim();
    const exif = this.store.get().exifProtection;
    this.store.update({ staged: [], qualityOpen: false });
    this.state.update((c) => {
      const draftsByGroup = { ...c.draftsByGroup };
      delete draftsByGroup[groupId];
      return { draftsByGroup, composer: { ...c.composer, text: '', replyTo: null } };
    });
    let before = 0;
    let after = 0;
    let compressed = 0;
    for (const [i, attachment] of staged.entries()) {
      let file = attachment.file;
      before += file.size;
      if (attachment.kind === 'image' && isPreparedImage(file.type)) {
        const prepared = await this.tools.prepareImage(file, exif, compress);
        file = prepared.file;
        if (prepared.compressed) compressed++;
      }
      after += file.size;
      const bytes = new Uint8Array(await file.arrayBuffer());
      await this.sendFile(groupId, {
        bytes,
        filename: file.name,
        mime: file.type,
        isVoice: false,
        durationSecs: null,
        caption: i === 0 ? caption : '',
        // Judged from the bytes that go, whatever path they took: re-encoded, stripped or unchanged.
        metadataFree: !carriesMetadata(bytes),
      });
      revoke(attachment.previewUrl);
    }
    if (compress && compressed > 0 && after < before) {
      this.host.showToast(`${compressed} Foto(s) komprimiert gesendet (${byteSize(before)} → ${byteSize(after)})`);
    }
  }

  // ---- sending ----

  private setSending(filename: string, phase: TransferPhase, done: number, total: number): void {
    this.store.update({ sending: { filename, phase, done, total } });
  }

  /**
   * Encrypts the file under a fresh key, uploads the ciphertext with the own inbox's credentials
   * and sends the `file` payload into the chat through its outbox. While the relay is away, the
   * message shows at once and its upload waits in the outbox too. A refused upload is a toast.
   */
  async sendFile(groupId: string, out: OutgoingFile): Promise<boolean> {
    const s = this.state.get();
    const group = s.groups.find((g) => g.group_id === groupId);
    const { profile, client } = s;
    if (!group || !profile || !client) return false;
    const { relay } = this.host;
    try {
      this.setSending(out.filename, 'encrypt', 0, out.bytes.length);
      await this.yieldToScreen();
      const sealed = encryptFile(this.files, out.bytes);
      this.setSending(out.filename, 'upload', 0, sealed.ciphertext.length);
      let blobId = '';
      try {
        blobId = await relay.uploadBlob(
          sealed.ciphertext,
          { kind: 'inbox', inboxId: profile.inbox_id, inboxAuth: profile.inbox_auth },
          byPercent((done, total) => this.setSending(out.filename, 'upload', done, total)),
        );
      } catch (error) {
        if (!isTransient(error)) throw error;
      }
      if (this.state.get().client !== client) return false;
      const t = this.now();
      const id = newMessageId(t);
      const deadline = disappearingDeadline(group.disappearing_ttl_secs, t);
      const viewOnce = !out.isVoice && this.state.get().composer.viewOnce;
      const file: ChatFile = {
        blob_id: blobId,
        key_b64: sealed.key_b64,
        nonce_b64: sealed.nonce_b64,
        sha256_hex: sealed.sha256_hex,
        filename: out.filename,
        mime: out.mime,
        size: out.bytes.length,
        caption: out.caption,
        is_voice: out.isVoice,
        duration_secs: out.durationSecs,
      };
      // The sender has the plaintext: its own bubble shows it without fetching its own blob again.
      // A one-time medium is not kept decrypted, on neither side.
      if (isCachedMedia(file) && !viewOnce) this.setMedia(id, readyEntry(out.bytes, file.mime));
      this.messenger.appendMessage(groupId, {
        id,
        group_id: groupId,
        kind: 'file',
        ...ownAuthorship(profile),
        timestamp_ms: t,
        epoch: group.epoch,
        reply_to: null,
        expires_at_ms: deadline,
        view_once: viewOnce,
        view_once_opened: false,
        file,
      });
      if (viewOnce) this.state.update((c) => ({ composer: { ...c.composer, viewOnce: false } }));
      this.store.update({ sending: null });
      const item = newOutboxItem(
        this.messenger,
        groupId,
        { type: 'file', id, ...file, expires_at_ms: deadline, view_once: viewOnce, timestamp_ms: t },
        fileWireLabel(file, viewOnce, out.metadataFree ?? !carriesMetadata(out.bytes)),
        blobId === '' ? { size: sealed.ciphertext.length } : null,
      );
      if (blobId === '') this.host.outboxFiles.put(item.id, sealed.ciphertext);
      const result = await enqueue(this.messenger, item);
      reportOutcome(this.messenger, 'Versand fehlgeschlagen', result);
      if (result.outcome !== 'sent') return result.outcome === 'waiting';
      this.host.showToast(
        out.isVoice ? 'Sprachnachricht Ende-zu-Ende-verschlüsselt gesendet' : `„${out.filename}“ Ende-zu-Ende-verschlüsselt gesendet`,
      );
      return true;
    } catch (error) {
      this.host.showToast(`Versand fehlgeschlagen: ${coreErrorText(error)}`);
      return false;
    } finally {
      this.store.update({ sending: null });
    }
  }

  // ---- voice ----

  async startRecording(): Promise<void> {
    const groupId = this.state.get().activeGroupId;
    if (this.recorder || this.store.get().recording || !groupId) return;
    this.recordingGroup = groupId;
    try {
      this.recorder = await this.tools.record();
    } catch (error) {
      this.host.showToast(coreErrorText(error));
      return;
    }
    const startedAt = this.now();
    this.store.update({ recording: { startedAt, elapsedMs: 0 } });
    this.recordingClock = this.host.timers.setInterval(
      () => this.store.update((s) => (s.recording ? { recording: { ...s.recording, elapsedMs: this.now() - s.recording.startedAt } } : {})),
      RECORDING_CLOCK_MS,
    );
  }

  /** Ends the recording; unless cancelled, what was recorded is sent as a voice message. */
  async stopRecording(cancel: boolean): Promise<void> {
    const recorder = this.recorder;
    const recording = this.store.get().recording;
    if (!recorder || !recording) return;
    this.recorder = null;
    this.host.timers.clearInterval(this.recordingClock);
    this.store.update({ recording: null });
    const durationSecs = Math.max(MIN_VOICE_SECS, (this.now() - recording.startedAt) / 1000);
    const blob = await recorder.stop();
    const groupId = this.recordingGroup;
    if (cancel || !blob || !groupId) return;
    await this.sendFile(groupId, {
      bytes: new Uint8Array(await blob.arrayBuffer()),
      filename: voiceFileName(durationSecs, recorder.format),
      mime: recorder.format,
      isVoice: true,
      durationSecs,
      caption: '',
    });
  }

  // ---- receiving ----

  /** Downloads, decrypts and checks one file; the AEAD tag and the SHA-256 digest must both match. */
  async fetchFile(file: ChatFile, onTransfer: (t: Transfer) => void): Promise<Uint8Array> {
    const ciphertext = await this.host.relay.downloadBlob(
      file.blob_id,
      byPercent((done, total) => onTransfer({ filename: file.filename, phase: 'download', done, total })),
    );
    onTransfer({ filename: file.filename, phase: 'decrypt', done: 0, total: ciphertext.length });
    return decryptFile(this.files, ciphertext, file.key_b64, file.nonce_b64, file.sha256_hex);
  }

  /** Follows the open chat: a new chat releases the old one's media; a changed list loads what is new. */
  private followChat(): void {
    const s = this.state.get();
    if (!s.profile) {
      if (this.watchedList !== undefined || this.watchedGroup !== null) this.releaseAll();
      this.watchedGroup = null;
      this.watchedList = undefined;
      return;
    }
    const list = s.activeGroupId ? s.messagesByGroup[s.activeGroupId] : undefined;
    if (s.activeGroupId === this.watchedGroup && list === this.watchedList) return;
    if (s.activeGroupId !== this.watchedGroup) this.releaseMedia(() => true);
    this.watchedGroup = s.activeGroupId;
    this.watchedList = list;
    const withFile = new Map((list ?? []).filter((m) => m.file && !m.deleted).map((m) => [m.id, m]));
    // A deleted, expired or opened one-time message takes its decrypted bytes with it; the viewer
    // holds its own address, never a cache entry.
    this.releaseMedia((id) => !withFile.has(id) || withFile.get(id)!.view_once);
    for (const message of withFile.values()) {
      // One-time media stay encrypted until their viewer opens.
      if (message.view_once) continue;
      const entry = this.store.get().media[message.id];
      if (isCachedMedia(message.file!) && (!entry || (entry.status === 'failed' && entry.reason === 'other')))
        void this.loadMedia(message.id, message.file!);
    }
  }

  private setMedia(messageId: string, entry: MediaEntry): void {
    this.store.update((s) => ({ media: { ...s.media, [messageId]: entry } }));
  }

  private async loadMedia(messageId: string, file: ChatFile): Promise<void> {
    const setEntry = (entry: MediaEntry) => this.setMedia(messageId, entry);
    const stillLoading = () => this.store.get().media[messageId]?.status === 'loading';
    setEntry({ status: 'loading', transfer: { filename: file.filename, phase: 'download', done: 0, total: file.size } });
    try {
      const bytes = await this.fetchFile(file, (transfer) => stillLoading() && setEntry({ status: 'loading', transfer }));
      if (!stillLoading()) return;
      setEntry(readyEntry(bytes, file.mime));
    } catch (error) {
      if (stillLoading()) setEntry({ status: 'failed', reason: failureOf(error), error: coreErrorText(error) });
    }
  }

  /**
   * The decrypted address of a one-time medium, fetched as its viewer opens. It is not entered in
   * the media cache (the gallery, the bubble and the lightbox read that); the viewer releases it
   * with `releaseViewOnce` when it closes.
   */
  async viewOnceUrl(message: ChatMessage): Promise<string> {
    if (!message.file) throw new Error('Kein Einmal-Medium');
    const bytes = await this.fetchFile(message.file, () => undefined);
    return URL.createObjectURL(new Blob([bytes as BlobPart], { type: message.file.mime }));
  }

  releaseViewOnce(url: string): void {
    revoke(url);
  }

  private releaseMedia(gone: (messageId: string) => boolean): void {
    this.store.update((s) => {
      const dropped = Object.keys(s.media).filter(gone);
      if (dropped.length === 0) return {};
      const media = { ...s.media };
      for (const id of dropped) {
        const entry = media[id]!;
        if (entry.status === 'ready') revoke(entry.url);
        delete media[id];
      }
      const lightbox = s.lightbox && dropped.includes(s.lightbox.messageId) ? null : s.lightbox;
      return { media, lightbox };
    });
  }

  /** The session closed: every address, preview and recording goes. */
  private releaseAll(): void {
    this.releaseMedia(() => true);
    this.clearStaged();
    if (this.recorder) void this.stopRecording(true);
    this.closePreview();
    this.store.update({ lightbox: null, qualityOpen: false, redactTarget: null, metadataConfirm: null });
  }

  // ---- download, preview, lightbox ----

  private async withBusy<T>(message: ChatMessage, work: (bytes: Uint8Array, file: ChatFile) => T): Promise<T> {
    const file = message.file!;
    const setBusy = (t: Transfer | null) =>
      this.store.update((s) => {
        const busy = { ...s.busy };
        if (t) busy[message.id] = t;
        else delete busy[message.id];
        return { busy };
      });
    setBusy({ filename: file.filename, phase: 'download', done: 0, total: file.size });
    try {
      return work(await this.fetchFile(file, setBusy), file);
    } finally {
      setBusy(null);
    }
  }

  /** A received one-time medium is decrypted only by its viewer: no download, preview or lightbox. */
  private sealedOnce(message: ChatMessage): boolean {
    return message.view_once && !message.is_self;
  }

  isBusy(messageId: string): boolean {
    return this.store.get().busy[messageId] !== undefined;
  }

  async download(message: ChatMessage): Promise<void> {
    if (!message.file || this.sealedOnce(message) || this.isBusy(message.id)) return;
    try {
      // Saved under the name as it is shown, whatever the record holds (an own file, an entry kept from before names were checked).
      await this.withBusy(message, (bytes, file) =>
        this.tools.save(new Blob([bytes as BlobPart], { type: file.mime }), safeFileName(file.filename)),
      );
      this.host.showToast('SHA-256 verifiziert & entschlüsselt heruntergeladen');
    } catch (error) {
      this.host.showToast(`Entschlüsselung fehlgeschlagen: ${coreErrorText(error)}`);
    }
  }

  /**
   * Opens a document inside the application: a PDF as a PDF, everything else as plain text. The
   * record's own type is never used for rendering, so a file that claims to be HTML stays text.
   */
  async preview(message: ChatMessage): Promise<void> {
    if (!message.file || this.sealedOnce(message) || this.isBusy(message.id)) return;
    try {
      const preview = await this.withBusy(message, (bytes, file) =>
        previewMime(file.mime, file.filename) === 'application/pdf'
          ? { filename: file.filename, pdfUrl: URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'application/pdf' })) }
          : { filename: file.filename, text: new TextDecoder().decode(bytes) },
      );
      this.closePreview();
      this.store.update({ preview });
      this.host.showToast('Dokument lokal entschlüsselt & SHA-256 verifiziert');
    } catch (error) {
      this.host.showToast(`Vorschau fehlgeschlagen: ${coreErrorText(error)}`);
    }
  }

  closePreview(): void {
    const preview = this.store.get().preview;
    if (preview && 'pdfUrl' in preview) revoke(preview.pdfUrl);
    this.store.update({ preview: null });
  }

  openLightbox(url: string, filename: string, messageId: string): void {
    this.store.update({ lightbox: { url, filename, messageId } });
  }

  closeLightbox(): void {
    this.store.update({ lightbox: null });
  }
}
