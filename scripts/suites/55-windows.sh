#!/usr/bin/env bash
# Windows executable: cross-build with mingw-w64, then imports, unit tests under wine, and the
# window with a stand-in WebView2 runtime under wine + Xvfb.
set -uo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
if ! bash scripts/build-windows.sh; then
  echo "FAIL the Windows cross-build" | tee "$KZ_RESULT.log"
  echo "the Windows cross-build" > "$KZ_RESULT.failed"
  echo "0 1" > "$KZ_RESULT"
  exit 1
fi
echo "PASS the Windows cross-build ($(( $(date +%s) - start )) s)"
node host/tests/win/windows_suite.mjs | tee "$KZ_RESULT.log"
rc=${PIPESTATUS[0]}
# The cross-build counts as one more passed check.
read -r p f < "$KZ_RESULT" && echo "$((p + 1)) $f" > "$KZ_RESULT"
grep -E '^FAIL ' "$KZ_RESULT.log" | sed -E 's/^FAIL //' > "$KZ_RESULT.failed"
echo "suite time: $(( $(date +%s) - start )) s"
exit "$rc"
