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

# One address plays every client here, so the per-client limits are lifted.
relay_flags=(--max-conns-per-client 0 --requests-per-sec 0 --frames-per-sec 0 --upload-mb-per-hour 0)

# start_relay LOG [FLAGS...]: starts a relay on a free port; sets $pid and $port. With
# KZ_BENCH_NODE_RELAY=1 the minimal Node relay stands in (it takes no flags).
start_relay() {
  local log=$1; shift
  if [ "${KZ_BENCH_NODE_RELAY:-0}" = 1 ]; then
    node scripts/bench/relay-node.mjs 0 >"$log" 2>&1 &
  else
    "$relay" --listen 127.0.0.1:0 "${relay_flags[@]}" "$@" >"$log" 2>&1 &
  fi
  pid=$!
  for _ in $(seq 100); do grep -q 'listening on' "$log" && break; sleep 0.05; done
  port=$(sed -nE 's/.*listening on http:\/\/127\.0\.0\.1:([0-9]+) .*/\1/p' "$log")
  if [ -z "$port" ]; then
    echo "relay did not start: $(cat "$log")"
    kill "$pid" 2>/dev/null
    return 1
  fi
}

# scenario NAME SUBSCRIBERS MAILBOXES POSTS_PER_SECOND SECONDS [RELAY FLAGS...]
scenario() {
  local name=$1 count=$2 mailboxes=$3 rate=$4 seconds=$5 log status
  shift 5
  log=$(mktemp)
  start_relay "$log" "$@" || { rm -f "$log"; return 1; }
  {
    echo "--- $name: $count subscribers, $mailboxes mailboxes, $rate posts/s for ${seconds}s"
    timeout 300 "$load" --port "$port" --relay-pid "$pid" --subscribers "$count" \
      --mailboxes "$mailboxes" --rate "$rate" --seconds "$seconds" --payload 512 --stored 50000
  } 2>&1 | tee -a "$out"
  status=${PIPESTATUS[0]}
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -f "$log"
  return "$status"
}

# Two instances on one private Redis: subscribers on the first, posts through the second, so
# every push crosses Redis.
redis_scenario() {
  local name=$1 count=$2 mailboxes=$3 rate=$4 seconds=$5 redis_port redis_pid log_a log_b pid_a port_a status
  command -v redis-server >/dev/null || { echo "--- $name: redis-server missing"; return 1; }
  redis_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no --loglevel warning >/dev/null &
  redis_pid=$!
  for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.05; done
  log_a=$(mktemp); log_b=$(mktemp)
  start_relay "$log_a" --store "redis://127.0.0.1:$redis_port" || { kill "$redis_pid"; return 1; }
  pid_a=$pid; port_a=$port
  start_relay "$log_b" --store "redis://127.0.0.1:$redis_port" || { kill "$pid_a" "$redis_pid"; return 1; }
  {
    echo "--- $name: 2 instances on Redis, $count subscribers, $mailboxes mailboxes, $rate posts/s for ${seconds}s"
    timeout 300 "$load" --port "$port_a" --post-port "$port" --relay-pid "$pid_a" --subscribers "$count" \
      --mailboxes "$mailboxes" --rate "$rate" --seconds "$seconds" --payload 512 --stored 10000
  } 2>&1 | tee -a "$out"
  status=${PIPESTATUS[0]}
  kill -TERM "$pid_a" "$pid" 2>/dev/null
  wait "$pid_a" "$pid" 2>/dev/null
  kill "$redis_pid"; wait "$redis_pid" 2>/dev/null
  rm -f "$log_a" "$log_b"
  return "$status"
}

# The same load on two instances over a Redis Cluster of three shards (scripts/redis-cluster.sh):
# with one replica per master every post waits for its replica (WAIT); without replicas it does
# not, which prices that acknowledgement.
cluster_scenario() {
  local name=$1 count=$2 mailboxes=$3 rate=$4 seconds=$5 replicas=$6 dir url log_a log_b pid_a port_a status
  dir=$(mktemp -d)
  url=$(KZ_CLUSTER_REPLICAS=$replicas bash scripts/redis-cluster.sh up "$dir/cluster") ||
    { echo "--- $name: the cluster did not start"; return 1; }
  log_a=$(mktemp); log_b=$(mktemp)
  start_relay "$log_a" --store "$url" || { bash scripts/redis-cluster.sh down "$dir/cluster"; return 1; }
  pid_a=$pid; port_a=$port
  start_relay "$log_b" --store "$url" || { kill "$pid_a"; bash scripts/redis-cluster.sh down "$dir/cluster"; return 1; }
  {
    echo "--- $name: 2 instances on a 3-shard cluster, $replicas replica(s) each, $count subscribers, $mailboxes mailboxes, $rate posts/s for ${seconds}s"
    timeout 300 "$load" --port "$port_a" --post-port "$port" --relay-pid "$pid_a" --subscribers "$count" \
      --mailboxes "$mailboxes" --rate "$rate" --seconds "$seconds" --payload 512 --stored 10000
  } 2>&1 | tee -a "$out"
  status=${PIPESTATUS[0]}
  kill -TERM "$pid_a" "$pid" 2>/dev/null
  wait "$pid_a" "$pid" 2>/dev/null
  bash scripts/redis-cluster.sh down "$dir/cluster"
  rm -rf "$dir" "$log_a" "$log_b"
  return "$status"
}

status=0
# KZ_RELAY_BENCH_ONLY=shared runs the scenarios of several instances on a shared store alone.
if [ "${KZ_RELAY_BENCH_ONLY:-}" = shared ]; then
  redis_scenario "redis" "$subscribers" 1000 2000 10 || status=1
  cluster_scenario "cluster" "$subscribers" 1000 2000 10 1 || status=1
  cluster_scenario "cluster, no replicas" "$subscribers" 1000 2000 10 0 || status=1
  exit $status
fi
scenario "spread" "$subscribers" 1000 2000 10 || status=1
scenario "fan-out" "$subscribers" 10 50 10 || status=1
# The same two under the minimal Node relay (the `ws` package), for CPU per push and memory per
# connection side by side.
if [ -d node_modules/ws ]; then
  KZ_BENCH_NODE_RELAY=1 scenario "node spread" "$subscribers" 1000 2000 10 || status=1
  KZ_BENCH_NODE_RELAY=1 scenario "node fan-out" "$subscribers" 10 50 10 || status=1
else
  echo "--- node relay: node_modules/ws missing (npm ci)"
fi
redis_scenario "redis" "$subscribers" 1000 2000 10 || status=1
cluster_scenario "cluster" "$subscribers" 1000 2000 10 1 || status=1
cluster_scenario "cluster, no replicas" "$subscribers" 1000 2000 10 0 || status=1
# As many connections on one instance as this machine's descriptor limit allows (20 000 wanted).
many=$((limit - 256)); if [ "$many" -gt 20000 ]; then many=20000; fi
scenario "many" "$many" 2000 500 10 || status=1
exit $status
