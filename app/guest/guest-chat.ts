import { encryptFile, sealInvitePayload, type InviteFunctions } from '../../crypto-core/js';
import { LiveChannel, type LiveChannelOptions } from '../../relay/live-channel';
import { RelayHttpError, type RelayClient } from '../../relay/rest-client';
import type { Timers } from '../../relay/timers';
import type { FileCipher } from '../crypto/crypto-core';
import type { GuestLink, GuestMessage } from '../state/records';
import { Store } from '../state/store';
import { fetchGuestFile } from './host';
import { guestFileId, guestMime, guestTextId, isImageMime, MAX_GUEST_FILE_BYTES, openGuestRecord } from './links';

export const GUEST_CLOCK_MS = 5_000;
export const FILE_TOO_LARGE = 'Maximale Dateigröße im Gast-Chat ist 25 MB.';

/** Why the room cannot be used although the link reads well: the relay knows no such mailbox, or refuses the link's token. */
export type GuestRoomProblem = 'gone' | 'refused';

export const ROOM_PROBLEM_TEXTS: Record<GuestRoomProblem, string> = {
  gone: 'Diesen Einmal-Raum gibt es auf dem Relay nicht (mehr). Bitte deinen Gastgeber um einen neuen Gastlink.',
  refused: 'Dieser Gastlink ist beschädigt: Sein Zugangsschlüssel passt nicht zu diesem Raum. Bitte deinen Gastgeber, ihn dir erneut zu schicken.',
};

export interface GuestChatState {
  stage: 'entry' | 'chat';
  /** The name the guest writes under. */
  name: string;
  messages: GuestMessage[];
  /** Decrypted pictures by message id (local addresses). */
  previews: Record<string, string>;
  connected: boolean;
  /** The host ended the chat. */
  closed: boolean;
  busy: boolean;
  clock: number;
  problem: GuestRoomProblem | null;
}

/** A file the guest picked. */
export interface PickedFile {
  bytes: Uint8Array;
  name: string;
  type: string;
}

export interface GuestChatDeps {
  relay: RelayClient;
  invites: InviteFunctions;
  files: FileCipher;
  timers: Timers;
  liveChannel: Pick<LiveChannelOptions, 'url' | 'openSocket'>;
}

/**
 * The guest's side of a guest link: a chat held only in memory, fed by the link's mailbox. Nothing
 * is written anywhere on the guest's device; leaving drops everything.
 */
export class GuestChat {
  readonly store: Store<GuestChatState>;
  private readonly seen = new Set<string>();
  private channel: LiveChannel | null = null;
  private clockTimer: unknown = null;
  private left = false;

  constructor(
    readonly link: GuestLink,
    private readonly deps: GuestChatDeps,
  ) {
    this.store = new Store<GuestChatState>({
      stage: 'entry',
      name: 'Gast',
      messages: [],
      previews: {},
      connected: false,
      closed: false,
      busy: false,
      clock: deps.timers.now(),
      problem: null,
    });
  }

  expired(clock = this.store.get().clock): boolean {
    return clock >= this.link.expires_at_ms;
  }

  /** Composing is over: expired, ended by the host, or a room that cannot be reached. */
  ended(): boolean {
    const s = this.store.get();
    return this.expired() || s.closed || s.problem !== null;
  }

  /** "Verschlüsselten Gast-Chat betreten". */
  async enter(name: string): Promise<void> {
    if (this.store.get().stage === 'chat') return;
    this.store.update({ stage: 'chat', name: name.trim() || 'Gast' });
    this.clockTimer = this.deps.timers.setInterval(() => this.tick(), GUEST_CLOCK_MS);
    if (this.expired()) return;
    const { mailbox_id, auth_token } = this.link;
    this.channel = new LiveChannel(
      (event) => {
        if (event.type === 'mailbox_message' && event.mailbox_id === mailbox_id) this.receive((event.envelope as { ciphertext: string }).ciphertext);
      },
      (open) => {
        this.store.update({ connected: open });
        if (open) this.channel?.subscribeMailbox(mailbox_id, auth_token);
      },
      { ...this.deps.liveChannel, timers: this.deps.timers },
    );
    this.channel.subscribeMailbox(mailbox_id, auth_token);
    try {
      for (const envelope of await this.deps.relay.fetchMailbox(mailbox_id, auth_token, 0)) this.receive(envelope.ciphertext);
    } catch (error) {
      // A transport failure is passed over (the live channel still delivers); a relay that knows
      // no such mailbox, or refuses the link's token, ends the room with a word why.
      const problem = error instanceof RelayHttpError ? ({ 404: 'gone', 403: 'refused' } as const)[error.status as 404 | 403] : undefined;
      if (problem && !this.left) {
        this.store.update({ problem });
        this.closeChannel();
      }
    }
  }

