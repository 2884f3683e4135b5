#!/usr/bin/env bash
# MLS engine: native Google Benchmark (messages, growing groups, commits, joins, store restore,
# commits in large groups; KZ_BENCH_BIG_GROUP sets the largest group, 0 leaves them out).
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/bench
mkdir -p "$out"
"${KZ_NATIVE_BUILD:-build/native}/crypto-core/bench/mls/vez_mls_bench" \
  --benchmark_out="$out/mls-native.json" --benchmark_out_format=json
# Large-group commits by group size: a filled tree's path work should grow as log n.
node crypto-core/bench/mls/large_groups.mjs "$out/mls-native.json"
# The same group operations in the wasm build, through the client boundary.
node crypto-core/bench/mls_wasm_bench.mjs "$PWD/${KZ_WASM_BUILD:-build/wasm}" | tee "$out/mls-wasm.json"
