/* The stand-in kernel's mesher, as the host program and the tests see it: a body's faces
 * triangulated to a chord and an angle tolerance, trimmed by every loop of each face.
 * For the command-line host, the tests and the benchmarks only; the library never sees a
 * mesh, as it never sees geometry. */
#ifndef SIM_BVKERNEL_MESH_H
#define SIM_BVKERNEL_MESH_H

#include <array>
#include <string>
#include <vector>
#include "sim/bvkernel_sim.h"

namespace bvk {

struct MeshTolerance {
    double chord = 1e-4; /* largest distance from a chord to the surface or curve, in metres */
    double angle = 0.35; /* largest turn between neighbouring normals or tangents, in radians */
    /* The points one face may have: a face that needs more is meshed short of the chord
     * and angle, and its FaceMesh says so.  Faces of real parts take a few thousand at
     * most; the limit keeps a face that cannot meet the tolerance from holding up the
     * save of its part. */
    size_t max_points_per_face = 20000;
};

/* One face's share of a body mesh: triangles [first_triangle, first_triangle + triangle_count). */
struct FaceMesh {
    BM_ENTITY_t face = 0;
    int first_triangle = 0;
    int triangle_count = 0;
    bool meshed = false; /* false: the face's surface could not be meshed; note says why */
    std::string note;    /* also on a meshed face whose mesh falls short of the tolerance */
    /* Edge uses whose boundary parameters were read off their pcurve, and uses whose
     * pcurve strayed from the surface by more than the chord and were found by
     * inverting points on the surface instead (as are uses without one). */
    int pcurve_uses = 0;
    int pcurve_rejected = 0;
};

/* A body's mesh in the body's coordinates (metres).  Positions are shared: a point on an
 * edge that two faces share is one position, so a closed solid gives a watertight mesh.
 * Triangles wind counter-clockwise seen from outside the material.  Normals are per
 * triangle corner (corner_normals[3 * t + k] belongs to triangles[t][k]), unit length, on
 * the outward side of the face, so a smooth face and a crease can both be shaded. */
struct BodyMesh {
    std::vector<Point> positions;
    std::vector<std::array<int, 3>> triangles;
    std::vector<Point> corner_normals;
    std::vector<FaceMesh> faces; /* in the body's face order */
};

/* Meshes a live body into *out, whatever it held before (its lists keep their room, so a
 * caller meshing body after body into one BodyMesh does not allocate them each time).
 * False (and *out left empty) when body is not a live body; a face that cannot be meshed
 * is listed with meshed = false and no triangles.  Without normals, corner_normals stays
 * empty: a caller that keeps only positions and triangles is spared working them out. */
BVKERNEL_API bool mesh_body(BM_ENTITY_t body, const MeshTolerance& tolerance, BodyMesh* out, bool normals = true);

} // namespace bvk

#endif
