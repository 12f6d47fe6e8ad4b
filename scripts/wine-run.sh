#!/usr/bin/env bash
# Runs a Windows test program under 32-bit Wine with a private, quiet prefix in the build
# tree and the MinGW runtime DLLs on WINEPATH.  Used as CMake's cross-compiling emulator.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${VELMOR_WINEPREFIX:=${here}/../build/windows-i686/wineprefix}"
export WINEPREFIX="$VELMOR_WINEPREFIX"
export WINEARCH=win32
export WINEDEBUG=-all
runtime="Z:\\usr\\lib\\gcc\\i686-w64-mingw32\\12-posix;Z:\\usr\\i686-w64-mingw32\\lib"
export WINEPATH="${runtime}${WINEPATH:+;$WINEPATH}"
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
exec wine "$@"
