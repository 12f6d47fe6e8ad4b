/* The cost of the routine trace convention with the checking level at 0: one traced
 * routine against the same routine without the convention. */
#include <benchmark/benchmark.h>
#include "velmor_trace.h"

namespace {

int work_counter = 0;

__attribute__((noinline)) int bare_routine(int value)
{
    work_counter += value;
    return work_counter;
}

__attribute__((noinline)) int traced_routine(int value)
{
    return velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "traced_routine", true), [&](velmor__frame_s&) {
        work_counter += value;
        return work_counter;
    });
}

__attribute__((noinline)) int traced_routine_without_memory(int value)
{
    return velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "traced_routine_without_memory", false),
                          [&](velmor__frame_s&) {
                              work_counter += value;
                              return work_counter;
                          });
}

void BM_bare_routine(benchmark::State& state)
{
    MACH__checking_level = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(bare_routine(1));
}

void BM_traced_routine_level0(benchmark::State& state)
{
    MACH__checking_level = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(traced_routine(1));
}

void BM_traced_routine_without_memory_level0(benchmark::State& state)
{
    MACH__checking_level = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(traced_routine_without_memory(1));
}

} // namespace

BENCHMARK(BM_bare_routine);
BENCHMARK(BM_traced_routine_level0);
BENCHMARK(BM_traced_routine_without_memory_level0);
BENCHMARK_MAIN();
