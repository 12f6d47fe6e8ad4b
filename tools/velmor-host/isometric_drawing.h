/* The drawing of a part's bodies on the report page: an inline SVG in an isometric
 * view (from +x, -y, +z) over a depth-buffered raster image (depth_raster.h) of the
 * kernel's mesh, faces in the host colours the import gave them, shaded by a fixed
 * light, the body's edges and outlines drawn where they are in sight.  Over the image
 * lie invisible outlines of each face and edge that name them on hovering; a face the
 * mesher could not cover is drawn by its outline instead. */
#ifndef VELMOR_HOST_ISOMETRIC_DRAWING_H
#define VELMOR_HOST_ISOMETRIC_DRAWING_H

#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include "png_image.h"
#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"

struct DrawnBody {
    const qsim::BodyRecord* record;     /* names and colours */
    const bvk::BodyGeometry* geometry;  /* the kernel body as it is now */
    const bvk::BodyMesh* mesh = nullptr; /* its mesh, when the mesher gave one */
};

/* The raster images of one page's part drawings, by what they show: a drawing the same
 * as one before it (the same meshes, edges and colours) uses that one's image. */
struct DrawingImages {
    std::map<std::string, std::string> id_of_key;
    /* An <image> drawn by draw(), or a <use> of the one drawn before for this key. */
    std::string use_or_add(const std::string& key, const std::function<RgbImage()>& draw);
};

/* An <svg> element width x height pixels; label names the part (escaped here). */
std::string isometric_svg(const std::vector<DrawnBody>& bodies, const std::string& label, int width, int height,
                          DrawingImages* images);

/* A body placed in the top-level part: row-major 3 x 4, rotation and translation in metres. */
struct PlacedBody {
    DrawnBody body;
    std::array<double, 12> placement;
    int part = 0; /* the host part the body belongs to */
    /* The host instances that place it, from the top-level part down, each with the part
     * it places. */
    std::vector<std::pair<int, int>> path;
};

/* The assembled product: every placed body's mesh in one isometric view, drawn as the
 * part drawings are.  Over it, for each host instance on the bodies' paths, a group
 * <g class="placed" id="instance-TAG"> of the outlines (convex hulls on the screen) of
 * each place it puts its part, which the page's style shows when the instance is the
 * page's target (a link to #instance-TAG). */
std::string assembly_svg(const std::vector<PlacedBody>& bodies, const std::string& label, int width, int height);

#endif
