// First: a link in the address is taken out of it before any other module runs.
import { openingFragment } from './platform/opening-fragment';
import { render } from 'preact';
import './theme.css';
import './app.css';
import { openPageStore } from '../storage/page-store';
import { currentPageLocation } from '../relay/endpoint';
import { realTimers } from '../relay/timers';
import { CryptoCoreLoader, instantiateCryptoCore } from './crypto/crypto-core';
import { browserPlatform } from './platform/browser-platform';
import { startApplication } from './session/startup';
import { App } from './views/App';

const CRYPTO_CORE_URL = new URL('./crypto/crypto_core.mjs', document.baseURI).href;

// Every record is in memory before the first read.
const { kv, lasting } = await openPageStore();
const app = startApplication({
  kv,
  storeLasting: lasting,
  page: currentPageLocation(),
  fragment: openingFragment,
  timers: realTimers,
  platform: browserPlatform,
  loader: new CryptoCoreLoader(() => instantiateCryptoCore(CRYPTO_CORE_URL)),
});

void app.ready.then((session) => {
  if (!session) return;
  // A save still waiting for its turn is written before the page may go away.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') session.saver.savePending();
  });
  window.addEventListener('pagehide', () => {
    session.saver.savePending();
    session.dispose();
  });
});

render(<App app={app} />, document.getElementById('app')!);
