#!/usr/bin/env bash
# Desktop host smoke test under Xvfb: window, embedded UI, connection policy, storage, failed start.
set -uo pipefail
cd "$(dirname "$0")/../.."
node host/tests/smoke/host_smoke.mjs
