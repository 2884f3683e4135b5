#!/usr/bin/env bash
# A private Redis Cluster for tests and benches: six nodes on free loopback ports, three masters
# with one replica each, nothing kept on disk.
#   redis-cluster.sh up DIR [NODE_TIMEOUT_MS]   start it; DIR/url gets redis://127.0.0.1:P,... and
#                                               DIR/N/ holds node N's pid, log and nodes.conf
#   redis-cluster.sh down DIR                   stop every node and remove DIR
set -euo pipefail
action=${1:?up or down}
dir=${2:?folder}

case $action in
up)
  timeout=${3:-2000}
  mkdir -p "$dir"
  # Twelve distinct free ports: a client port and a cluster-bus port per node.
  read -r -a ports <<<"$(python3 -c '
import socket
held = [socket.socket() for _ in range(12)]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))')"
  nodes=()
  for i in 0 1 2 3 4 5; do
    port=${ports[$i]} bus=${ports[$((i + 6))]}
    mkdir -p "$dir/$i"
    redis-server --port "$port" --cluster-port "$bus" --bind 127.0.0.1 --cluster-enabled yes \
      --cluster-config-file "$dir/$i/nodes.conf" --cluster-node-timeout "$timeout" --dir "$dir/$i" \
      --save "" --appendonly no --daemonize yes --pidfile "$dir/$i/pid" --logfile "$dir/$i/log" \
      --loglevel warning
    echo "$port" >"$dir/$i/port"
    nodes+=("127.0.0.1:$port")
  done
  for node in "${nodes[@]}"; do
    for _ in $(seq 200); do redis-cli -p "${node#*:}" ping >/dev/null 2>&1 && break; sleep 0.05; done
  done
  redis-cli --cluster create "${nodes[@]}" --cluster-replicas 1 --cluster-yes >"$dir/create.log" 2>&1 ||
    { cat "$dir/create.log" >&2; exit 1; }
  # Ready once every node sees the whole cluster and every replica is in sync with its master.
  for _ in $(seq 400); do
    ready=1
    for node in "${nodes[@]}"; do
      info=$(redis-cli -p "${node#*:}" cluster info 2>/dev/null || true)
      [[ $info == *cluster_state:ok* && $info == *cluster_known_nodes:6* ]] || ready=0
      role=$(redis-cli -p "${node#*:}" info replication 2>/dev/null || true)
      [[ $role == *role:master* || $role == *master_link_status:up* ]] || ready=0
    done
    [ "$ready" = 1 ] && break
    sleep 0.05
  done
  [ "$ready" = 1 ] || { echo "redis cluster in $dir did not come up" >&2; exit 1; }
  (IFS=,; echo "redis://${nodes[*]}") >"$dir/url"
  cat "$dir/url"
  ;;
down)
  for pidfile in "$dir"/*/pid; do
    [ -f "$pidfile" ] && kill -9 "$(cat "$pidfile")" 2>/dev/null || true
  done
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 up|down DIR [NODE_TIMEOUT_MS]" >&2
  exit 2
  ;;
esac
