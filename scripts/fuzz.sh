#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time, seeded from
# examples/ and the kept regressions.  A finding is saved under build/fuzz/ and the run
# fails.  Usage: fuzz.sh [SECONDS per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_FUZZ=ON >/dev/null
cmake --build build/fuzz --target model_reader_fuzz step_fuzz -j "$(nproc)" >/dev/null

run() {
  local target=$1 dict=$2; shift 2
  local corpus=build/fuzz/corpus-$target
  mkdir -p "$corpus"
  cp "$@" "$corpus"/ 2>/dev/null || true
  echo "=== fuzzing $target for ${seconds}s"
  build/fuzz/bin/"$target" -max_total_time="$seconds" -dict="$dict" -max_len=8192 \
      -artifact_prefix=build/fuzz/"$target"- -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
}
run model_reader_fuzz tests/fuzz/model.dict examples/*.prt examples/*.asm tests/fuzz/regressions/*.json
run step_fuzz tests/fuzz/step.dict examples/*.stp
echo "fuzzing: no finding"
