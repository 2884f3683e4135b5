#!/usr/bin/env bash
# Runs every benchmark script in scripts/bench/ (native Google Benchmark, wasm in Node, relay load).
set -uo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/bench
status=0
for b in scripts/bench/*.sh; do
  [ -e "$b" ] || continue
  echo "==> bench $(basename "$b" .sh)"
  bash "$b" || status=1
done
exit $status
