import { useAppState } from './use-app-state';

export const INBOX_REFUSED_TEXT =
  'Das Relay verweigert den Zugriff auf deinen Posteingang (HTTP 403): Deine Kontakt-ID ist dort an einen anderen Schlüssel gebunden. Neue Chats und Einladungen erreichen dich über dieses Relay nicht.';

/** Stays on screen while the relay refuses the own inbox's credentials. */
export function InboxRefusedNotice() {
  const refused = useAppState((s) => s.inboxRefused);
  if (!refused) return null;
  return (
    <p class="banner danger" role="alert" data-testid="inbox-refused">
      ⚠ {INBOX_REFUSED_TEXT}
    </p>
  );
}
