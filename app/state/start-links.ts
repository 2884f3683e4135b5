export type StartLink = { kind: 'contact'; inboxId: string } | { kind: 'join'; mailboxId: string; mailboxAuth: string; symKeyHex: string };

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

export type JoinTicket = Omit<Extract<StartLink, { kind: 'join' }>, 'kind'>;

/**
 * An invite link pasted into the join dialog: only what follows its first "#" counts (all of it
 * without one); it must be "join=" and three "."-separated parts, the third of 64 characters.
 */
export function parseJoinInput(input: string): JoinTicket | null {
  const text = input.trim();
  const hash = text.indexOf('#');
  const body = hash >= 0 ? text.slice(hash + 1) : text;
  if (!body.startsWith('join=')) return null;
  const parts = body.slice('join='.length).split('.');
  if (parts.length !== 3 || parts[2]!.length !== 64) return null;
  const [mailboxId, mailboxAuth, symKeyHex] = parts as [string, string, string];
  return { mailboxId, mailboxAuth, symKeyHex };
}

export const START_LINK_BANNER: Record<StartLink['kind'], string> = {
  join: '🔐 Zire-Knowledge Gruppen-Einladungslink erkannt! Entsperre oder erstelle deinen Tresor, um automatisch verschlüsselt beizutreten.',
  contact: '🔐 Kontakt-Einladungslink erkannt! Entsperre oder erstelle deinen Tresor, um den Secret Chat zu starten.',
};

export const BROKEN_GUEST_LINK =
  '⚠️ Dieser Gastlink ist unvollständig oder beschädigt und lässt sich nicht öffnen. Bitte deinen Gastgeber, ihn dir erneut zu schicken.';
