import { takeLinkFragment } from './link-fragment';

/**
 * The fragment the page was opened with, taken out of the address when it is a link. The entry
 * module imports this first, so this runs before any other module: before the crypto core loads
 * and before the first request, nothing can read the link from the address any more.
 */
export const openingFragment = takeLinkFragment(location, (url) => history.replaceState(history.state, '', url));
