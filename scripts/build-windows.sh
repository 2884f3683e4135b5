#!/usr/bin/env bash
# Cross-builds the Windows executable with mingw-w64: build/windows/kelvrane-zire.exe (statically
# linked, imports only system DLLs), its unit tests and the stand-in WebView2 runtime for the wine
# tests. The Brotli decoder is built once from Debian's source package and cached under
# build/windows-deps; the asset compressor comes from the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KZ_JOBS:-2}
cc=x86_64-w64-mingw32-gcc-posix

deps=$root/build/windows-deps
brotli=$deps/brotli
if [ ! -f "$brotli/.done" ]; then
  mkdir -p "$deps/src"
  if [ ! -d "$deps/src/brotli" ]; then
    # Newest source version the mirror serves (a security pool may list one it does not carry).
    (
      cd "$deps/src"
      for version in $(apt-cache showsrc brotli | sed -n 's/^Version: //p' | sort -rV); do
        rm -rf brotli-* brotli_*
        apt-get source -qq --only-source "brotli=$version" >/dev/null 2>&1 && break
      done
      mv "$(find . -maxdepth 1 -type d -name 'brotli-*' | head -1)" brotli
    )
  fi
  rm -rf "$brotli" "$deps/obj"
  mkdir -p "$brotli/lib" "$brotli/include" "$deps/obj/common" "$deps/obj/dec"
  for part in common dec; do
    for source in "$deps/src/brotli/c/$part"/*.c; do
      "$cc" -O2 -I"$deps/src/brotli/c/include" -c "$source" -o "$deps/obj/$part/$(basename "$source" .c).o"
    done
  done
  x86_64-w64-mingw32-ar rcs "$brotli/lib/libbrotlicommon.a" "$deps/obj/common"/*.o
  x86_64-w64-mingw32-ar rcs "$brotli/lib/libbrotlidec.a" "$deps/obj/dec"/*.o
  cp -r "$deps/src/brotli/c/include/brotli" "$brotli/include/"
  cp "$deps/src/brotli/LICENSE" "$brotli/LICENSE"
  rm -rf "$deps/obj"
  touch "$brotli/.done"
fi

# libsodium (Ed25519 for signed update manifests), from Debian's source package like the wasm build's.
sodium=$deps/libsodium
if [ ! -f "$sodium/.done" ]; then
  mkdir -p "$deps/src"
  if [ ! -d "$deps/src/libsodium" ]; then
    if [ -d build/wasm-deps/src/libsodium ]; then
      cp -a build/wasm-deps/src/libsodium "$deps/src/libsodium"
    else
      (cd "$deps/src" && rm -rf libsodium-* && apt-get source -qq libsodium >/dev/null 2>&1 \
        && mv "$(find . -maxdepth 1 -type d -name 'libsodium-*' | head -1)" libsodium)
    fi
  fi
  work=$deps/sodium-build
  rm -rf "$work" "$sodium"
  cp -a "$deps/src/libsodium" "$work"
  (
    cd "$work"
    DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh >/dev/null 2>&1
    ./configure --host=x86_64-w64-mingw32 --prefix="$sodium" --disable-shared --enable-static \
      --disable-dependency-tracking CC="$cc" CFLAGS="-O2" >configure.out 2>&1 || { tail -30 configure.out; exit 1; }
    make -j"$jobs" >make.out 2>&1 || { tail -40 make.out; exit 1; }
    make install >/dev/null
  )
  rm -rf "$work"
  touch "$sodium/.done"
fi
# nlohmann/json is header-only: expose just its headers (never all of /usr/include) to the cross compiler.
json=$deps/nlohmann_json/include
if [ ! -e "$json/nlohmann" ]; then
  mkdir -p "$json"
  ln -sfn /usr/include/nlohmann "$json/nlohmann"
fi

# The compressor that packs the UI into the executable runs here, so it is a native program.
if [ ! -f build/native/CMakeCache.txt ]; then
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE="${KZ_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build build/native --target kz-embed-assets -j"$jobs" >/dev/null

cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/host/src/win/mingw-w64-x86_64.cmake" \
  -DKZ_BROTLI_PREFIX="$brotli" -DKZ_SODIUM_PREFIX="$sodium" -DKZ_JSON_INCLUDE="$json" \
  -DKZ_UPDATE_PUBLIC_KEY="${KZ_UPDATE_PUBLIC_KEY:-}" -DKZ_EMBED_ASSETS_TOOL="$root/build/native/host/kz-embed-assets" \
  -DKZ_WEB_DIR="$root/build/web" >/dev/null
cmake --build build/windows -j"$jobs" --target kelvrane-zire kz-host-tests fake-webview2
