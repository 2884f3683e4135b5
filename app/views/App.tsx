import { useEffect, useState } from 'preact/hooks';
import type { Application } from '../session/startup';
import type { Session } from '../session/session';
import { SessionContext } from './context';
import { ErrorBoundary } from './ErrorBoundary';
import { MainScreen } from './MainScreen';
import { StartScreen } from './StartScreen';
import { CryptoErrorScreen, LoadingScreen } from './StatusScreens';
import { Toast } from './Toast';
import { useAppState } from './use-app-state';

/** Screens, first match wins: crypto error → loading → start screen → main screen. */
function Screens({ app }: { app: Application }) {
  const s = useAppState(app.state);
  const [session, setSession] = useState<Session | null>(null);
  useEffect(() => {
    void app.ready.then(setSession);
  }, [app]);
  if (s.cryptoError !== null) return <CryptoErrorScreen error={s.cryptoError} />;
  if (!s.cryptoReady || !session) return <LoadingScreen />;
  return (
    <SessionContext.Provider value={session}>
      {s.profile ? <MainScreen /> : <StartScreen />}
      <Toast text={s.toast} />
    </SessionContext.Provider>
  );
}

export function App({ app }: { app: Application }) {
  return (
    <ErrorBoundary>
      <Screens app={app} />
    </ErrorBoundary>
  );
}
