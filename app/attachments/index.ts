import type { Session } from '../session/session';
import { Attachments } from './attachments';
import { browserMediaTools } from './browser-media';

export { Attachments, type OutgoingFile } from './attachments';
export type { AttachmentsState, MediaEntry, StagedAttachment, Transfer } from './state';

const bySession = new WeakMap<Session, Attachments>();

/** The attachment feature of a session, made on first use with the page's picture and microphone tools. */
export function attachmentsOf(session: Session): Attachments {
  let attachments = bySession.get(session);
  if (!attachments) {
    attachments = new Attachments(session.messenger, session.deps.files, browserMediaTools);
    bySession.set(session, attachments);
  }
  return attachments;
}
