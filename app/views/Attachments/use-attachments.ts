import { useEffect, useState } from 'preact/hooks';
import { attachmentsOf, type Attachments, type AttachmentsState } from '../../attachments';
import { useSession } from '../common/context';

/** The session's attachment feature and its current state; the component redraws on every change. */
export function useAttachments(): [Attachments, AttachmentsState] {
  const attachments = attachmentsOf(useSession());
  const [, setVersion] = useState(0);
  useEffect(() => attachments.store.subscribe(() => setVersion((v) => v + 1)), [attachments]);
  return [attachments, attachments.store.get()];
}
