#!/usr/bin/env bash
# Native C++ suites (crypto core, MLS engine, relay server) through CTest.
set -uo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp)
ctest --test-dir build/native --output-on-failure -j"$(nproc)" --timeout 600 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
if [ -n "$line" ]; then
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  fails=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  echo "$((total - fails)) $fails" > "$KZ_RESULT"
elif grep -q 'No tests were found' "$out"; then
  echo "0 0" > "$KZ_RESULT"; rc=0
fi
rm -f "$out"
exit "$rc"
