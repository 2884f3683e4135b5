import { useEffect, useState } from 'preact/hooks';
import { coreErrorText } from '../../../crypto-core/js';
import type { ChatMessage } from '../../state/records';
import { useSession } from '../common/context';
import { useAttachments } from './use-attachments';

/**
 * The picture or video of a one-time message, decrypted as the viewer opens and released as it
 * closes. A failure closes the viewer without destroying the message.
 */
export function ViewOnceMedia({ message }: { message: ChatMessage }) {
  const session = useSession();
  const [attachments] = useAttachments();
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let opened: string | null = null;
    attachments.viewOnceUrl(message).then(
      (u) => {
        if (!live) return attachments.releaseViewOnce(u);
        opened = u;
        setUrl(u);
      },
      (error: unknown) => {
        session.state.update({ viewOnceViewer: null });
        session.shell.showToast(`Einmal-Medium konnte nicht entschlüsselt werden: ${coreErrorText(error)}`);
      },
    );
    return () => {
      live = false;
      if (opened) attachments.releaseViewOnce(opened);
    };
  }, [message.id]);
  if (!url) return <p class="muted">Entschlüssle…</p>;
  const mime = message.file!.mime;
  if (mime.startsWith('video/')) return <video class="view-once-media" src={url} controls autoPlay />;
  if (mime.startsWith('image/')) return <img class="view-once-media" src={url} alt="Einmal-Foto" />;
  return null;
}
