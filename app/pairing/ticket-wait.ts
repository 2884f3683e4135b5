import type { InviteTicket } from '../../crypto-core/js';
import { LiveChannel } from '../../relay/live-channel';
import type { RelayClient } from '../../relay/rest-client';
import type { Timers } from '../../relay/timers';

export interface TicketWaitDeps {
  relay: RelayClient;
  timers: Timers;
  liveChannelUrl(): string;
}

/**
 * Waits for the first item in a ticket's mailbox, watched two ways at once: a channel of its own
 * and a poll. Whichever sees it first delivers it; later arrivals are ignored.
 */
export class TicketWait {
  private taken = false;
  private readonly channel: LiveChannel;
  private readonly poll: unknown;

  constructor(
    private readonly deps: TicketWaitDeps,
    private readonly ticket: InviteTicket,
    intervalMs: number,
    private readonly onFirst: (ciphertext: string) => void,
  ) {
    this.channel = new LiveChannel(
      (event) => {
        if (event.type === 'mailbox_message' && event.mailbox_id === ticket.mailbox_id)
          this.take((event.envelope as { ciphertext: string }).ciphertext);
      },
      () => {},
      { url: () => deps.liveChannelUrl(), timers: deps.timers },
    );
    this.channel.subscribeMailbox(ticket.mailbox_id, ticket.mailbox_auth);
    this.poll = deps.timers.setInterval(() => void this.fetch(), intervalMs);
  }

  private async fetch(): Promise<void> {
    try {
      const [first] = await this.deps.relay.fetchMailbox(this.ticket.mailbox_id, this.ticket.mailbox_auth, 0);
      if (first) this.take(first.ciphertext);
    } catch {
      // The next poll asks again.
    }
  }

  private take(ciphertext: string): void {
    if (this.taken) return;
    this.cancel();
    this.onFirst(ciphertext);
  }

  cancel(): void {
    this.taken = true;
    this.deps.timers.clearInterval(this.poll);
    this.channel.close();
  }
}
