import { sealInvitePayload, type InviteFunctions } from '../../crypto-core/js';
import { LiveChannel, type LiveChannelOptions } from '../../relay/live-channel';
import { isTransient, RelayHttpError, type RelayClient } from '../../relay/rest-client';
import type { Timers } from '../../relay/timers';
import type { FileCipher } from '../crypto/crypto-core';
import type { RelayEnvelope } from '../../relay/types';
import type { GuestLink, GuestMessage, GuestRoom } from '../state/records';
import { Store } from '../state/store';
import { fetchGuestFile, uploadGuestFile, type PickedFile } from './files';
import { guestFileId, guestTextId, isImageMime, MAX_GUEST_FILE_BYTES, openGuestRecord } from './links';
import { deriveRoom, newRoomKeyPair, openHandshake, type GuestHandshake } from './room';

export const GUEST_CLOCK_MS = 5_000;
export const FILE_TOO_LARGE = 'Maximale Dateigröße im Gast-Chat ist 25 MB.';

/**
 * Why the room cannot be used although the link reads well: the relay knows no such mailbox,
 * refuses the link's token, or another guest opened the link first.
 */
export type GuestRoomProblem = 'gone' | 'refused' | 'used';

export const ROOM_PROBLEM_TEXTS: Record<GuestRoomProblem, string> = {
  gone: 'Diesen Einmal-Raum gibt es auf dem Relay nicht (mehr). Bitte deinen Gastgeber um einen neuen Gastlink.',
  refused:
    'Dieser Gastlink ist beschädigt: Sein Zugangsschlüssel passt nicht zu diesem Raum. Bitte deinen Gastgeber, ihn dir erneut zu schicken.',
  used: 'Dieser Einmal-Gastlink wurde bereits von einem anderen Gast geöffnet. Dessen Chat bleibt für dich verschlossen – bitte deinen Gastgeber um einen eigenen Link.',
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
  /** Ids of own records that wait for the relay; they go out by themselves once it answers. */
  unsent: string[];
}

