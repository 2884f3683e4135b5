import { plainText, safeFileName } from '../../messaging/plain-text';

/**
 * Text a member chose (a message, a name), isolated from what is shown around it, so right-to-left
 * script cannot reorder the labels next to it, and without direction controls whatever it was
 * stored with (entries kept from before texts were made plain on arrival).
 */
export function UserText({ text, class: className }: { text: string; class?: string }) {
  return <bdi class={className}>{plainText(text)}</bdi>;
}

/** A file name exactly as a download saves it. */
export function FileName({ name, class: className }: { name: string; class?: string }) {
  return <bdi class={className}>{safeFileName(name)}</bdi>;
}
