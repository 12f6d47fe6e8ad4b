/* The cost of the routine trace convention with the checking level at 0: one traced
 * routine against the same routine without the convention, and one of the library's
 * own routines (the placement with nothing to place), against which scripts/bench.sh
 * sets the convention's cost as a ratio. */
#include <benchmark/benchmark.h>
#include "platform_fixture.h"
#include "velmor_internal.h"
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

/* velmor__calculate_transformation with no orientation, no offset and scale 1: the
 * work part's units asked, the orientation compared, no transform made. */
void BM_library_routine_level0(benchmark::State& state)
{
    reset_platform();
    MACH__checking_level = 0;
    const double no_orientation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const double no_offset[3] = {0, 0, 0};
    int transform = -1;
    for (auto _ : state) {
        velmor__calculate_transformation(no_orientation, no_offset, 1.0, &transform);
        benchmark::DoNotOptimize(transform);
    }
    if (transform != 0)
        state.SkipWithError("a transform was made");
}

} // namespace

BENCHMARK(BM_library_routine_level0);
BENCHMARK(BM_bare_routine);
BENCHMARK(BM_traced_routine_level0);
BENCHMARK(BM_traced_routine_without_memory_level0);
BENCHMARK_MAIN();
