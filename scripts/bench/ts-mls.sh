#!/usr/bin/env bash
# MLS engine beside ts-mls (an independent RFC 9420 library) on suite 0x0003 in one run: a message,
# adding the 51st member, joining from its welcome, a commit with an update path, with ours/ts-mls
# per row, cold and warm (KZ_BENCH_WARM_MS of CPU time on each side first); then our figures for a
# group of KZ_BENCH_BIG_GROUP members (default 1000; 0 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/../.."
KZ_WASM_DIR=$PWD/${KZ_WASM_BUILD:-build/wasm} npx vitest run --config scripts/bench/ts-mls/vitest.config.ts
