import { render } from 'preact';
import './theme.css';
import './app.css';
import { openPageStore } from '../storage/kv-store';
import { currentPageLocation } from '../relay/endpoint';
import { realTimers } from '../relay/timers';
import { CryptoCoreLoader, instantiateCryptoCore } from './crypto/crypto-core';
import { browserPlatform } from './platform/browser-platform';
import { startApplication } from './session/startup';
import { App } from './views/App';

const CRYPTO_CORE_URL = new URL('./crypto/crypto_core.mjs', document.baseURI).href;

const app = startApplication({
  kv: openPageStore(),
  page: currentPageLocation(),
  fragment: location.hash,
  timers: realTimers,
  platform: browserPlatform,
  loader: new CryptoCoreLoader(() => instantiateCryptoCore(CRYPTO_CORE_URL)),
});

void app.ready.then((session) => {
  if (session) window.addEventListener('pagehide', () => session.dispose());
});

render(<App app={app} />, document.getElementById('app')!);
