/* Reading and meshing the largest shared STEP file (VELMOR_SHARED_DATA/step/as1-oc-214.stp)
 * in-process, with our reader and the kernel's mesher against OpenCASCADE (read, transfer
 * into its XCAF document, BRepMesh_IncrementalMesh at the same chord and angle), and its
 * read alone, interleaved in one run: each iteration times all three, each first in turn,
 * so that the machine's drift falls on all alike.  A program of its own (velmor_step_occt_bench), the
 * only one besides tests/step_occt that OpenCASCADE reaches.
 *
 * Counters (per iteration): ours_ms (our read and mesh), occt_ms (OpenCASCADE's read,
 * transfer and mesh), occt_read_ms (its read and transfer alone) and the ratios
 * occt_over_ours and occt_read_over_ours; ours_triangles (the triangles of our meshes of
 * the file's distinct bodies);
 * ours_meshed is 0 while the kernel has no mesher,
 * when ours is the read alone and occt_read_over_ours the ratio that compares like with
 * like. */
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../platform/sim/bvproe/step/step_reader.h"
#include "../tests/sim/step_kernel_view.h"
#include "occt_reading.h"
#include "platform_fixture.h"
#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"

namespace {

const bvk::MeshTolerance tolerance; /* the kernel's default chord and angle */

std::string largest_shared_file() { return std::string(VELMOR_SHARED_DATA) + "/step/as1-oc-214.stp"; }

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* Our read and mesh; false when the read fails.  meshed: whether every body was meshed;
 * triangles: how many the distinct bodies were given. */
bool read_and_mesh_ours(const std::string& path, bool& meshed, long& triangles)
{
    std::vector<int> top;
    std::string error;
    if (!stepread::read_into_kernel(path, true, &top, &error))
        return false;
    meshed = true;
    triangles = 0;
    std::set<BM_ENTITY_t> bodies;
    for (const step_view::Leaf& leaf : step_view::leaves(top))
        if (bodies.insert(leaf.body).second) {
            bvk::BodyMesh mesh;
            meshed = bvk::mesh_body(leaf.body, tolerance, &mesh) && meshed;
            triangles += static_cast<long>(mesh.triangles.size());
        }
    return true;
}

void StepReadAndMesh_OursAgainstOpenCascade(benchmark::State& state)
{
    const std::string path = largest_shared_file();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(("the shared STEP file is not here: " + path).c_str());
        return;
    }
    double seconds[3] = {0, 0, 0}; /* ours; OpenCASCADE's read and mesh; its read alone */
    long iterations = 0;
    bool meshed = false;
    long ours_triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_platform();
        state.ResumeTiming();
        for (int turn = 0; turn < 3; ++turn) {
            int which = static_cast<int>((turn + iterations) % 3); /* each goes first in turn */
            auto start = std::chrono::steady_clock::now();
            bool done = which == 0   ? read_and_mesh_ours(path, meshed, ours_triangles)
                        : which == 1 ? occt::read_and_mesh(path, tolerance.chord, tolerance.angle) >= 0
                                     : occt::read_and_transfer(path);
            seconds[which] += seconds_since(start);
            if (!done) {
                state.SkipWithError(which == 0 ? "our reader failed on the file" : "OpenCASCADE failed on the file");
                return;
            }
        }
        ++iterations;
    }
    if (iterations == 0 || seconds[0] <= 0)
        return;
    state.counters["ours_ms"] = 1e3 * seconds[0] / iterations;
    state.counters["occt_ms"] = 1e3 * seconds[1] / iterations;
    state.counters["occt_read_ms"] = 1e3 * seconds[2] / iterations;
    state.counters["occt_over_ours"] = seconds[1] / seconds[0];
    state.counters["occt_read_over_ours"] = seconds[2] / seconds[0];
    state.counters["ours_meshed"] = meshed ? 1 : 0;
    state.counters["ours_triangles"] = static_cast<double>(ours_triangles);
}
BENCHMARK(StepReadAndMesh_OursAgainstOpenCascade)->Unit(benchmark::kMillisecond)->MinTime(5.0);

} // namespace

BENCHMARK_MAIN();
