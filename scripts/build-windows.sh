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

# The compressor that packs the UI into the executable runs here, so it is a native program.
if [ ! -f build/native/CMakeCache.txt ]; then
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE="${KZ_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build build/native --target kz-embed-assets -j"$jobs" >/dev/null

cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/host/src/win/mingw-w64-x86_64.cmake" \
  -DKZ_BROTLI_PREFIX="$brotli" -DKZ_EMBED_ASSETS_TOOL="$root/build/native/host/kz-embed-assets" \
  -DKZ_WEB_DIR="$root/build/web" >/dev/null
cmake --build build/windows -j"$jobs" --target kelvrane-zire kz-host-tests fake-webview2
