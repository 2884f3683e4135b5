import type { Session } from '../session/session';

export const HIGHLIGHT_MS = 2_000;

/**
 * Rings a message of the open chat for two seconds; the message list brings it into its window
 * and scrolls it to the centre.
 */
export function jumpToMessage(session: Session, messageId: string): void {
  session.state.update({ highlightedMessage: messageId });
  session.deps.timers.setTimeout(() => {
    if (session.state.get().highlightedMessage === messageId) session.state.update({ highlightedMessage: null });
  }, HIGHLIGHT_MS);
}
