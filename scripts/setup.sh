#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test every target:
# GCC with 32-bit multilib, the MinGW-w64 cross compiler for i686 Windows, 32-bit Wine,
# GoogleTest (sources, for the cross and -m32 builds), Google Benchmark, nlohmann/json and CLI11.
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
)
# The import report tests open velmor-host's HTML page in headless Chromium and read its
# screenshots with zlib (64-bit Linux).
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  packages+=(chromium zlib1g-dev)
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
echo "setup: all build and test dependencies present"
