#!/usr/bin/env bash
# Starts the relay server on 127.0.0.1:8787 serving the built UI, then opens the desktop window
# (or, without a display, prints the address to open in a browser). Ctrl-C stops everything.
set -uo pipefail
cd "$(dirname "$0")/.."
listen=${KZ_LISTEN:-127.0.0.1:8787}
relay=build/native/relay-server/kelvrane-relay
host=build/native/host/kelvrane-zire

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT INT TERM

"$relay" --listen "$listen" --web build/web &
pids+=($!)

if [ -n "${DISPLAY:-}" ]; then
  "$host" &
  pids+=($!)
  wait "${pids[-1]}"
else
  echo "Open http://$listen/ in a browser."
  wait
fi
