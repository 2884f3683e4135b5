#!/usr/bin/env bash
# The engine, client and relay suites again under AddressSanitizer + UndefinedBehaviorSanitizer: bad input
# must never crash or leak.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
dir=build/asan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKZ_SANITIZE=ON >/dev/null || exit 1
cmake --build "$dir" --target vez_mls_tests vez_client_tests relay_tests -j"$(nproc)" || exit 1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest "$dir" -L 'mls|client|relay' --timeout 900
