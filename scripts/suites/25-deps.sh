#!/usr/bin/env bash
# The import rules of the TypeScript side (no cycles, type-only imports included; the layers in
# scripts/deps/cruiser.cjs): one check, "1 0" or "0 1".
set -uo pipefail
cd "$(dirname "$0")/../.."
folders=()
for folder in app relay storage calls crypto-core/js; do
  [ -d "$folder" ] && folders+=("$folder")
done
out=$(mktemp)
npx depcruise --config scripts/deps/cruiser.cjs "${folders[@]}" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
# A cruise that read no import at all (a missing parser) checks nothing: that is a failure too.
if [ "$rc" -eq 0 ] && ! grep -qE '[1-9][0-9]* dependencies cruised' "$out"; then
  echo "import check: no imports were read" | tee -a "$out"
  rc=1
fi
if [ "$rc" -eq 0 ]; then
  echo "1 0" > "$KZ_RESULT"
  : > "$KZ_RESULT.failed"
else
  echo "0 1" > "$KZ_RESULT"
  grep -E '^\s*error ' "$out" | sed -E 's/^\s*//' > "$KZ_RESULT.failed"
  [ -s "$KZ_RESULT.failed" ] || grep -m1 '^import check' "$out" > "$KZ_RESULT.failed" \
    || echo "import check: dependency-cruiser exited with status $rc" > "$KZ_RESULT.failed"
fi
rm -f "$out"
exit "$rc"
