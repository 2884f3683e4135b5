#!/usr/bin/env bash
# UI benchmarks: one saveVault for 1 000 and 10 000 messages with the vault record size (Node, wasm core),
# unlock by password and by PIN, and messaging (post-to-display latency, catching up queued messages,
# opening a long chat) in Chromium against a relay serving build/web.
set -uo pipefail
cd "$(dirname "$0")/../.."
npx vitest bench --run --config vitest.bench.config.ts
