#!/usr/bin/env bash
# Installs every Debian and npm package the build, the tests and `make run` need.
# Idempotent and quick when everything is already present.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev nlohmann-json3-dev
  libboost-dev libboost-system-dev
  libhiredis-dev redis-server libssl-dev openssl
  emscripten dpkg-dev autoconf automake libtool
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli
  xvfb xauth x11-utils xdotool imagemagick tesseract-ocr tesseract-ocr-eng
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 libsecret-1-dev
  chromium chromium-driver fonts-noto-color-emoji
  iproute2 util-linux
  nodejs
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# libsodium for wasm32 is built from Debian's own source package; make its deb-src reachable.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list 2>/dev/null; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee /etc/apt/sources.list.d/kz-deb-src.sources >/dev/null
    $SUDO apt-get update -qq
  fi
fi

if ! command -v npm >/dev/null; then
  echo "setup: npm is missing" >&2
  exit 1
fi
if [ -f package-lock.json ]; then
  stamp=node_modules/.kz-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$stamp"
  fi
fi
