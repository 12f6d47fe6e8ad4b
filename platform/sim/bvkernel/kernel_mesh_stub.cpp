/* A placeholder for the kernel's mesher while the kernel keeps faces as outer loops only:
 * it meshes nothing, so callers see "no mesh" for every body and say so.  The real mesher
 * replaces this file. */
#include "sim/bvkernel_mesh.h"

namespace bvk {

bool mesh_body(BM_ENTITY_t body, const MeshTolerance& tolerance, BodyMesh* out)
{
    if (out)
        *out = BodyMesh();
    return false;
}

} // namespace bvk
