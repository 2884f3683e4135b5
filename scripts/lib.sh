# Shared helpers for the scripts (sourced).
step() {
  local name=$1; shift
  echo "==> $name"
  "$@"
}

# Starts the relay server in the background with the given arguments (its --listen included), its output
# going to the file $1, and waits until it says it listens. Sets RELAY_PID and RELAY_PORT.
start_relay() {
  local log=$1; shift
  "${KZ_RELAY_BINARY:-build/native/relay-server/kelvrane-relay}" "$@" >"$log" 2>&1 &
  RELAY_PID=$!
  RELAY_PORT=""
  for _ in $(seq 200); do
    RELAY_PORT=$(sed -nE '1s/.*listening on https?:\/\/[^ ]*:([0-9]+) .*/\1/p' "$log")
    [ -n "$RELAY_PORT" ] && return 0
    kill -0 "$RELAY_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "relay did not start: $(cat "$log")" >&2
  kill "$RELAY_PID" 2>/dev/null
  return 1
}

# Runs ctest in build dir $1 with the remaining arguments, writes "PASSED FAILED SKIPPED" to $KZ_RESULT
# and the names of failed and of skipped tests to $KZ_RESULT.failed and $KZ_RESULT.skipped.
run_ctest() {
  local dir=$1; shift
  local out rc line total fails skips
  out=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" "$@" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    # CTest counts a skipped test among the passed ones; it lists them under "did not run".
    sed -n '/The following tests did not run:/,/^$/p' "$out" | grep -E '^\s+[0-9]+ - .*\((Skipped|Disabled)\)' \
      | sed -E 's/^\s+[0-9]+ - //; s/ \((Skipped|Disabled)\)$//' > "$KZ_RESULT.skipped"
    skips=$(wc -l < "$KZ_RESULT.skipped")
    echo "$((total - fails - skips)) $fails $skips" > "$KZ_RESULT"
    sed -n '/The following tests FAILED:/,$p' "$out" | grep -E '^\s+[0-9]+ - ' \
      | sed -E 's/^\s+[0-9]+ - //' > "$KZ_RESULT.failed"
  elif grep -q 'No tests were found' "$out"; then
    echo "0 0 0" > "$KZ_RESULT"; rc=0
  fi
  rm -f "$out"
  return "$rc"
}
