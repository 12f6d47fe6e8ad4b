/* The drawing of a part's bodies on the report page: an inline SVG in an isometric
 * view (from +x, -y, +z), faces filled in the host colours the import gave them and
 * drawn far to near, each with its boundary edges, so nearer faces hide what lies
 * behind them.  A face the kernel's mesh covers is drawn as its triangles, each shaded
 * flat by a fixed light; a face without one by its outline. */
#ifndef VELMOR_HOST_ISOMETRIC_DRAWING_H
#define VELMOR_HOST_ISOMETRIC_DRAWING_H

#include <array>
#include <string>
#include <vector>
#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"

struct DrawnBody {
    const qsim::BodyRecord* record;     /* names and colours */
    const bvk::BodyGeometry* geometry;  /* the kernel body as it is now */
    const bvk::BodyMesh* mesh = nullptr; /* its mesh, when the mesher gave one */
};

/* An <svg> element width x height pixels; label names the part (escaped here). */
std::string isometric_svg(const std::vector<DrawnBody>& bodies, const std::string& label, int width, int height);

/* A body placed in the top-level part: row-major 3 x 4, rotation and translation in metres. */
struct PlacedBody {
    DrawnBody body;
    std::array<double, 12> placement;
    int part = 0; /* the host part the body belongs to, for the page's script */
};

/* The assembled product: every placed body's meshed faces in one isometric view, the
 * triangles of all of them far to near, shaded as the part drawings are. */
std::string assembly_svg(const std::vector<PlacedBody>& bodies, const std::string& label, int width, int height);

#endif
