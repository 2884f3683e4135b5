export type StartLink =
  | { kind: 'contact'; inboxId: string }
  | { kind: 'join'; mailboxId: string; mailboxAuth: string; symKeyHex: string };

function percentDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Reads a contact or join link from the page address fragment (with or without its "#"). */
export function parseStartLink(fragment: string): StartLink | null {
  const body = fragment.startsWith('#') ? fragment.slice(1) : fragment;
  if (body.startsWith('contact=')) {
    const inboxId = percentDecode(body.slice('contact='.length)).trim();
    return inboxId.length >= 16 ? { kind: 'contact', inboxId } : null;
  }
  if (body.startsWith('join=')) {
    const parts = body.slice('join='.length).split('.');
    if (parts.length !== 3) return null;
    const [mailboxId, mailboxAuth, symKeyHex] = parts as [string, string, string];
    if (mailboxId.length < 16 || mailboxAuth.length < 16 || symKeyHex.length !== 64) return null;
    return { kind: 'join', mailboxId, mailboxAuth, symKeyHex };
  }
  return null;
}

export const START_LINK_BANNER: Record<StartLink['kind'], string> = {
  join: '🔐 Zire-Knowledge Gruppen-Einladungslink erkannt! Entsperre oder erstelle deinen Tresor, um automatisch verschlüsselt beizutreten.',
  contact: '🔐 Kontakt-Einladungslink erkannt! Entsperre oder erstelle deinen Tresor, um den Secret Chat zu starten.',
};
