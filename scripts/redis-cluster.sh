#!/usr/bin/env bash
# A private Redis Cluster for tests and benches: six nodes on free loopback ports, three masters
# with one replica each (KZ_CLUSTER_REPLICAS=0: three masters alone), nothing kept on disk.
#   redis-cluster.sh up DIR [NODE_TIMEOUT_MS]   start it; DIR/url gets redis://127.0.0.1:P,... and
#                                               DIR/N/ holds node N's port, pid, log and nodes.conf
#   redis-cluster.sh down DIR                   stop every node and remove DIR
set -uo pipefail
action=${1:?up or down}
dir=${2:?folder}
timeout=${3:-2000}
replicas=${KZ_CLUSTER_REPLICAS:-1}
count=$((3 * (replicas + 1)))

stop_nodes() {
  for pidfile in "$dir"/*/pid; do
    [ -f "$pidfile" ] && kill -9 "$(cat "$pidfile")" 2>/dev/null
  done
  rm -rf "$dir"
}

start_nodes() {
  mkdir -p "$dir"
  # Distinct free ports: a client port and a cluster-bus port per node.
  read -r -a ports <<<"$(python3 -c '
import socket, sys
held = [socket.socket() for _ in range(2 * int(sys.argv[1]))]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))' "$count")"
  nodes=()
  for ((i = 0; i < count; i++)); do
    local port=${ports[$i]} bus=${ports[$((i + count))]}
    mkdir -p "$dir/$i"
    redis-server --port "$port" --cluster-port "$bus" --bind 127.0.0.1 --cluster-enabled yes \
      --cluster-config-file "$dir/$i/nodes.conf" --cluster-node-timeout "$timeout" --dir "$dir/$i" \
      --save "" --appendonly no --daemonize yes --pidfile "$dir/$i/pid" --logfile "$dir/$i/log" \
      --loglevel warning || return 1
    echo "$port" >"$dir/$i/port"
    nodes+=("127.0.0.1:$port")
  done
  local node answered
  for node in "${nodes[@]}"; do
    answered=0
    for _ in $(seq 200); do
      redis-cli -p "${node#*:}" ping >/dev/null 2>&1 && { answered=1; break; }
      sleep 0.05
    done
    [ "$answered" = 1 ] || return 1
  done
  redis-cli --cluster create "${nodes[@]}" --cluster-replicas "$replicas" --cluster-yes >"$dir/create.log" 2>&1 ||
    return 1
  # Ready once every node sees the whole cluster and every replica is in sync with its master.
  local ready info role
  for _ in $(seq 400); do
    ready=1
    for node in "${nodes[@]}"; do
      info=$(redis-cli -p "${node#*:}" cluster info 2>/dev/null)
      [[ $info == *cluster_state:ok* && $info == *cluster_known_nodes:$count* ]] || ready=0
      role=$(redis-cli -p "${node#*:}" info replication 2>/dev/null)
      [[ $role == *role:master* || $role == *master_link_status:up* ]] || ready=0
    done
    [ "$ready" = 1 ] && break
    sleep 0.05
  done
  [ "$ready" = 1 ] || return 1
  (IFS=,; echo "redis://${nodes[*]}") >"$dir/url"
}

case $action in
up)
  # A port found free may be taken by someone else before the node binds it: then again.
  for attempt in 1 2 3; do
    start_nodes && { cat "$dir/url"; exit 0; }
    [ -f "$dir/create.log" ] && cat "$dir/create.log" >&2
    stop_nodes
  done
  echo "redis cluster in $dir did not come up" >&2
  exit 1
  ;;
down)
  stop_nodes
  ;;
*)
  echo "usage: $0 up|down DIR [NODE_TIMEOUT_MS]" >&2
  exit 2
  ;;
esac
