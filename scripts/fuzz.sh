#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and UndefinedBehaviorSanitizer
# over the library and the stand-ins too) and runs each for a bounded time, seeded from
# examples/, the mesh fixtures (tests/sim/mesh_data) and the kept regressions.  Every
# input may take at most 5 seconds and 16 KB (docs/step-reading.md, tests/fuzz/README.md).
# Prints each target's runs, coverage and corpus size.  A finding is saved under build/fuzz/ and the run fails.
# Usage: fuzz.sh [SECONDS per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
max_len=16384
input_timeout=5
targets="model_reader_fuzz step_fuzz import_fuzz"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_FUZZ=ON \
    -DVELMOR_SANITIZE=ON >/dev/null
# shellcheck disable=SC2086
cmake --build build/fuzz --target $targets bvmendrix -j "$(nproc)" >/dev/null
cat tests/fuzz/model.dict tests/fuzz/step.dict >build/fuzz/import.dict

run() {
  local target=$1 dict=$2; shift 2
  local corpus=build/fuzz/corpus-$target log=build/fuzz/$target.log
  mkdir -p "$corpus"
  cp "$@" "$corpus"/ 2>/dev/null || true
  echo "=== fuzzing $target for ${seconds}s"
  local status=0
  build/fuzz/bin/"$target" -max_total_time="$seconds" -timeout="$input_timeout" -max_len="$max_len" \
      -dict="$dict" -artifact_prefix=build/fuzz/"$target"- -print_final_stats=1 "$corpus" >"$log" 2>&1 || status=$?
  local runs coverage
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  echo "$target: ${runs:-?} runs, coverage ${coverage:-?} edges, corpus $(find "$corpus" -type f | wc -l) inputs"
  if [ "$status" != 0 ]; then
    tail -n 40 "$log"
    echo "$target: FINDING (see $log and build/fuzz/$target-*)"
    return 1
  fi
}
failed=0
run model_reader_fuzz tests/fuzz/model.dict examples/*.prt examples/*.asm tests/fuzz/regressions/*.json || failed=1
run step_fuzz tests/fuzz/step.dict examples/*.stp tests/sim/mesh_data/*.stp tests/fuzz/regressions/*.stp || failed=1
run import_fuzz build/fuzz/import.dict examples/* tests/fuzz/regressions/* || failed=1
if [ "$failed" != 0 ]; then
  echo "fuzzing: findings"
  exit 1
fi
echo "fuzzing: no finding"
