import type { MailboxCredentials, MailboxPostResult, RelayEnvelope, RelayHealth, RtcConfig } from './types';
import { normalizeRelayUrl } from './endpoint';
import type { InboxBindingProof } from '../crypto-core/js/client';
import { RELAY_ANSWER_UNREADABLE_TEXT, RELAY_UNREACHABLE_TEXT } from '../crypto-core/js/module';

/** A relay answer outside the success range; the message is the answer body. */
/** Items of a mailbox per fetch answer. */
export const MAILBOX_PAGE = 200;

export class RelayHttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
    /** The relay's own words, for the diagnostic log. */
    readonly body = message,
  ) {
    super(message);
    this.name = 'RelayHttpError';
  }
}

/** What a refusal of the relay means, by its status (the relay's own body is English and technical). */
export function relayRefusalText(status: number): string {
  if (status === 413) return 'Zu groß für das Relay (HTTP 413)';
  if (status === 403 || status === 401) return `Das Relay verweigert den Zugriff (HTTP ${status})`;
  if (status === 404) return 'Auf dem Relay nicht gefunden (HTTP 404)';
  if (status === 429) return 'Relay überlastet – später erneut versuchen (HTTP 429)';
  if (status >= 500) return `Störung beim Relay (HTTP ${status})`;
  return `Vom Relay abgelehnt (HTTP ${status})`;
}

/** No answer came: the relay (or the network to it) is away, or the call ran out of time. */
export class RelayUnreachableError extends Error {
  constructor(override readonly cause?: unknown) {
    super(RELAY_UNREACHABLE_TEXT);
    this.name = 'RelayUnreachableError';
  }
}

/** The call ran out of time without an answer. */
export class RelayTimeoutError extends RelayUnreachableError {
  constructor(cause?: unknown) {
    super(cause);
    this.name = 'TimeoutError';
  }
}

/** An answer came but was not what the call reads (no JSON, say): it may still have been stored. */
export class RelayAnswerError extends Error {
  constructor(override readonly cause?: unknown) {
    super(RELAY_ANSWER_UNREADABLE_TEXT);
    this.name = 'RelayAnswerError';
  }
}

/**
 * A failure that says nothing about the request itself: no answer, an unreadable one, or the
 * relay's own trouble (5xx, too many requests). The same request may well succeed later.
 */
export function isTransient(error: unknown): boolean {
  if (error instanceof RelayUnreachableError || error instanceof RelayAnswerError) return true;
  return error instanceof RelayHttpError && (error.status >= 500 || error.status === 408 || error.status === 429);
}

/** The relay refused the credentials given (another token holds the inbox or mailbox). */
export const isRefusal = (error: unknown): boolean => error instanceof RelayHttpError && error.status === 403;

export const RTC_FALLBACK: RtcConfig = {
  self_hosted: false,
  ttl_secs: 0,
  ice_servers: [{ urls: 'stun:stun.l.google.com:19302' }, { urls: 'stun:stun.cloudflare.com:3478' }],
};

/** Bytes moved so far and the total (the total may be unknown until the end: then it equals done). */
export type TransferProgress = (done: number, total: number) => void;

/** Passes progress on only when the whole percent changes: a redraw per 64 KiB chunk would slow the transfer it shows. */
export function byPercent(report: TransferProgress): TransferProgress {
  let last = -1;
  return (done, total) => {
    const percent = total > 0 ? Math.floor((done * 100) / total) : 100;
    if (percent === last) return;
    last = percent;
    report(done, total);
  };
}

/** POST through XMLHttpRequest for its upload progress; failures carry the answer body like every other call. */
function xhrPost(url: string, headers: Record<string, string>, body: Uint8Array, onProgress: TransferProgress): Promise<string> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
    xhr.upload.onprogress = (e) => onProgress(e.loaded, e.lengthComputable ? e.total : body.length);
    xhr.onload = () =>
      xhr.status >= 200 && xhr.status < 300
        ? resolve(xhr.responseText)
        : reject(new RelayHttpError(xhr.status, relayRefusalText(xhr.status), xhr.responseText));
    xhr.onerror = () => reject(new RelayUnreachableError());
    xhr.timeout = BLOB_TIMEOUT_MS;
    xhr.ontimeout = () => reject(new RelayTimeoutError());
    xhr.send(body as XMLHttpRequestBodyInit);
  });
}

/** Per failure status: null = empty answer, text = fail with that text. */
type StatusTexts = Partial<Record<number, string | null>>;

const JSON_TYPE = { 'Content-Type': 'application/json' };
const seg = encodeURIComponent;