  private tick(): void {
    const clock = this.deps.timers.now();
    this.store.update({ clock });
    if (this.expired(clock)) this.closeChannel();
  }

  /** One sealed item of the mailbox: foreign, damaged and already seen records are dropped. */
  receive(ciphertext: string): void {
    if (this.left) return;
    const record = openGuestRecord(this.deps.invites, this.link.sym_key_hex, ciphertext);
    if (!record || this.seen.has(record.id)) return;
    this.seen.add(record.id);
    if (record.kind === 'close') {
      this.store.update({ closed: true });
      return;
    }
    this.store.update((s) => ({ messages: [...s.messages, record] }));
    if (record.file && isImageMime(record.file.mime)) void this.loadPreview(record);
  }

  private async loadPreview(record: GuestMessage): Promise<void> {
    try {
      this.setPreview(record.id, new Blob([(await this.fetchFile(record)) as BlobPart], { type: record.file!.mime }));
    } catch {
      // Without a preview the file still shows its name and its download button.
    }
  }

  private setPreview(messageId: string, blob: Blob): void {
    if (this.left) return;
    const url = URL.createObjectURL(blob);
    this.store.update((s) => ({ previews: { ...s.previews, [messageId]: url } }));
  }

  /** Downloads and checks a file of the chat (AEAD tag and SHA-256 digest). */
  fetchFile(record: GuestMessage): Promise<Uint8Array> {
    return fetchGuestFile(this.deps, record.file!);
  }

  /** Lists the record, seals and posts it; the screen is busy meanwhile. Returns whether it was posted. */
  private async post(record: GuestMessage, prepare?: () => Promise<void>): Promise<boolean> {
    this.store.update({ busy: true });
    try {
      await prepare?.();
      this.seen.add(record.id);
      this.store.update((s) => ({ messages: [...s.messages, record] }));
      const { mailbox_id, auth_token, sym_key_hex } = this.link;
      await this.deps.relay.sendToMailbox(mailbox_id, auth_token, sealInvitePayload(this.deps.invites, sym_key_hex, record));
      return true;
    } catch {
      return false;
    } finally {
      this.store.update({ busy: false });
    }
  }

  private record(id: string, fields: Pick<GuestMessage, 'kind' | 'text' | 'file'>, now: number): GuestMessage {
    return { id, sender_role: 'guest', sender_name: this.store.get().name, ...fields, timestamp_ms: now };
  }

  /** Returns whether the text went out (the composer clears then). */
  async sendText(text: string): Promise<boolean> {
    const trimmed = text.trim();
    if (trimmed === '' || this.store.get().busy || this.ended()) return false;
    const now = this.deps.timers.now();
    return this.post(this.record(guestTextId(now), { kind: 'text', text: trimmed }, now));
  }

  /** Encrypts, uploads and announces one file; a file above 25 MB is refused with the text to show. */
  async sendFile(file: PickedFile): Promise<{ refused: string } | { sent: boolean }> {
    if (this.ended()) return { sent: false };
    if (file.bytes.length > MAX_GUEST_FILE_BYTES) return { refused: FILE_TOO_LARGE };
    const now = this.deps.timers.now();
    const mime = guestMime(file.type);
    const record = this.record(guestFileId(now), { kind: 'file' }, now);
    const sent = await this.post(record, async () => {
      const sealed = encryptFile(this.deps.files, file.bytes);
      const { mailbox_id, auth_token } = this.link;
      const blobId = await this.deps.relay.uploadBlob(sealed.ciphertext, { kind: 'mailbox', mailboxId: mailbox_id, mailboxAuth: auth_token });
      record.file = {
        blob_id: blobId,
        key_b64: sealed.key_b64,
        nonce_b64: sealed.nonce_b64,
        sha256_hex: sealed.sha256_hex,
        filename: file.name,
        mime,
        size: file.bytes.length,
      };
      if (isImageMime(mime)) this.setPreview(record.id, new Blob([file.bytes as BlobPart], { type: mime }));
    });
    return { sent };
  }

  private closeChannel(): void {
    this.channel?.close();
    this.channel = null;
    if (this.store.get().connected) this.store.update({ connected: false });
  }

  /** "Schließen & Spuren löschen": channel, clock and decrypted pictures go. */
  leave(): void {
    this.left = true;
    this.closeChannel();
    if (this.clockTimer !== null) this.deps.timers.clearInterval(this.clockTimer);
    for (const url of Object.values(this.store.get().previews)) URL.revokeObjectURL(url);
    this.store.update({ messages: [], previews: {} });
  }
}
