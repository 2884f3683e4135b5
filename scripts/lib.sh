# Shared helpers for the scripts (sourced).
step() {
  local name=$1; shift
  echo "==> $name"
  "$@"
}
