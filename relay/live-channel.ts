import type { RelayEnvelope } from './types';
import { realTimers, type Timers } from './timers';

export const PING_INTERVAL_MS = 25_000;
export const RECONNECT_DELAY_MS = 2_000;

export type LiveEvent =
  | { type: 'welcome'; envelope: RelayEnvelope }
  | { type: 'mailbox_message'; mailbox_id: string; envelope: RelayEnvelope }
  | { type: string; [key: string]: unknown };

/** The part of a WebSocket the channel uses. */
export interface LiveSocket {
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface LiveChannelOptions {
  /** Computed afresh on every connect, so a changed relay setting applies at the next reconnection. */
  url: () => string;
  timers?: Timers;
  openSocket?: (url: string) => LiveSocket;
}

const OPEN = 1;

/**
 * The push connection to the relay: subscriptions are stored and replayed on every open,
 * a ping keeps it alive (and one left unanswered ends it), and a close leads to a new connection
 * 2 s later until `close`.
 */
export class LiveChannel {
  private socket: LiveSocket | null = null;
  private closed = false;
  private welcome: { inboxId: string; auth: string } | null = null;
  private readonly mailboxes = new Map<string, string>();
  private reconnectTimer: unknown = null;
  private pingTimer: unknown = null;
  private readonly timers: Timers;
  private readonly openSocket: (url: string) => LiveSocket;

  constructor(
    private readonly onEvent: (event: LiveEvent) => void,
    private readonly onStatus: (open: boolean) => void,
    private readonly options: LiveChannelOptions,
  ) {
    this.timers = options.timers ?? realTimers;
    this.openSocket = options.openSocket ?? ((url) => new WebSocket(url));
    this.connect();
  }

  subscribeWelcome(inboxId: string, auth: string): void {
    this.welcome = { inboxId, auth };
    this.sendWelcomeSubscription();
  }

  subscribeMailbox(mailboxId: string, auth: string): void {
    if (this.mailboxes.get(mailboxId) === auth) return;
    this.mailboxes.set(mailboxId, auth);
    this.sendFrame({ op: 'subscribe_mailbox', mailbox_id: mailboxId, auth });
  }

  unsubscribeMailbox(mailboxId: string): void {
    if (!this.mailboxes.delete(mailboxId)) return;
    this.sendFrame({ op: 'unsubscribe_mailbox', mailbox_id: mailboxId });
  }

  close(): void {
    this.closed = true;
    if (this.reconnectTimer !== null) this.timers.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.stopPing();
    this.socket?.close();
  }

  private connect(): void {
    if (this.closed) return;
    this.reconnectTimer = null;
    let socket: LiveSocket;
    try {
      socket = this.openSocket(this.options.url());
    } catch {
      // An address the socket cannot even start with is handled like a dropped connection.
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.onStatus(true);
      this.sendWelcomeSubscription();
      for (const [mailboxId, auth] of this.mailboxes) this.sendFrame({ op: 'subscribe_mailbox', mailbox_id: mailboxId, auth });
      this.stopPing();
      this.pingTimer = this.timers.setInterval(() => {
        // A ping still unanswered a whole interval later means the connection is gone, even if no
        // close event says so: it counts as dropped and a new one is made.
        if (answered) {
          answered = false;
          this.sendFrame({ op: 'ping' });
        } else {
          socket.close();
          end();
        }
      }, PING_INTERVAL_MS);
    };
    let answered = true;
    socket.onmessage = (message) => {
      answered = true;
      let event: unknown;
      try {
        event = JSON.parse(String(message.data));
      } catch {
        return;
      }
      if (event !== null && typeof event === 'object') this.onEvent(event as LiveEvent);
    };
    // Some engines report a failed connection only as an error, without a close event:
    // whichever comes first ends this socket, once.
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      if (this.socket === socket) this.socket = null;
      this.onStatus(false);
      this.stopPing();
      this.scheduleReconnect();
    };
    socket.onclose = end;
    socket.onerror = () => {
      socket.onerror = null;
      socket.close();
      end();
    };
  }

  private scheduleReconnect(): void {
    if (this.closed || this.reconnectTimer !== null) return;
    this.reconnectTimer = this.timers.setTimeout(() => this.connect(), RECONNECT_DELAY_MS);
  }

  private stopPing(): void {
    if (this.pingTimer !== null) this.timers.clearInterval(this.pingTimer);
    this.pingTimer = null;
  }

  private sendWelcomeSubscription(): void {
    if (this.welcome) this.sendFrame({ op: 'subscribe_welcome', inbox_id: this.welcome.inboxId, auth: this.welcome.auth });
  }

  private sendFrame(frame: Record<string, unknown>): void {
    if (this.socket && this.socket.readyState === OPEN) this.socket.send(JSON.stringify(frame));
  }
}
