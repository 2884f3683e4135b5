import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Session } from '../../session/session';

export const SessionContext = createContext<Session | null>(null);

/** The session of a loaded crypto core; screens below the loading screen always have one. */
export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error('Sitzung ist noch nicht bereit.');
  return session;
}
