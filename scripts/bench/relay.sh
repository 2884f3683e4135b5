#!/usr/bin/env bash
# Relay load: thousands of WebSocket subscribers on 127.0.0.1 and sustained mailbox posts.
# Each scenario runs against a fresh relay; the summary also goes to build/bench/relay.txt.
set -uo pipefail
cd "$(dirname "$0")/../.."
native=${KZ_NATIVE_BUILD:-build/native}
relay=$native/relay-server/kelvrane-relay
load=$native/relay-server/bench/kz-relay-load
if [ ! -x "$relay" ] || [ ! -x "$load" ]; then
  echo "relay load: $relay or $load not built"
  exit 1
fi

# Every subscriber is one descriptor in the generator and one in the relay.
ulimit -n "$(ulimit -Hn)" 2>/dev/null
limit=$(ulimit -n)
subscribers=${KZ_RELAY_BENCH_SUBSCRIBERS:-10000}
if [ "$subscribers" -gt $((limit - 256)) ]; then subscribers=$((limit - 256)); fi

out=build/bench/relay.txt
mkdir -p build/bench
: > "$out"

# scenario NAME MAILBOXES POSTS_PER_SECOND SECONDS
scenario() {
  local name=$1 mailboxes=$2 rate=$3 seconds=$4 log pid port status
  log=$(mktemp)
  "$relay" --listen 127.0.0.1:0 >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q 'listening on' "$log" && break; sleep 0.05; done
  port=$(sed -nE 's/.*listening on http:\/\/127\.0\.0\.1:([0-9]+) .*/\1/p' "$log")
  if [ -z "$port" ]; then
    echo "relay did not start: $(cat "$log")"
    kill "$pid" 2>/dev/null
    rm -f "$log"
    return 1
  fi
  {
    echo "--- $name: $subscribers subscribers, $mailboxes mailboxes, $rate posts/s for ${seconds}s"
    timeout 300 "$load" --port "$port" --relay-pid "$pid" --subscribers "$subscribers" \
      --mailboxes "$mailboxes" --rate "$rate" --seconds "$seconds" --payload 512 --stored 50000
  } 2>&1 | tee -a "$out"
  status=${PIPESTATUS[0]}
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -f "$log"
  return "$status"
}

status=0
scenario "spread" 1000 2000 10 || status=1
scenario "fan-out" 10 50 10 || status=1
exit $status
