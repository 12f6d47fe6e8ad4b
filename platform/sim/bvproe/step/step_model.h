/* The entity reader of the reader's STEP module: from the records of one STEP file (and
 * the sibling files it refers to) to a neutral model of components, usages and bodies,
 * in metres, with names, colours and layers.  Nothing here touches the kernel, so a
 * file is checked completely before a single kernel entity is made.
 *
 * What the file's entities become is described in docs/step-reading.md. */
#ifndef BVPROE_STEP_STEP_MODEL_H
#define BVPROE_STEP_STEP_MODEL_H

#include <string>
#include <utility>
#include <vector>

#include "platform_export.h"
#include "sim/bvkernel_sim.h"

namespace stepread {

struct Point3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

struct Rgb {
    bool set = false;
    double r = 0.0, g = 0.0, b = 0.0;
};

/* One solid (MANIFOLD_SOLID_BREP, BREP_WITH_VOIDS, FACETED_BREP) or one shell-based
 * surface model, with its topology in metres. */
struct Body {
    std::string file;
    long long record = 0;
    bool solid = true;
    std::string name;
    std::vector<Point3> vertices;
    std::vector<std::pair<int, int>> edges;         /* vertex indices, in the edge's own direction */
    std::vector<std::vector<Point3>> edge_polylines; /* one per edge, ends included; empty: straight */
    std::vector<std::vector<int>> faces;             /* each face's outer loop as vertex indices */
    /* One entry per face: its inner loops, the edges of each loop (outer first) and its
     * surface with the face's sense; one per edge: its exact curve (bvk::BodySpec's form). */
    std::vector<std::vector<std::vector<int>>> face_holes;
    std::vector<std::vector<std::vector<bvk::EdgeUse>>> face_loop_edges;
    std::vector<bvk::Surface> face_surfaces;
    std::vector<bvk::Curve> edge_curves;
    std::vector<std::string> face_names;             /* one per face, empty when unnamed */
    std::vector<Rgb> face_colours;                   /* one per face: its own colour, else its body's */
    bool has_layer = false;
    int layer = 0;
    std::vector<Rgb> edge_colours; /* one per edge from its curve style, else empty */
};

/* One use of a component inside another: NEXT_ASSEMBLY_USAGE_OCCURRENCE. */
struct Usage {
    std::string file;
    long long record = 0;
    int child = -1;  /* component index */
    std::string name; /* the product the usage places */
    double matrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}; /* child to parent, metres */
};

/* One product definition: its own bodies and the usages of its components. */
struct Component {
    std::string file;
    long long record = 0;
    std::string product_name;
    std::vector<int> bodies; /* body indices */
    std::vector<Usage> usages;
};

struct Model {
    std::vector<Body> bodies;
    std::vector<Component> components;
    std::vector<int> roots; /* components that nothing uses, in the file's order */
};

/* Reads a STEP file (native path) and the sibling files it refers to. */
BVPROE_EXPORT bool read_step_file(const std::string& native_path, Model& model, std::string& error);
/* Reads STEP text held in memory; label names it in messages.  A reference to another
 * file is an error here, since there is no folder to look in. */
BVPROE_EXPORT bool read_step_text(const std::string& text, const std::string& label, Model& model,
                                  std::string& error);

} // namespace stepread

#endif
