#!/usr/bin/env bash
# Builds the relay's fuzz targets with clang (libFuzzer + ASan/UBSan) and runs each for a
# bounded time. Usage: relay-server/fuzz/run.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=build/fuzz-relay
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKZ_SANITIZE=ON -DKZ_RELAY_FUZZ=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --target relay_request_fuzz relay_frame_fuzz -j2

status=0
for target in request_fuzz frame_fuzz; do
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  echo "==> $target for ${seconds}s"
  "$build/relay-server/fuzz/relay_$target" "$corpus" "relay-server/fuzz/seeds/$target" \
    -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/crash-$target-" -print_final_stats=1 2>&1 | tail -12 || status=1
done
exit $status
