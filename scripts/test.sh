#!/usr/bin/env bash
# Builds, then runs every suite in scripts/suites/ in name order and prints one closing line.
# A suite script prints its own output and writes "PASSED FAILED [SKIPPED]" to "$KZ_RESULT".
# A suite that exits non-zero without writing its result counts as one failure. Names of skipped tests
# (from "$KZ_RESULT.skipped") and of failed ones (from "$KZ_RESULT.failed") are repeated just above the
# closing line, so a log's tail shows them; a skipped test is never counted as passed.
set -uo pipefail
cd "$(dirname "$0")/.."

results=build/test-results
rm -rf "$results"; mkdir -p "$results"

passed=0; failed=0; skipped=0
if ! bash scripts/build.sh; then
  echo "build failed"
  failed=1
else
  for suite in scripts/suites/*.sh; do
    [ -e "$suite" ] || continue
    name=$(basename "$suite" .sh)
    echo "==> suite $name"
    export KZ_RESULT="$results/$name"
    bash "$suite"; rc=$?
    s=0
    if [ -s "$KZ_RESULT" ]; then
      read -r p f s < "$KZ_RESULT"
      s=${s:-0}
    else
      p=0; f=1
    fi
    if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
    echo "    $name: $p passed, $f failed, $s skipped"
    if [ -s "$KZ_RESULT.skipped" ]; then sed "s/^/$name: /" "$KZ_RESULT.skipped" >> "$results/skipped"; fi
    if [ "$f" -ne 0 ]; then
      if [ -s "$KZ_RESULT.failed" ]; then
        sed "s/^/$name: /" "$KZ_RESULT.failed" >> "$results/failed"
      else
        echo "$name: exited with status $rc" >> "$results/failed"
      fi
    fi
    passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
  done
fi

if [ -s "$results/skipped" ]; then
  echo "skipped:"
  sed 's/^/  /' "$results/skipped"
fi
if [ -s "$results/failed" ]; then
  echo "failed:"
  sed 's/^/  /' "$results/failed"
fi
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
