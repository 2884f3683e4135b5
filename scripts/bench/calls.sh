#!/usr/bin/env bash
# Call set-up times in Chromium on loopback (a network namespace with only loopback): click to
# connected for one-to-one calls through the relay (p50 of 20), and for a group call of four.
set -uo pipefail
cd "$(dirname "$0")/../.."
userns=()
[ "$(id -u)" -eq 0 ] || userns=(-r)
exec unshare "${userns[@]}" -n bash -c 'ip link set lo up && KZ_CALLS_BENCH=1 exec npx vitest run --config vitest.calls.config.ts'
