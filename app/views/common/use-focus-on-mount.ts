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
