#!/usr/bin/env bash
# Starts the relay server on 127.0.0.1:8787 serving the built UI, waits until it listens, then opens the
# desktop window (or, without a display, prints the address to open in a browser). Ctrl-C stops everything.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
listen=${KZ_LISTEN:-127.0.0.1:8787}
host=build/native/host/kelvrane-zire

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT INT TERM

log=build/relay.log
start_relay "$log" --listen "$listen" --web build/web || exit 1
pids+=("$RELAY_PID")
head -1 "$log"
tail -n +2 -f "$log" &
pids+=($!)

if [ -n "${DISPLAY:-}" ]; then
  "$host" &
  pids+=($!)
  wait "${pids[-1]}"
else
  echo "Open http://$listen/ in a browser."
  wait "$RELAY_PID"
fi
