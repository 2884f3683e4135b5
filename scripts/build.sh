#!/usr/bin/env bash
# Builds everything in dependency order: wasm crypto core → web UI → native (libraries, relay, host).
# The host embeds build/web, so it comes last.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

step "wasm crypto core" bash scripts/build-wasm.sh
step "web UI" bash scripts/build-web.sh
step "native" bash scripts/build-native.sh "$@"
