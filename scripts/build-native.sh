#!/usr/bin/env bash
# Configures and builds the native tree into build/native (Release unless KZ_BUILD_TYPE says otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
type=${KZ_BUILD_TYPE:-RelWithDebInfo}
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE="$type" -DKZ_UPDATE_PUBLIC_KEY="${KZ_UPDATE_PUBLIC_KEY:-}" "$@" >/dev/null
cmake --build build/native -j"$(nproc)"
