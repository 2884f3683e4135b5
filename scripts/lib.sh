# Shared helpers for the scripts (sourced).
step() {
  local name=$1; shift
  echo "==> $name"
  "$@"
}

# Runs ctest in build dir $1 with the remaining arguments, writes "PASSED FAILED" to $KZ_RESULT and
# the names of failed tests to $KZ_RESULT.failed.
run_ctest() {
  local dir=$1; shift
  local out rc line total fails
  out=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" "$@" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    echo "$((total - fails)) $fails" > "$KZ_RESULT"
    sed -n '/The following tests FAILED:/,$p' "$out" | grep -E '^\s+[0-9]+ - ' \
      | sed -E 's/^\s+[0-9]+ - //' > "$KZ_RESULT.failed"
  elif grep -q 'No tests were found' "$out"; then
    echo "0 0" > "$KZ_RESULT"; rc=0
  fi
  rm -f "$out"
  return "$rc"
}
