import { useEffect, useState } from 'preact/hooks';
import type { Application } from '../session/startup';
import type { Session } from '../session/session';
import { SessionContext } from './common/context';
import { ErrorBoundary } from './common/ErrorBoundary';
import { GuestScreen } from './Guest/GuestScreen';
import { MainScreen } from './MainScreen';
import { StartScreen } from './StartScreen';
import { CryptoErrorScreen, LoadingScreen } from './StatusScreens';
import { StoreWarnings } from './StoreWarnings';
import { Toast } from './Toast';
import { StateContext, useAppState } from './common/use-app-state';

/** Screens, first match wins: crypto error → loading → guest chat → start screen → main screen. */
function Screens({ app }: { app: Application }) {
  const s = useAppState((s) => ({
    cryptoError: s.cryptoError,
    cryptoReady: s.cryptoReady,
    open: s.profile !== null,
    guestLink: s.guestLink,
  }));
  const [session, setSession] = useState<Session | null>(null);
  useEffect(() => {
    void app.ready.then(setSession);
  }, [app]);
  if (s.cryptoError !== null) return <CryptoErrorScreen error={s.cryptoError} />;
  if (!s.cryptoReady || !session) return <LoadingScreen />;
  return (
    <SessionContext.Provider value={session}>
      <StoreWarnings />
      {s.guestLink ? <GuestScreen link={s.guestLink} /> : s.open ? <MainScreen /> : <StartScreen />}
      <Toast />
    </SessionContext.Provider>
  );
}

export function App({ app }: { app: Application }) {
  return (
    <ErrorBoundary>
      <StateContext.Provider value={app.state}>
        <Screens app={app} />
      </StateContext.Provider>
    </ErrorBoundary>
  );
}
