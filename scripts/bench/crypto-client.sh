#!/usr/bin/env bash
# Crypto client: native Google Benchmark, the same operations through the wasm module in Node,
# and the wasm/native ratio of each.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/bench
mkdir -p "$out"
native=${KZ_NATIVE_BUILD:-build/native}/crypto-core/bench/client/vez_client_bench
"$native" --benchmark_out="$out/crypto-client-native.json" --benchmark_out_format=json
node crypto-core/bench/client_wasm_bench.mjs "$PWD/${KZ_WASM_BUILD:-build/wasm}" >"$out/crypto-client-wasm.json"
node crypto-core/bench/compare.mjs "$out/crypto-client-native.json" "$out/crypto-client-wasm.json"
