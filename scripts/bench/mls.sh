#!/usr/bin/env bash
# MLS engine: native Google Benchmark (messages, growing groups, commits, joins, store restore).
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/bench
mkdir -p "$out"
"${KZ_NATIVE_BUILD:-build/native}/crypto-core/bench/mls/vez_mls_bench" \
  --benchmark_out="$out/mls-native.json" --benchmark_out_format=json
# The same group operations in the wasm build, through the client boundary.
node crypto-core/bench/mls_wasm_bench.mjs "$PWD/${KZ_WASM_BUILD:-build/wasm}" | tee "$out/mls-wasm.json"
