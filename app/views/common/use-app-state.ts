import { createContext } from 'preact';
import { useContext, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import type { Store } from '../../state/store';
import type { AppState } from '../../state/app-state';

export const StateContext = createContext<Store<AppState> | null>(null);

/** The application's state store; every screen sits below its provider. */
export function useStore(): Store<AppState> {
  const store = useContext(StateContext);
  if (!store) throw new Error('Anwendungszustand fehlt.');
  return store;
}

/**
 * The part of AppState a component reads; the component redraws only when that part changes
 * (compared with `equal`, by default one level deep, so a selector may return a fresh object
 * or array of state values).
 */
export function useAppState<T>(select: (s: AppState) => T, equal: (a: T, b: T) => boolean = shallowEqual): T {
  const store = useStore();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const selected = select(store.get());
  const latest = useRef({ select, selected, equal });
  latest.current = { select, selected, equal };
  useLayoutEffect(() => {
    const check = () => {
      const { select, selected, equal } = latest.current;
      if (!equal(select(store.get()), selected)) redraw(0);
    };
    // A change between the render and this subscription is not missed.
    check();
    return store.subscribe(check);
  }, [store]);
  return selected;
}

/** Equal values, or arrays or plain objects whose entries are identical. */
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  if (!Array.isArray(a) && Object.getPrototypeOf(a) !== Object.prototype) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}
