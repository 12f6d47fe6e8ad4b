#!/usr/bin/env bash
# Builds the linux preset and runs the benchmarks, printing the figures that
# docs/performance.md quotes: the machine, the trace convention's cost, part and assembly
# imports with their growth exponents and growth per step, the I/O floor of every saved
# import, peak resident memory, and (with callgrind) the share of an import spent in the
# library's own code against the platform calls.  Without valgrind the profiles are
# skipped, saying so.
#
#   scripts/bench.sh                    everything (about forty minutes: the largest imports,
#                                       100,000 components and 1,000,000 instances, take
#                                       minutes and a few gigabytes)
#   VELMOR_BENCH_FILTER=regex           only the import benchmarks matching regex
#   VELMOR_BENCH_CALLGRIND=0            skip the callgrind profiles
#   VELMOR_BENCH_BUILD_DIR=dir          build there instead of build/linux
#   VELMOR_BENCH_OUT=dir                keep the JSON results and profiles there
#   VELMOR_SKIP_SETUP=1                 do not run scripts/setup.sh first
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ "${VELMOR_SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh

build=${VELMOR_BENCH_BUILD_DIR:-$root/build/linux}
out=${VELMOR_BENCH_OUT:-$build/bench-results}
mkdir -p "$out"
cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" --target velmor_bench -j 6
bench=$build/bin/velmor_bench

# The library prints the reader's progress line ("\rTranslation Progress : n %") on
# every read; it goes to the same console as the benchmark table.
quiet_progress() { sed -u 's/\r//g; s/Translation Progress : [0-9]* %//g'; }

echo "=== machine"
echo "nproc: $(nproc)"
grep -m1 'model name' /proc/cpuinfo | sed 's/^model name\s*: /cpu: /'
grep MemTotal /proc/meminfo | sed 's/^MemTotal:\s*/memory: /'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"

echo "=== trace convention (10 repetitions, medians)"
"$bench" --benchmark_filter='routine' --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/trace.json" --benchmark_out_format=json | quiet_progress

echo "=== imports"
"$bench" --benchmark_filter="${VELMOR_BENCH_FILTER:-BM_import|BM_delete_assembly_tree}" \
  --benchmark_out="$out/imports.json" --benchmark_out_format=json | quiet_progress

echo "=== heap kept after a reset (malloc's per-thread cache off: the chunks it holds count as in use)"
GLIBC_TUNABLES=glibc.malloc.tcache_count=0 "$bench" \
  --benchmark_filter='BM_import_assembly/components:(1000/instances:10000|10000/instances:100000)/layout:[01]/save:[01]/same_names:0/managed:0/' \
  --benchmark_out="$out/kept.json" --benchmark_out_format=json | quiet_progress

# One import's wall clock moves by up to a factor of two between repetitions on a shared
# machine, and the largest imports run once each above: the growth per step is taken
# from repetitions run in random order, so that a slow spell falls on every size alike.
# BM_machine_speed, a fixed loop, runs among them and says how fast the machine was.
echo "=== growth per 10x step (\"DO_NOT_SAVE\", 5 repetitions in random order)"
"$bench" \
  --benchmark_filter='BM_machine_speed|BM_import_assembly/components:(100/instances:1000|1000/instances:10000|10000/instances:100000|100000/instances:1000000)/layout:[01]/save:0/same_names:0/managed:0/' \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/growth.json" --benchmark_out_format=json | quiet_progress

echo "=== figures"
python3 bench/report.py "$out/trace.json" "$out/imports.json" "$out/kept.json" "$out/growth.json" |
  tee "$out/figures.md"

if [ "${VELMOR_BENCH_CALLGRIND:-1}" = 1 ] && ! command -v valgrind >/dev/null; then
  echo "=== no valgrind: the callgrind profiles are skipped (apt-get install valgrind)"
elif [ "${VELMOR_BENCH_CALLGRIND:-1}" = 1 ]; then
  echo "=== share of the library's own code (callgrind, inside VELMOR_import only)"
  echo "(each case twice: the whole import, and the import without the clean-up's stated linear search,"
  echo " collection switched off inside velmor__delete_assembly_tree; three profiles at a time)"
  profiles=()
  n=0
  for case in 'BM_import_part/bodies:100/faces:60/save:1/' \
              'BM_import_assembly/components:1000/instances:10000/layout:0/save:1/same_names:0/managed:0/' \
              'BM_import_assembly/components:100/instances:1000/layout:0/save:0/same_names:0/managed:0/' \
              'BM_import_assembly/components:1000/instances:10000/layout:0/save:0/same_names:0/managed:0/' \
              'BM_import_assembly/components:10000/instances:100000/layout:0/save:0/same_names:0/managed:0/' \
              'BM_import_assembly/components:1000/instances:10000/layout:1/save:0/same_names:0/managed:0/'; do
    name=$(echo "$case" | sed 's/^BM_import_//; s/[:\/]\+/-/g; s/-$//')
    for part in whole without-clean-up; do
      file="$out/callgrind.$name.$part"
      toggles=(--toggle-collect='bench_timed_import*')
      [ "$part" = whole ] || toggles+=(--toggle-collect='velmor__delete_assembly_tree*')
      # One iteration; bindings resolved up front so the loader's lazy binding is not
      # counted against the library.
      LD_BIND_NOW=1 valgrind --tool=callgrind --callgrind-out-file="$file" --compress-strings=no --compress-pos=no \
        "${toggles[@]}" "$bench" --benchmark_filter="^${case}" --benchmark_min_time=0 >/dev/null 2>&1 &
      profiles+=("$file")
      n=$((n + 1))
      [ $((n % 3)) != 0 ] || wait
    done
  done
  wait
  python3 bench/callgrind_share.py "${profiles[@]}" | tee -a "$out/figures.md"
fi
echo "results in $out"