/** Longest wait for an ordinary call: a stalled one must not hold back saves or later fetches of its chat. */
export const REST_TIMEOUT_MS = 20_000;
/** Longest wait for one blob transfer (up to 25 MB on a slow line). */
export const BLOB_TIMEOUT_MS = 600_000;

/**
 * Every REST operation of the relay. Paths are appended to the base address, read afresh for each
 * call so that a changed relay setting applies at once. No retries; every call ends, at the latest
 * after its time-out, with a failure the caller handles.
 */
export class RelayClient {
  private readonly fetchImpl: typeof fetch;

  constructor(
    private readonly baseUrl: () => string,
    fetchImpl: typeof fetch = (input, init) => globalThis.fetch(input, init),
    private readonly timeoutMs = REST_TIMEOUT_MS,
  ) {
    // Whatever the browser says when no answer came, callers see one error with one text.
    this.fetchImpl = (input, init) =>
      fetchImpl(input, { ...init, signal: init?.signal ?? AbortSignal.timeout(this.timeoutMs) }).catch((error: unknown) => {
        throw error instanceof DOMException && error.name === 'TimeoutError'
          ? new RelayTimeoutError(error)
          : new RelayUnreachableError(error);
      });
  }

  /** GET /api/v1/health at the given address (normalised) or at the relay base. */
  async checkRelayHealth(address?: string): Promise<RelayHealth> {
    const base = address === undefined ? this.baseUrl() : normalizeRelayUrl(address);
    const response = await this.fetchImpl(`${base}/api/v1/health`);
    if (!response.ok) throw new RelayHttpError(response.status, `HTTP ${response.status}`);
    return (await readJson(response)) as RelayHealth;
  }

  /** Never fails: without an answer the built-in STUN fallback is used. */
  async fetchRtcConfig(): Promise<RtcConfig> {
    try {
      const response = await this.fetchImpl(`${this.baseUrl()}/api/v1/rtc-config`);
      if (!response.ok) return RTC_FALLBACK;
      return (await response.json()) as RtcConfig;
    } catch {
      return RTC_FALLBACK;
    }
  }

  /**
   * With a binding proof, the relay ties the inbox to this token for good: no other token can take it.
   * The proof has no default: a relay that requires it refuses packages without, so leaving it out
   * is a choice each caller makes in writing.
   */
  async publishKeyPackages(
    inboxId: string,
    inboxAuth: string,
    keyPackages: string[],
    lastResort: string | null,
    bindingProof: InboxBindingProof | null,
  ): Promise<number> {
    const body: Record<string, unknown> = { inbox_id: inboxId, key_packages: keyPackages };
    if (lastResort !== null) body.last_resort_key_package = lastResort;
    if (bindingProof !== null) body.binding_proof = bindingProof;
    const answer = await this.json<{ stored: number }>('/api/v1/keypackages', {
      method: 'POST',
      headers: { ...JSON_TYPE, 'X-Inbox-Auth': inboxAuth },
      body: JSON.stringify(body),
    });
    return answer.stored;
  }

  async countKeyPackages(inboxId: string, inboxAuth: string): Promise<number> {
    const answer = await this.json<{ remaining: number } | null>(
      `/api/v1/keypackages/${seg(inboxId)}/count`,
      { headers: { 'X-Inbox-Auth': inboxAuth } },
      { 404: null },
    );
    return answer?.remaining ?? 0;
  }

  /** The claimed one-time key package (or the last-resort one), base64. */
  async claimKeyPackage(inboxId: string): Promise<string> {
    const answer = await this.json<{ key_package: string }>(
      `/api/v1/keypackages/${seg(inboxId)}/claim`,
      { method: 'POST' },
      {
        404: 'Kontakt-ID auf dem Relay nicht gefunden (Kontakt muss zuerst online gewesen sein).',
        410: 'Kontakt hat aktuell keine freien Einmal-KeyPackages mehr.',
      },
    );
    return answer.key_package;
  }

  async postWelcome(inboxId: string, welcome: string): Promise<void> {
    await this.send(`/api/v1/welcome/${seg(inboxId)}`, {
      method: 'POST',
      headers: JSON_TYPE,
      body: JSON.stringify({ ciphertext: welcome }),
    });
  }

  async fetchWelcomes(inboxId: string, inboxAuth: string, afterSeq: number): Promise<RelayEnvelope[]> {
    const answer = await this.json<{ messages: RelayEnvelope[] } | null>(
      `/api/v1/welcome/${seg(inboxId)}?after_seq=${afterSeq}`,
      { headers: { 'X-Inbox-Auth': inboxAuth } },
      { 404: null },
    );
    return answer?.messages ?? [];
  }

