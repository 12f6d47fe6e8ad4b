#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test every target:
# GCC with 32-bit multilib, the MinGW-w64 cross compiler for i686 Windows, 32-bit Wine,
# GoogleTest (sources, for the cross and -m32 builds), Google Benchmark, nlohmann/json and CLI11;
# on 64-bit Linux also OpenCASCADE, the test-only oracle of the STEP comparison and its benchmark.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  g++-multilib
  g++-mingw-w64-i686-posix mingw-w64-i686-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev
  clang libclang-rt-dev
  wine wine32:i386
  locales
)
# The import report tests open velmor-host's HTML page in headless Chromium and read its
# screenshots with zlib (64-bit Linux).
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  packages+=(chromium zlib1g-dev)
  # OpenCASCADE for tests/step_occt and bench/step_occt_bench.cpp only: never linked into
  # the library, the stand-ins or the host program.
  packages+=(libocct-foundation-dev libocct-modeling-data-dev libocct-modeling-algorithms-dev
             libocct-ocaf-dev libocct-data-exchange-dev)
  # node and npm run the Khronos glTF validator of the export tests (test-only); a machine
  # may have them from elsewhere than Debian, so only what is missing is asked for.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Wine runs the double-byte name tests under a Japanese ANSI code page (932), which it
# takes from LC_ALL=ja_JP.UTF-8; it can spell such file names on disk only when that
# locale exists on this machine.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
# The Khronos glTF validator checks velmor-host's exports in tests/export (test-only, never
# part of the build): an npm package in build/gltf-validator, installed once.
validator_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/gltf-validator"
if [ ! -f "$validator_dir/node_modules/gltf-validator/package.json" ]; then
  if command -v node >/dev/null && command -v npm >/dev/null; then
    mkdir -p "$validator_dir"
    npm install --prefix "$validator_dir" --no-audit --no-fund --silent gltf-validator@2.0.0-dev.3.10
  else
    echo "setup: node or npm missing: the glTF export tests will run without the validator"
  fi
fi
echo "setup: all build and test dependencies present"
