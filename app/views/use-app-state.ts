import { useEffect, useState } from 'preact/hooks';
import type { Store } from '../session/store';
import type { AppState } from '../session/app-state';

/** The current AppState; the component redraws on every change. */
export function useAppState(store: Store<AppState>): AppState {
  const [, setVersion] = useState(0);
  useEffect(() => store.subscribe(() => setVersion((v) => v + 1)), [store]);
  return store.get();
}
