#!/usr/bin/env bash
# Builds the decoder fuzz targets with clang (libFuzzer + ASan/UBSan) and runs each for a bounded
# time, seeded from the interop vectors when they are present.
#   crypto-core/fuzz/run.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=build/fuzz
vectors=../shared/reference/mls-test-vectors
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=(mls_message key_package welcome group_info ratchet_tree group_state)
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

# Seeds from the vector files: <python expression over key and data> gives the seed or None.
seed() {  # seed <target> <expression>
  local dir="$build/corpus/$1"
  mkdir -p "$dir"
  [ -d "$vectors" ] || return 0
  python3 - "$vectors" "$dir" "$2" <<'PY'
import binascii, hashlib, json, os, sys
vectors, out, rule = sys.argv[1], sys.argv[2], sys.argv[3]
def walk(node, key=""):
    if isinstance(node, dict):
        for k, v in node.items(): yield from walk(v, k)
    elif isinstance(node, list):
        for v in node: yield from walk(v, key)
    elif isinstance(node, str) and len(node) % 2 == 0:
        try: yield key, binascii.unhexlify(node)
        except binascii.Error: pass
for name in os.listdir(vectors):
    if not name.endswith(".json"): continue
    for key, data in walk(json.load(open(os.path.join(vectors, name)))):
        picked = eval(rule) if data else None
        if picked:
            open(os.path.join(out, hashlib.sha1(picked).hexdigest()), "wb").write(picked)
PY
}
seed mls_message 'data if data[:2] == b"\x00\x01" and 1 <= int.from_bytes(data[2:4], "big") <= 5 else None'
seed key_package 'data[4:] if data[:4] == b"\x00\x01\x00\x05" else None'
seed welcome 'data[4:] if data[:4] == b"\x00\x01\x00\x03" else None'
seed group_info 'data[4:] if data[:4] == b"\x00\x01\x00\x04" else None'
seed ratchet_tree 'data if key in ("ratchet_tree", "tree", "tree_before", "tree_after") else None'
seed group_state 'None'

for t in "${targets[@]}"; do
  echo "==> fuzz_$t for ${seconds}s"
  "$build/crypto-core/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    "$build/corpus/$t" 2>&1 | grep -E "^(#|stat::number_of_executed_units|stat::peak_rss|==|SUMMARY|Done)" | tail -4
done
