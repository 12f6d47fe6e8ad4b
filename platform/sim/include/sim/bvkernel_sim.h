/* Control of the stand-in kernel: building entities the way a reader would, partitions,
 * and observing the store.  For stand-ins, tests and the command-line host only. */
#ifndef SIM_BVKERNEL_SIM_H
#define SIM_BVKERNEL_SIM_H

#include <string>
#include <utility>
#include <vector>
#include "bvkernel/bvkernel.h"

namespace bvk {

struct Point {
    double x, y, z;
};

/* A point in a surface's parameter plane. */
struct Point2 {
    double u, v;
};

/* The exact curve of an edge.  none: the edge is its polyline (or straight segment).
 * line: origin + t x_axis.  ellipse: origin + major cos(t) x_axis + minor sin(t) y_axis
 * (a circle when the two are equal).  spline: a B-spline of that degree (rational when weights are given), knots
 * with their multiplicity, poles + degree + 1 of them.  The edge runs from parameter
 * start at its first vertex to end at its second (end below start: backwards); the
 * edge of a closed spline may run past the end of the spline's range, round again. */
struct Curve {
    enum Kind { none, line, ellipse, spline };
    Kind kind = none;
    Point origin{0, 0, 0}, x_axis{1, 0, 0}, y_axis{0, 1, 0};
    double major = 0, minor = 0;
    int degree = 0;
    std::vector<Point> poles;
    std::vector<double> weights; /* empty: polynomial */
    std::vector<double> knots;
    double start = 0, end = 0;
};

/* The surface a face lies on, in the frame (origin; x_axis, y_axis, z_axis unit and
 * right-handed as read), u and v its parameters:
 *   plane      origin + u x + v y
 *   cylinder   origin + radius (cos u x + sin u y) + v z
 *   cone       origin + (radius + v tan(semi_angle)) (cos u x + sin u y) + v z
 *   sphere     origin + radius (cos v (cos u x + sin u y) + sin v z)
 *   torus      origin + (radius + minor_radius cos v)(cos u x + sin u y) + minor_radius sin v z
 *   revolution profile(v) turned by u about the axis through origin along z
 *   extrusion  profile(u) + v z
 *   spline     B-spline in u and v, poles row by row (u_count rows of v_count), weights
 *              empty for a polynomial one, knots with multiplicity; periodic in u (v)
 *              when its first and last rows (columns) of poles are the same
 * offset moves every point that far along the surface normal (du x dv).  same_sense:
 * the face's outward normal is the surface normal; otherwise its opposite.  none: a
 * face of an old model, a plane through its outer loop.  unknown: a surface type the
 * reader could not follow (type names it); such a face is not meshed. */
struct Surface {
    enum Kind { none, plane, cylinder, cone, sphere, torus, revolution, extrusion, spline, unknown };
    Kind kind = none;
    std::string type;
    Point origin{0, 0, 0}, x_axis{1, 0, 0}, y_axis{0, 1, 0}, z_axis{0, 0, 1};
    double radius = 0, minor_radius = 0, semi_angle = 0;
    Curve profile;
    int u_degree = 0, v_degree = 0, u_count = 0, v_count = 0;
    std::vector<Point> poles;
    std::vector<double> weights, u_knots, v_knots;
    double offset = 0;
    bool same_sense = true;
};

/* One use of an edge by a face loop: the edge (index into edges), whether the loop runs
 * it from its first vertex to its second, and its curve on the face's surface where the
 * file gave one (points in the surface's parameter plane in the direction of use, ends
 * included, evenly spaced along the edge's curve parameter; the mesher reads boundary
 * parameters off it where it fits the edge, else inverts the edge's points). */
struct EdgeUse {
    int edge = 0;
    bool forward = true;
    std::vector<Point2> pcurve;
};

/* Topology of a body: vertices, edges as pairs of vertex indices, faces as loops of
 * vertex indices.  Each edge may carry a polyline (points along its curve, ends
 * included) for drawing; an empty polyline means the straight segment.
 *
 * faces holds each face's outer loop, anticlockwise seen from outside.  The other
 * lists are optional: each is empty, or has one entry per face (per edge for
 * edge_curves).  face_holes: a face's inner loops, clockwise seen from outside.
 * face_loop_edges: the edges each loop of a face runs along, outer loop first, then
 * the holes in order (an empty list for a face: the edges between consecutive
 * vertices); they are what tells a closed edge or two edges between the same vertices
 * apart.  face_surfaces and edge_curves: the exact geometry. */
struct BodySpec {
    int body_type = BM_BODY_type_solid;
    std::vector<Point> vertices;
    std::vector<std::pair<int, int>> edges;
    std::vector<std::vector<int>> faces;
    std::vector<std::vector<Point>> edge_polylines;
    std::vector<std::vector<std::vector<int>>> face_holes;
    std::vector<std::vector<std::vector<EdgeUse>>> face_loop_edges;
    std::vector<Surface> face_surfaces;
    std::vector<Curve> edge_curves;
};

/* What a body holds now (after transforms, repairs, copies), in the form of BodySpec;
 * the optional lists are filled, one entry per face or edge, unless body_geometry is
 * asked for the topology alone. */
struct BodyGeometry {
    int body_type = 0;
    std::vector<Point> vertices;
    std::vector<std::pair<int, int>> edges;
    std::vector<std::vector<int>> faces;
    std::vector<std::vector<Point>> edge_polylines;
    std::vector<BM_ENTITY_t> face_tags; /* same order as faces */
    std::vector<BM_ENTITY_t> edge_tags; /* same order as edges */
    std::vector<std::vector<std::vector<int>>> face_holes;
    std::vector<std::vector<std::vector<EdgeUse>>> face_loop_edges;
    std::vector<Surface> face_surfaces;
    std::vector<Curve> edge_curves;
};

struct AttribInfo {
    BM_ENTITY_t tag = 0;
    std::string definition;
    int field_type = 0;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::string text;
};

/* Building (never faulted, never counted as platform calls).  Invalid input (a vertex
 * index out of range, an unknown tag) returns BM_ENTITY_null and builds nothing. */
BVKERNEL_API BM_ENTITY_t make_body(const BodySpec& spec);
/* An axis-aligned box: 8 vertices, 12 edges, 6 faces. */
BVKERNEL_API BM_ENTITY_t make_box(int body_type, Point low, Point high);
/* Finds or creates the attribute definition of that name with one field. */
BVKERNEL_API BM_ENTITY_t ensure_attdef(const std::string& name, int field_type);
BVKERNEL_API BM_ENTITY_t add_string_attrib(BM_ENTITY_t owner, const std::string& definition, const std::string& text);
BVKERNEL_API BM_ENTITY_t add_doubles_attrib(BM_ENTITY_t owner, const std::string& definition,
                                            const std::vector<double>& values);
BVKERNEL_API BM_ENTITY_t add_ints_attrib(BM_ENTITY_t owner, const std::string& definition,
                                         const std::vector<int>& values);
BVKERNEL_API BM_ENTITY_t make_assembly();
BVKERNEL_API BM_ENTITY_t make_transf(const double matrix[4][4]);
BVKERNEL_API BM_ENTITY_t add_instance(BM_ENTITY_t assembly, BM_ENTITY_t part, BM_ENTITY_t transf);
/* Deletes entities without going through the platform call (clean-up of a failed read). */
BVKERNEL_API void destroy(const std::vector<BM_ENTITY_t>& entities);

/* Partitions: kernel entities of class BM_CLASS_partition.  New entities belong to the
 * current partition (made on demand when there is none).  Deleting a partition, here
 * or through BM_ENTITY_delete, deletes every entity in it and makes the partition
 * created before it current again. */
BVKERNEL_API int partition_create();
BVKERNEL_API int partition_current();
BVKERNEL_API void partition_set_current(int partition);
/* Deletes the partition and every entity in it. */
BVKERNEL_API void partition_delete(int partition);
BVKERNEL_API bool partition_exists(int partition);
BVKERNEL_API std::vector<BM_ENTITY_t> partition_bodies(int partition);

/* Observation */
BVKERNEL_API bool alive(BM_ENTITY_t entity);
BVKERNEL_API int class_of(BM_ENTITY_t entity); /* 0 when not alive */
BVKERNEL_API long alive_count(); /* every class but partitions */
BVKERNEL_API long alive_count_of_class(int entity_class);
/* Live entities by class: what an import leaves in the kernel, at a glance. */
struct BVKERNEL_API Census {
    long bodies = 0, faces = 0, edges = 0, vertices = 0, assemblies = 0, instances = 0, transforms = 0,
         partitions = 0, attribute_definitions = 0, attributes = 0;
    bool operator==(const Census& other) const;
    bool operator!=(const Census& other) const { return !(*this == other); }
};
/* leaving_out: partitions whose entities (and which themselves) are not counted, e.g. the
 * host's, to see what lives outside them. */
BVKERNEL_API Census census(const std::vector<int>& leaving_out = {});
/* "bodies 1, faces 6, ..." (classes with none left out; "empty" when nothing lives). */
BVKERNEL_API std::string census_text(const Census& census);
/* exact false: the topology, polylines and tags alone (face_holes, face_loop_edges,
 * face_surfaces and edge_curves left empty), for a caller that reads nothing more and
 * should not pay for copying every surface, curve and pcurve. */
BVKERNEL_API BodyGeometry body_geometry(BM_ENTITY_t body, bool exact = true);
/* body_geometry into *out, whatever it held before: its lists keep their room, the faces'
 * loops and the edges' polylines too, so a caller reading body after body into one
 * BodyGeometry does not allocate them each time. */
BVKERNEL_API void body_geometry(BM_ENTITY_t body, bool exact, BodyGeometry* out);
/* A body's faces and edges alone (body_geometry's face_tags and edge_tags, without the
 * copy of its geometry); false when it is not a live body. */
BVKERNEL_API bool body_members(BM_ENTITY_t body, std::vector<BM_ENTITY_t>* faces, std::vector<BM_ENTITY_t>* edges);
BVKERNEL_API std::vector<AttribInfo> attribs_of(BM_ENTITY_t entity);
/* In order of deletion, by any means: each entity deleted before what went with it. */
BVKERNEL_API std::vector<BM_ENTITY_t> deleted_entities();
BVKERNEL_API bool transf_matrix(BM_ENTITY_t transf, double matrix[4][4]);
BVKERNEL_API std::string transmit_text(BM_ENTITY_t entity); /* what a transmit would write for it */
/* Blocks the kernel's own allocator holds (allocated while no callbacks were registered). */
BVKERNEL_API long own_blocks_in_use();

/* Repair work for the stand-in repair library: merges the vertices of body that lie
 * within tolerance of an earlier vertex (0: exactly coincident), then drops the edges
 * that became zero-length or duplicate and the repeated vertices of face loops.
 * Returns the number of vertices merged away, or -1 when body is not a live body. */
BVKERNEL_API int merge_vertices(BM_ENTITY_t body, double tolerance);

/* The states BM_BODY_check reports in BM_check_fault_t::state. */
enum CheckState {
    check_zero_length_edge = 22001, /* entity: the edge; position: its start */
    check_short_face_loop = 22002,  /* entity: the face; fewer than 3 vertices */
    check_open_face_loop = 22003,   /* entity: the face; position: the vertex left unjoined */
    check_wire_edge = 22004         /* entity: the edge, used by no face of a solid */
};

/* Empties the store (entities, definitions, partitions, logs) and frees the kernel's
 * own blocks; keeps the registered callbacks and the argument checking switch.  Tags
 * go on increasing, so a tag from before the reset is never taken for a new entity. */
BVKERNEL_API void reset();

} // namespace bvk

#endif
