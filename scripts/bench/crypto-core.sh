#!/usr/bin/env bash
# Crypto core: native Google Benchmark, the same operations through the wasm module in Node,
# and the wasm/native ratio of each.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/bench
mkdir -p "$out"
native=${KZ_NATIVE_BUILD:-build/native}/crypto-core/bench/vez_crypto_core_bench
"$native" --benchmark_out="$out/crypto-core-native.json" --benchmark_out_format=json
node crypto-core/bench/wasm_bench.mjs "$PWD/build/wasm" >"$out/crypto-core-wasm.json"
node crypto-core/bench/compare.mjs "$out/crypto-core-native.json" "$out/crypto-core-wasm.json"
