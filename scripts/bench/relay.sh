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

# The relay under test runs on these cores (KZ_BENCH_RELAY_CPUS, e.g. 0,1; empty: all), the load
# generator on the others.
relay_cpus=${KZ_BENCH_RELAY_CPUS:-}
pin=()
load_pin=()
if [ -n "$relay_cpus" ]; then
  pin=(taskset -c "$relay_cpus")
  load_pin=(taskset -c "$(python3 -c "import os; mine={int(c) for p in '$relay_cpus'.split(',') for c in ([p] if '-' not in p else range(int(p.split('-')[0]), int(p.split('-')[1])+1))}; print(','.join(str(c) for c in sorted(os.sched_getaffinity(0)-mine)) or '0')")")
fi

# The uWebSockets.js yardstick keeps its package apart from the project's.
uws_dir=scripts/bench/relay-uws
if [ ! -d "$uws_dir/node_modules/@trufflesuite/uws-js-unofficial" ]; then
  (cd "$uws_dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error) >/dev/null 2>&1 ||
    echo "--- uws relay: npm ci in $uws_dir failed"
fi

# start_relay LOG [FLAGS...]: starts a relay on a free port; sets $pid and $port. With
# KZ_BENCH_RELAY=node or uws a minimal Node relay (the `ws` package, or uWebSockets.js) stands in
# (they take no flags).
start_relay() {
  local log=$1; shift
  case "${KZ_BENCH_RELAY:-ours}" in
    node) "${pin[@]}" node scripts/bench/relay-node.mjs 0 >"$log" 2>&1 & ;;
    uws) "${pin[@]}" node "$uws_dir/relay.mjs" 0 >"$log" 2>&1 & ;;
    *) "${pin[@]}" "$relay" --listen 127.0.0.1:0 "${relay_flags[@]}" "$@" >"$log" 2>&1 & ;;
  esac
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
    timeout 300 "${load_pin[@]}" "$load" --port "$port" --relay-pid "$pid" --subscribers "$count" \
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

# side_by_side: the spread and fan-out scenarios under ours, uWebSockets.js and Node `ws`, taking
# turns (KZ_BENCH_ROUNDS times, default 2) so that a noisy machine weighs on all three alike;
# then one table of the medians.
side_by_side() {
  local rounds=${KZ_BENCH_ROUNDS:-2} kinds=(ours) kind shape round
  [ -d "$uws_dir/node_modules/@trufflesuite/uws-js-unofficial" ] && kinds+=(uws) || echo "--- uws relay missing"
  [ -d node_modules/ws ] && kinds+=(node) || echo "--- node relay: node_modules/ws missing (npm ci)"
  local rows
  rows=$(mktemp)
  for round in $(seq "$rounds"); do
    for shape in spread fan-out; do
      for kind in "${kinds[@]}"; do
        local mailboxes=1000 rate=2000 text
        [ "$shape" = fan-out ] && mailboxes=10 rate=50
        text=$(KZ_BENCH_RELAY=$kind scenario "$kind $shape${relay_cpus:+ (relay on cores $relay_cpus)}" \
          "$subscribers" "$mailboxes" "$rate" 10) || status=1
        echo "$text"
        awk -v k="$kind" -v s="$shape" '
          /relay CPU per push/ {cpu=$5} /memory per connection/ {mem=$4}
          /^pushes/ {rate=$NF; sub("/s","",rate)} /post-to-push latency/ {p99=$7}
          END {print s, k, cpu, mem, rate, p99}' <<<"$text" >>"$rows"
      done
    done
  done
  echo "--- medians of $rounds rounds${relay_cpus:+, relay on cores $relay_cpus}: CPU/push us, memory/conn KiB, pushes/s, p99 ms"
  python3 - "$rows" <<'PY' | tee -a "$out"
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 6 and all(f[2:]):
        rows.setdefault((f[0], f[1]), []).append([float(x) for x in f[2:]])
print(f"{'scenario':10} {'relay':6} {'CPU/push':>9} {'mem/conn':>9} {'pushes/s':>9} {'p99':>7} {'CPU vs uws':>10}")
for (shape, kind), values in rows.items():
    med = [statistics.median(col) for col in zip(*values)]
    base = rows.get((shape, 'uws'))
    ratio = med[0] / statistics.median(v[0] for v in base) if base else float('nan')
    print(f"{shape:10} {kind:6} {med[0]:9.1f} {med[1]:9.2f} {med[2]:9.0f} {med[3]:7.2f} {ratio:10.2f}")
PY
  rm -f "$rows"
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
side_by_side
redis_scenario "redis" "$subscribers" 1000 2000 10 || status=1
cluster_scenario "cluster" "$subscribers" 1000 2000 10 1 || status=1
cluster_scenario "cluster, no replicas" "$subscribers" 1000 2000 10 0 || status=1
# As many connections on one instance as this machine's descriptor limit allows (20 000 wanted).
many=$((limit - 256)); if [ "$many" -gt 20000 ]; then many=20000; fi
scenario "many" "$many" 2000 500 10 || status=1
exit $status
