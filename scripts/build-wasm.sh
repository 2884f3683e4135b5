#!/usr/bin/env bash
# Builds the crypto core for WebAssembly: build/wasm/crypto_core.mjs + crypto_core.wasm.
# libsodium for wasm32 is built once from Debian's own source package and cached under
# build/wasm-deps, keyed by its compiler flags.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Debian's emscripten tools need the system's Node modules.
export NODE_PATH=/usr/share/nodejs
jobs=${KZ_JOBS:-2}

# With SIMD128, Argon2 runs libsodium's SSSE3 code through emscripten's intrinsic headers.
sodium_cflags=${KZ_SODIUM_CFLAGS:--O3 -msimd128 -msse4.1}
key=$(printf '%s' "$sodium_cflags" | sha256sum | cut -c1-12)
deps=$root/build/wasm-deps
prefix=$deps/libsodium-$key

if [ ! -f "$prefix/.done" ]; then
  mkdir -p "$deps/src"
  # configure runs its test programs with Node; the repository's package.json would make them ES modules.
  echo '{"type":"commonjs"}' >"$deps/package.json"
  if [ ! -d "$deps/src/libsodium" ]; then
    (cd "$deps/src" && rm -rf libsodium-* && apt-get source -qq libsodium >/dev/null 2>&1 \
      && mv "$(find . -maxdepth 1 -type d -name 'libsodium-*' | head -1)" libsodium)
  fi
  work=$deps/build-$key
  rm -rf "$work" "$prefix"
  cp -a "$deps/src/libsodium" "$work"
  (cd "$work" && DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh >/dev/null 2>&1)
  # Argon2 takes libsodium's SSSE3 code, which emscripten's intrinsic headers map onto SIMD128.
  # Nothing else does: the runtime still reports no SSE (no cpuid), so ChaCha20, Poly1305 and
  # BLAKE2b keep their portable C (their emulated SIMD paths produced a different keystream).
  simd_defs=""
  case " $sodium_cflags " in
    *" -msimd128 "*)
      sed -i 's|^argon2_pick_best_implementation(void)$|&\
{\
    fill_segment = fill_segment_ssse3;\
    return 0;\
}\
static int unused_pick_best_implementation(void)|' "$work/src/libsodium/crypto_pwhash/argon2/argon2-core.c"
      simd_defs="-DHAVE_EMMINTRIN_H=1 -DHAVE_TMMINTRIN_H=1"
      ;;
  esac
  (
    cd "$work"
    # emscripten 3.1.6's loader takes Node 20's fetch for a browser and fails on file paths.
    NODE_OPTIONS=--no-experimental-fetch emconfigure ./configure --prefix="$prefix" --disable-shared --enable-static \
      --without-pthreads --disable-ssp --disable-asm --disable-pie --disable-dependency-tracking \
      CFLAGS="$sodium_cflags" CPPFLAGS="$simd_defs" >configure.out 2>&1 \
      || { tail -30 configure.out; exit 1; }
    emmake make -j"$jobs" >make.out 2>&1 || { tail -40 make.out; exit 1; }
    emmake make install >/dev/null
  )
  rm -rf "$work"
  touch "$prefix/.done"
fi

# nlohmann/json is header-only: expose just its headers (never all of /usr/include) to emscripten.
json_dir=$deps/nlohmann_json
if [ ! -f "$json_dir/nlohmann_jsonConfig.cmake" ]; then
  mkdir -p "$json_dir/include"
  ln -sfn /usr/include/nlohmann "$json_dir/include/nlohmann"
  printf '%s\n' 'add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)' \
    "set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"$json_dir/include\")" \
    >"$json_dir/nlohmann_jsonConfig.cmake"
  printf '%s\n' 'set(PACKAGE_VERSION 3.11.2)' 'set(PACKAGE_VERSION_COMPATIBLE TRUE)' \
    >"$json_dir/nlohmann_jsonConfigVersion.cmake"
fi

# Every C++ object takes part in wasm exception handling (a frame compiled without it would skip
# its destructors while an error passes through); SIMD128 lets clang vectorise the core's loops.
wasm_flags="-fwasm-exceptions -msimd128"
emcmake cmake -S . -B build/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$wasm_flags" -DCMAKE_CXX_FLAGS="$wasm_flags" -DCMAKE_EXE_LINKER_FLAGS="-fwasm-exceptions" \
  -DKZ_WASM_SODIUM_PREFIX="$prefix" -Dnlohmann_json_DIR="$json_dir" >/dev/null
cmake --build build/wasm -j"$jobs" --target crypto_core