export const GUEST_FIRST_RETRY_MS = 2_000;
export const GUEST_LONGEST_RETRY_MS = 30_000;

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
  /** The room agreed with the host; until then the chat runs on the link's mailbox. */
  private room: GuestRoom | null = null;
  private clockTimer: unknown = null;
  private left = false;
  /** Own records the relay did not take yet, in the order written, with the file each still has to upload. */
  private readonly waiting: { record: GuestMessage; file: PickedFile | null }[] = [];
  private retryTimer: unknown = null;
  private retryDelay = GUEST_FIRST_RETRY_MS;
  private resending = false;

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
      unsent: [],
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
    this.channel = new LiveChannel(
      (event) => {
        if (event.type === 'mailbox_message') this.receive(event.mailbox_id as string, (event.envelope as RelayEnvelope).ciphertext);
      },
      (open) => {
        this.store.update({ connected: open });
        if (open) {
          this.subscribeAll();
          void this.resend();
        }
      },
      { ...this.deps.liveChannel, timers: this.deps.timers },
    );
    this.subscribeAll();
    let envelopes = await this.fetchLinkMailbox();
    if (envelopes === null) return;
    if (this.link.host_key) {
      envelopes = await this.takeRoom(this.link.host_key, envelopes);
      if (envelopes === null) return;
    }
    for (const envelope of envelopes) this.receive(this.link.mailbox_id, envelope.ciphertext);
    if (this.room) await this.fetchRoom(this.room);
  }

  private subscribeAll(): void {
    for (const { mailbox_id, auth_token } of this.room ? [this.link, this.room] : [this.link])
      this.channel?.subscribeMailbox(mailbox_id, auth_token);
  }

  /**
   * What the link's mailbox holds. A transport failure counts as nothing yet (the live channel
   * still delivers); a relay that knows no such mailbox, or refuses the link's token, ends the
   * room with a word why (null).
   */
  private async fetchLinkMailbox(): Promise<RelayEnvelope[] | null> {
    try {
      return await this.deps.relay.fetchMailbox(this.link.mailbox_id, this.link.auth_token, 0);
    } catch (error) {
      const problem = error instanceof RelayHttpError ? ({ 404: 'gone', 403: 'refused' } as const)[error.status as 404 | 403] : undefined;
      if (!problem) return [];
      this.fail(problem);
      return null;
    }
  }

  private fail(problem: GuestRoomProblem): void {
    if (this.left) return;
    this.store.update({ problem });
    this.closeChannel();
  }

  private handshakes(envelopes: RelayEnvelope[]): GuestHandshake[] {
    return envelopes
      .map((e) => openHandshake(this.deps.invites, this.link.sym_key_hex, e.ciphertext))
      .filter((h): h is GuestHandshake => h !== null);
  }

  /**
   * Becomes the link's guest: posts the own half of the room exchange, unless another guest's
   * half is there already, and checks that the own one is the first. Returns the link mailbox's
   * items, or null when the link was taken. Without WebCrypto the chat stays on the link's mailbox.
   */
  private async takeRoom(hostKey: string, envelopes: RelayEnvelope[]): Promise<RelayEnvelope[] | null> {
    if (this.handshakes(envelopes).length > 0) {
      this.fail('used');
      return null;
    }
    const own = await newRoomKeyPair().catch(() => null);
    if (!own) return envelopes;
    const { mailbox_id, auth_token, sym_key_hex } = this.link;
    try {
      await this.deps.relay.sendToMailbox(
        mailbox_id,
        auth_token,
        sealInvitePayload(this.deps.invites, sym_key_hex, { guest_key: own.publicKey }),
      );
      envelopes = await this.deps.relay.fetchMailbox(mailbox_id, auth_token, 0);
      if (this.handshakes(envelopes)[0]?.guest_key !== own.publicKey) {
        this.fail('used');
        return null;
      }
      this.room = await deriveRoom(own.privateKey, hostKey, mailbox_id);
    } catch {
      return envelopes;
    }
    this.subscribeAll();
    return envelopes;
  }

  private async fetchRoom(room: GuestRoom): Promise<void> {
    try {
      for (const envelope of await this.deps.relay.fetchMailbox(room.mailbox_id, room.auth_token, 0))
        this.receive(room.mailbox_id, envelope.ciphertext);
    } catch {
      // Nothing written into the room yet.
    }
  }

  private tick(): void {
    const clock = this.deps.timers.now();
    this.store.update({ clock });
    if (this.expired(clock)) this.closeChannel();
  }

  /** One sealed item of a mailbox of the chat: foreign, damaged and already seen records are dropped. */
  receive(mailboxId: string, ciphertext: string): void {
    if (this.left) return;
    const key =
      mailboxId === this.room?.mailbox_id ? this.room.sym_key_hex : mailboxId === this.link.mailbox_id ? this.link.sym_key_hex : null;
    const record = key === null ? null : openGuestRecord(this.deps.invites, key, ciphertext);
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

  /** Where the chat is written: the room once there is one, else the link's mailbox. */
  private chatMailbox(): GuestRoom {
    return this.room ?? this.link;
  }

  /**
   * Lists the record, seals and posts it; the screen is busy meanwhile. A record the relay could
   * not be reached for waits and goes out by itself later (true: it is taken); any other failure
   * gives false.
   */
  private async post(record: GuestMessage, file: PickedFile | null = null): Promise<boolean> {
    this.store.update({ busy: true });
    this.seen.add(record.id);
    this.store.update((s) => ({ messages: [...s.messages, record] }));
    try {
      if (this.waiting.length > 0) {
        // Behind what waits already: the host reads the chat in the order it was written.
        this.hold(record, file);
        return true;
      }
      await this.postNow(record, file);
      return true;
    } catch (error) {
      if (!isTransient(error)) return false;
      this.hold(record, file);
      return true;
    } finally {
      this.store.update({ busy: false });
    }
  }

  private async postNow(record: GuestMessage, file: PickedFile | null): Promise<void> {
    const mailbox = this.chatMailbox();
    if (file && !record.file) {
      record.file = await uploadGuestFile(this.deps, mailbox, file);
      if (isImageMime(record.file.mime)) this.setPreview(record.id, new Blob([file.bytes as BlobPart], { type: record.file.mime }));
      // The list shows the record as it now is, with its file.
      this.store.update((s) => ({ messages: s.messages.map((m) => (m.id === record.id ? { ...record } : m)) }));
    }
    await this.deps.relay.sendToMailbox(
      mailbox.mailbox_id,
      mailbox.auth_token,
      sealInvitePayload(this.deps.invites, mailbox.sym_key_hex, record),
    );
  }

  private hold(record: GuestMessage, file: PickedFile | null): void {
    this.waiting.push({ record, file });
    this.store.update((s) => ({ unsent: [...s.unsent, record.id] }));
    this.scheduleResend();
  }

  private scheduleResend(): void {
    if (this.retryTimer !== null || this.left) return;
    const delay = this.retryDelay;
    this.retryDelay = Math.min(delay * 2, GUEST_LONGEST_RETRY_MS);
    this.retryTimer = this.deps.timers.setTimeout(() => {
      this.retryTimer = null;
      void this.resend();
    }, delay);
  }

  /** Sends what waits, oldest first, until the relay is away again. */
  private async resend(): Promise<void> {
    if (this.resending || this.left) return;
    this.resending = true;
    try {
      while (this.waiting.length > 0 && !this.left) {
        const next = this.waiting[0]!;
        try {
          await this.postNow(next.record, next.file);
        } catch (error) {
          if (isTransient(error)) {
            this.scheduleResend();
            return;
          }
        }
        this.waiting.shift();
        this.retryDelay = GUEST_FIRST_RETRY_MS;
        this.store.update((s) => ({ unsent: s.unsent.filter((id) => id !== next.record.id) }));
      }
    } finally {
      this.resending = false;
    }
  }

  private record(id: string, fields: Pick<GuestMessage, 'kind' | 'text'>, now: number): GuestMessage {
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
    const record = this.record(guestFileId(now), { kind: 'file' }, now);
    const sent = await this.post(record, file);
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
    if (this.retryTimer !== null) this.deps.timers.clearTimeout(this.retryTimer);
    this.waiting.length = 0;
    for (const url of Object.values(this.store.get().previews)) URL.revokeObjectURL(url);
    this.store.update({ messages: [], previews: {} });
  }
}
