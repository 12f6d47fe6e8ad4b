/* The machine's own speed, apart from anything of ours: a fixed loop of 200,000,000
 * additions on one processor.  scripts/bench.sh runs it among the growth's repetitions,
 * in the same random order, so that the figures say whether the imports ran in a quiet
 * spell of a shared machine or a slow one (on the machine of docs/performance.md the
 * same loop took 53 ms in one spell and 157 ms in another of the same session). */
#include <benchmark/benchmark.h>

namespace {

void BM_machine_speed(benchmark::State& state)
{
    for (auto _ : state) {
        volatile unsigned long sum = 0; // volatile: every addition is made, none folded away
        for (unsigned long i = 0; i < 200000000UL; ++i)
            sum = sum + i;
    }
}

} // namespace

BENCHMARK(BM_machine_speed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
