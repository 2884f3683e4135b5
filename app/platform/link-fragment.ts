/** Fragments that carry a link: a guest or invite link carries a ticket key, a contact link whom this browser is about to contact. */
const LINK_FRAGMENTS = ['#guest=', '#join=', '#contact='] as const;

export interface PageAddress {
  readonly hash: string;
  readonly pathname: string;
  readonly search: string;
}

/**
 * Takes a link fragment out of the page address and answers it; any other fragment stays and is
 * answered too. Replacing the address (rather than pushing a new one) leaves no history entry
 * that still holds the link, so neither "back" nor a later look at the history brings it back.
 */
export function takeLinkFragment(address: PageAddress, replaceAddress: (url: string) => void): string {
  const fragment = address.hash;
  if (LINK_FRAGMENTS.some((prefix) => fragment.startsWith(prefix))) replaceAddress(`${address.pathname}${address.search}`);
  return fragment;
}
