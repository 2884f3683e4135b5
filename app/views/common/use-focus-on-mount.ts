import { useLayoutEffect, useRef } from 'preact/hooks';

/**
 * A ref whose element takes the keyboard focus when it appears (the `autofocus` attribute only
 * counts while the page loads, not for elements drawn later).
 */
export function useFocusOnMount<T extends HTMLElement>(enabled = true) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    if (enabled) ref.current?.focus();
  }, [enabled]);
  return ref;
}

/**
 * A ref for a region that takes the focus when it appears (itself, or the element `pick` names
 * inside it) and, when it goes, hands the focus back to the control that had it before, so keys
 * keep going where the user was. The focus is only handed back when it is still inside the region
 * or nowhere: a click elsewhere meanwhile wins.
 */
export function useBorrowedFocus<T extends HTMLElement>(pick?: (region: T) => HTMLElement | null) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const region = ref.current;
    if (region) (pick?.(region) ?? region).focus({ preventScroll: true });
    return () => {
      const now = document.activeElement;
      const leftHere = !now || now === document.body || region?.contains(now);
      if (leftHere && opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, []);
  return ref;
}
