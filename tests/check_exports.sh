#!/usr/bin/env bash
# Checks that the shared library exports exactly the calls of include/velmor.h.
# Usage: check_exports.sh LIBRARY LISTER...   (LISTER: "nm -D --defined-only" or "objdump -p")
set -euo pipefail
library=$1; shift
expected="_Z13VELMOR_importPKcS0_S0_17VELMOR_import_o_siPKdS3_dPiPPj
_Z13VELMOR_importPKcS0_S0_bbiPKdS2_dPiPPj
_Z15VELMOR_shutdownv
_Z17VELMOR_initializePK18VELMOR_callbacks_s
_Z26VELMOR__debug_check_memoryPKcPK15SM_statistics_s
_Z29VELMOR_get_conversion_summaryPiS_S_S_
_Z30VELMOR_find_files_in_directoryPcP22VELMOR_internal_list_s"
if [ "$1" = nm ]; then
  # Text and data symbols defined here, less what the linker itself defines.
  actual=$("$@" "$library" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' | sort)
else
  # The export table of a PE file: lines "[ n] name" after "Ordinal/Name Pointer".
  actual=$("$@" "$library" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[ \t]*\[/ {print $NF} on && /^$/ {on=0}' | sort)
fi
if [ "$actual" != "$(echo "$expected" | sort)" ]; then
  echo "unexpected exports of $library:"
  diff <(echo "$expected" | sort) <(echo "$actual") || true
  exit 1
fi
echo "exports of $(basename "$library"): the $(echo "$expected" | wc -l) calls of velmor.h, nothing else"
