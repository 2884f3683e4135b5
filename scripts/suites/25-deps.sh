#!/usr/bin/env bash
# Import cycles in the TypeScript side (type-only imports included): one check, "1 0" or "0 1".
set -uo pipefail
cd "$(dirname "$0")/../.."
folders=()
for folder in app relay storage calls crypto-core/js; do
  [ -d "$folder" ] && folders+=("$folder")
done
out=$(mktemp)
npx depcruise --config scripts/deps/cruiser.cjs "${folders[@]}" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -eq 0 ]; then
  echo "1 0" > "$KZ_RESULT"
  : > "$KZ_RESULT.failed"
else
  echo "0 1" > "$KZ_RESULT"
  grep -E '^\s*error ' "$out" | sed -E 's/^\s*//' > "$KZ_RESULT.failed"
  [ -s "$KZ_RESULT.failed" ] || echo "import cycle check: dependency-cruiser exited with status $rc" > "$KZ_RESULT.failed"
fi
rm -f "$out"
exit "$rc"
