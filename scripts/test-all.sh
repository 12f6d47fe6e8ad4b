#!/usr/bin/env bash
# Installs what is missing, then builds and tests every target:
#   linux (x86_64), linux-asan (x86_64 with ASan+UBSan), linux-i386 (-m32),
#   windows-i686 (MinGW-w64 cross build, tests under 32-bit Wine);
# then runs the fuzz targets for a bounded time.
# Exits non-zero when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

presets=${VELMOR_PRESETS:-"linux linux-asan linux-i386 windows-i686"}
jobs=$(nproc)
failed=""

for preset in $presets; do
  echo "=== ${preset}: configure and build"
  # Our own code builds warning-free on every target: warnings are errors here.
  cmake --preset "$preset" -DVELMOR_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = windows-i686 ]; then
    # One wineserver for the whole run: every test program start then costs far less.
    export VELMOR_WINEPREFIX="$PWD/build/windows-i686/wineprefix"
    if [ ! -d "$VELMOR_WINEPREFIX" ]; then
      mkdir -p "$VELMOR_WINEPREFIX"
      WINEPREFIX="$VELMOR_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true
    fi
    WINEPREFIX="$VELMOR_WINEPREFIX" wineserver -p </dev/null >/dev/null 2>&1 || true
    # Start Wine's own services now, detached from every test: the first program of a
    # server starts them, they inherit its output pipes and live as long as the persistent
    # server, so a test program that started them would never see its pipes close.
    WINEPREFIX="$VELMOR_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all wineboot </dev/null >/dev/null 2>&1 || true
  fi
  echo "=== ${preset}: test"
  if ! ctest --preset "$preset" -j "$jobs"; then
    failed="$failed $preset"
  fi
  if [ "$preset" = windows-i686 ]; then
    WINEPREFIX="$VELMOR_WINEPREFIX" wineserver -k || true
  fi
done

# The fuzz targets, for a bounded time (clang and libFuzzer; skipped with VELMOR_FUZZ_SECONDS=0).
fuzz_seconds=${VELMOR_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != 0 ]; then
  if ! bash scripts/fuzz.sh "$fuzz_seconds"; then
    failed="$failed fuzz"
  fi
fi

if [ -n "$failed" ]; then
  echo "FAILED targets:$failed"
  exit 1
fi
echo "all targets passed: $presets"
