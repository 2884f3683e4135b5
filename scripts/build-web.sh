#!/usr/bin/env bash
# Builds the web UI into build/web and places the WebAssembly crypto core beside it (build/web/crypto/).
# KZ_DEFAULT_RELAY sets the compiled-in default relay endpoint.
set -euo pipefail
cd "$(dirname "$0")/.."
export KZ_DEFAULT_RELAY=${KZ_DEFAULT_RELAY:-http://127.0.0.1:8787}
npx tsc --noEmit -p tsconfig.json
npx vite build --logLevel warn
mkdir -p build/web/crypto
if [ -f build/wasm/crypto_core.mjs ] && [ -f build/wasm/crypto_core.wasm ]; then
  cp build/wasm/crypto_core.mjs build/wasm/crypto_core.wasm build/web/crypto/
else
  echo "web UI: build/wasm/crypto_core.mjs missing; the UI will show its crypto error screen"
fi