  async sendToMailbox(mailboxId: string, auth: string, ciphertext: string): Promise<MailboxPostResult> {
    return this.json<MailboxPostResult>(`/api/v1/mailbox/${seg(mailboxId)}/send`, {
      method: 'POST',
      headers: { ...JSON_TYPE, 'X-Mailbox-Auth': auth },
      body: JSON.stringify({ ciphertext }),
    });
  }

  /** Everything after `afterSeq`, in pages: a full mailbox never comes as one answer. */
  async fetchMailbox(mailboxId: string, auth: string, afterSeq: number): Promise<RelayEnvelope[]> {
    const messages: RelayEnvelope[] = [];
    for (let after: number | undefined = afterSeq; after !== undefined; ) {
      const page: { messages: RelayEnvelope[]; next_after_seq?: number } = await this.json(
        `/api/v1/mailbox/${seg(mailboxId)}/messages?after_seq=${after}&limit=${MAILBOX_PAGE}`,
        { headers: { 'X-Mailbox-Auth': auth } },
      );
      messages.push(...page.messages);
      after = page.next_after_seq !== undefined && page.next_after_seq > after ? page.next_after_seq : undefined;
    }
    return messages;
  }

  /** With `onProgress`, the upload runs through XMLHttpRequest, the one browser transport that reports sent bytes. */
  async uploadBlob(bytes: Uint8Array, credentials: MailboxCredentials, onProgress?: TransferProgress): Promise<string> {
    const auth: Record<string, string> =
      credentials.kind === 'inbox'
        ? { 'X-Inbox-Id': credentials.inboxId, 'X-Inbox-Auth': credentials.inboxAuth }
        : { 'X-Mailbox-Id': credentials.mailboxId, 'X-Mailbox-Auth': credentials.mailboxAuth };
    const headers = { 'Content-Type': 'application/octet-stream', ...auth };
    if (onProgress && typeof XMLHttpRequest !== 'undefined') {
      const answer = await xhrPost(`${this.baseUrl()}/api/v1/blobs`, headers, bytes, onProgress);
      return (parseAnswer(answer) as { blob_id: string }).blob_id;
    }
    const answer = await this.json<{ blob_id: string }>('/api/v1/blobs', { method: 'POST', headers, body: bytes as BodyInit });
    return answer.blob_id;
  }

  /** Reads the body as it streams in, into one buffer of the announced size when there is one. */
  async downloadBlob(blobId: string, onProgress?: TransferProgress): Promise<Uint8Array> {
    const response = (await this.send(`/api/v1/blobs/${seg(blobId)}`, { signal: AbortSignal.timeout(BLOB_TIMEOUT_MS) }))!;
    const total = Number(response.headers.get('Content-Length') ?? 0);
    if (!onProgress || !response.body) return new Uint8Array(await response.arrayBuffer());
    const reader = response.body.getReader();
    let buffer = new Uint8Array(total > 0 ? total : 1 << 16);
    let done = 0;
    for (;;) {
      const chunk = await reader.read();
      if (chunk.done) break;
      if (done + chunk.value.length > buffer.length) {
        const grown = new Uint8Array(Math.max(buffer.length * 2, done + chunk.value.length));
        grown.set(buffer.subarray(0, done));
        buffer = grown;
      }
      buffer.set(chunk.value, done);
      done += chunk.value.length;
      onProgress(done, total > 0 ? total : done);
    }
    return done === buffer.length ? buffer : buffer.slice(0, done);
  }

  /**
   * Runs the request. A failure status listed in `special` either counts as an empty answer (null)
   * or raises its fixed text; any other failure raises the answer body.
   */
  private async send(path: string, init: RequestInit, special: StatusTexts = {}): Promise<Response | null> {
    const response = await this.fetchImpl(`${this.baseUrl()}${path}`, init);
    if (response.ok) return response;
    const fixed = special[response.status];
    if (fixed === null) return null;
    if (fixed !== undefined) throw new RelayHttpError(response.status, fixed);
    const body = await response.text().catch(() => '');
    throw new RelayHttpError(response.status, relayRefusalText(response.status), body);
  }

  private async json<T>(path: string, init: RequestInit, special: StatusTexts = {}): Promise<T> {
    const response = await this.send(path, init, special);
    return response === null ? (null as T) : ((await readJson(response)) as T);
  }
}

function parseAnswer(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch (error) {
    throw new RelayAnswerError(error);
  }
}

/** The body as JSON; a body cut off on the way counts as no answer, one that is no JSON as unreadable. */
async function readJson(response: Response): Promise<unknown> {
  let text: string;
  try {
    text = await response.text();
  } catch (error) {
    throw new RelayUnreachableError(error);
  }
  return parseAnswer(text);
}
