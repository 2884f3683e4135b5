import type { ApplicationEvent, InnerPayload } from '../crypto/records';

/**
 * Text from other members as this client shows it. Explicit direction controls let a sender make
 * text read other than it is stored ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf") and leak
 * into whatever is shown next to it, so they are taken out of every text that arrives; the
 * screens then isolate each piece of user text, which orders plain right-to-left script safely.
 */

/** Embeddings and overrides (U+202A–U+202E), isolates (U+2066–U+2069) and the direction marks LRM, RLM and ALM. */
const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
/** C0 and C1 controls and DEL: nothing a file name shows. */
const CONTROLS = /[\u0000-\u001F\u007F-\u009F]/g;
/** Path separators and what Windows refuses in a file name. */
const NOT_IN_FILE_NAMES = /[/\\:*?"<>|]/g;
/** Names Windows gives to devices, with any extension. */
const DEVICE_NAMES = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\.|$)/i;
export const UNNAMED_FILE = 'Datei';

export function plainText(text: string): string {
  return text.replace(DIRECTION_CONTROLS, '');
}

/**
 * A file name as it is shown and saved: without direction or other controls, path separators and
 * characters Windows refuses turned into "_", and without the trailing dots and spaces Windows
 * drops on saving, which would bring out an extension the name did not show. So what is saved
 * carries exactly the extension on screen.
 */
export function safeFileName(name: string): string {
  const cleaned = plainText(name)
    .replace(CONTROLS, '')
    .replace(NOT_IN_FILE_NAMES, '_')
    .replace(/[. ]+$/, '')
    .trimStart();
  if (cleaned === '') return UNNAMED_FILE;
  return DEVICE_NAMES.test(cleaned) ? `_${cleaned}` : cleaned;
}

/** A group as the crypto core describes it, with the texts its members chose made plain. */
export function plainGroup<T extends { name: string; description: string; members: { display_name: string }[] }>(group: T): T {
  return {
    ...group,
    name: plainText(group.name),
    description: plainText(group.description),
    members: group.members.map((member) => ({ ...member, display_name: plainText(member.display_name) })),
  };
}

const plainOrNone = <T extends string | null | undefined>(text: T): T => (typeof text === 'string' ? (plainText(text) as T) : text);

/** The texts of a received payload that are shown, made plain; a file's name as it is shown and saved. */
function plainPayload(payload: InnerPayload): InnerPayload {
  switch (payload.type) {
    case 'text':
      return { ...payload, text: plainText(payload.text), forwarded_from: plainOrNone(payload.forwarded_from) };
    case 'file':
      return {
        ...payload,
        filename: safeFileName(payload.filename),
        caption: plainOrNone(payload.caption),
        forwarded_from: plainOrNone(payload.forwarded_from),
      };
    case 'edit_message':
      return { ...payload, new_text: plainText(payload.new_text) };
    case 'poll_create':
      return { ...payload, question: plainText(payload.question), options: payload.options.map(plainText) };
    case 'checklist_create':
      return { ...payload, title: plainText(payload.title), items: payload.items.map((item) => ({ ...item, text: plainText(item.text) })) };
    case 'checklist_add_item':
      return { ...payload, item: { ...payload.item, text: plainText(payload.item.text) } };
    case 'group_metadata':
      return { ...payload, name: plainText(payload.name), description: plainText(payload.description) };
    default:
      return payload;
  }
}

/** A received message with everything of it that is shown made plain: sender name, group texts and payload. */
export function plainEvent(event: ApplicationEvent): ApplicationEvent {
  return {
    ...event,
    sender: { ...event.sender, display_name: plainText(event.sender.display_name) },
    group: plainGroup(event.group),
    payload: plainPayload(event.payload),
  };
}
