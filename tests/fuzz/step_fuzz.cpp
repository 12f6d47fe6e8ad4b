/* libFuzzer target: feeds arbitrary bytes to the reader's STEP module, through the whole
 * read into the kernel (read_into_kernel_from_memory).  Besides not crashing, leaking or
 * raising, a read keeps its promises: on success every top entity is a live body or
 * assembly; on failure there is a message, no top entity, and nothing left in the
 * kernel.  Each body read is also meshed (coarsely, a few thousand points a face at
 * most, so that one input stays quick), which takes the mesher through the pcurves and
 * seams the read kept: it must succeed and give triangles of its own positions.  A
 * broken promise traps, so the fuzzer keeps the input. */
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"
#include "step_reader.h"

namespace {

void require(bool promise)
{
    if (!promise)
        __builtin_trap();
}

long made_entities()
{
    long n = 0;
    for (int c : {BM_CLASS_body, BM_CLASS_assembly, BM_CLASS_instance, BM_CLASS_transf, BM_CLASS_attrib})
        n += bvk::alive_count_of_class(c);
    return n;
}

void mesh(int body)
{
    bvk::MeshTolerance tolerance;
    tolerance.chord = 1e-3;
    tolerance.max_points_per_face = 2000;
    bvk::BodyMesh out;
    require(bvk::mesh_body(body, tolerance, &out));
    require(out.corner_normals.size() == 3 * out.triangles.size());
    for (const auto& t : out.triangles)
        for (int k : t)
            require(k >= 0 && static_cast<size_t>(k) < out.positions.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bvk::reset();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<int> top;
    std::string error;
    if (stepread::read_into_kernel_from_memory(bytes, true, &top, &error)) {
        for (int entity : top) {
            require(bvk::class_of(entity) == BM_CLASS_body || bvk::class_of(entity) == BM_CLASS_assembly);
            if (bvk::class_of(entity) == BM_CLASS_body)
                mesh(entity);
        }
    } else {
        require(!error.empty());
        require(top.empty());
        require(made_entities() == 0);
    }
    bvk::reset();
    return 0;
}
