#!/usr/bin/env bash
# Calls in Debian's Chromium with fake camera, microphone and screen against a real relay. Everything
# runs in a network namespace that has only loopback, so ICE never reaches another interface.
set -uo pipefail
cd "$(dirname "$0")/../.."
userns=()
[ "$(id -u)" -eq 0 ] || userns=(-r)
exec unshare "${userns[@]}" -n bash -c 'ip link set lo up && exec bash scripts/vitest-suite.sh --config vitest.calls.config.ts'
