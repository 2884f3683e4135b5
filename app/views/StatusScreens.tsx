export function LoadingScreen() {
  return (
    <div class="screen-center">
      <p class="muted">Zire-Knowledge Crypto-Core wird geladen…</p>
    </div>
  );
}

export function CryptoErrorScreen({ error }: { error: string }) {
  return (
    <div class="screen-center" role="alert">
      <p class="error-text">Start abgebrochen – Crypto-Core konnte nicht geladen werden: {error}</p>
    </div>
  );
}
