#!/usr/bin/env bash
# Desktop host smoke test under Xvfb: window, embedded UI, connection policy, storage, failed start.
set -uo pipefail
cd "$(dirname "$0")/../.."
node host/tests/smoke/host_smoke.mjs | tee "$KZ_RESULT.log"
rc=${PIPESTATUS[0]}
grep -E '^FAIL ' "$KZ_RESULT.log" | sed -E 's/^FAIL //' > "$KZ_RESULT.failed"
exit "$rc"
