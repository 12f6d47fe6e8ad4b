/* Our own STEP read and mesh of the largest shared file (VELMOR_SHARED_DATA/step,
 * as1-oc-214.stp): the read into the stand-in kernel alone, and the read followed by
 * meshing every body at the default tolerance.  Skipped, saying so, where the shared
 * folder is absent.  Counters: bodies and triangles per run. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include "../platform/sim/bvproe/step/step_reader.h"
#include "platform_fixture.h"
#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"

namespace {

const std::string largest_shared_file = std::string(VELMOR_SHARED_DATA) + "/step/as1-oc-214.stp";

/* Every body below the top entities. */
void bodies_under(BM_ENTITY_t entity, std::vector<BM_ENTITY_t>& out)
{
    if (bvk::class_of(entity) == BM_CLASS_body) {
        out.push_back(entity);
        return;
    }
    int n = 0;
    BM_ENTITY_t* instances = nullptr;
    if (BM_ASSEMBLY_ask_instances(entity, &n, &instances) != BM_ERROR_none)
        return;
    for (int i = 0; i < n; ++i) {
        BM_INSTANCE_sf_t sf{};
        if (BM_INSTANCE_ask(instances[i], &sf) == BM_ERROR_none)
            bodies_under(sf.part, out);
    }
    BM_MEMORY_free(instances);
}

void read_and_mesh(benchmark::State& state, bool mesh)
{
    if (!std::filesystem::exists(largest_shared_file)) {
        state.SkipWithError(("the shared STEP file is not here: " + largest_shared_file).c_str());
        return;
    }
    long bodies = 0, triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_platform();
        state.ResumeTiming();
        std::vector<int> top;
        std::string error;
        if (!stepread::read_into_kernel(largest_shared_file, true, &top, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        if (!mesh)
            continue;
        std::vector<BM_ENTITY_t> found;
        for (int entity : top)
            bodies_under(entity, found);
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        bodies = static_cast<long>(found.size());
        triangles = 0;
        for (BM_ENTITY_t body : found) {
            bvk::BodyMesh out;
            bvk::mesh_body(body, {}, &out);
            triangles += static_cast<long>(out.triangles.size());
        }
    }
    state.counters["bodies"] = static_cast<double>(bodies);
    state.counters["triangles"] = static_cast<double>(triangles);
}

void BM_StepRead(benchmark::State& state) { read_and_mesh(state, false); }
void BM_StepReadAndMesh(benchmark::State& state) { read_and_mesh(state, true); }

BENCHMARK(BM_StepRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepReadAndMesh)->Unit(benchmark::kMillisecond);

} // namespace
