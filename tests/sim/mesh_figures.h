/* What the mesh tests measure on a body's mesh: its area and enclosed volume, the mesh
 * edges not used by exactly two triangles once each way, the corner normals against
 * their triangle's winding, and the faces left unmeshed.  Shared by
 * tests/sim/mesh_tests.cpp and tests/step_real/step_real_tests.cpp. */
#ifndef TESTS_SIM_MESH_FIGURES_H
#define TESTS_SIM_MESH_FIGURES_H

#include <cmath>
#include <map>
#include <utility>

#include "sim/bvkernel_mesh.h"

namespace mesh_figures {

inline bvk::Point minus(bvk::Point a, bvk::Point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline bvk::Point cross(bvk::Point a, bvk::Point b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(bvk::Point a, bvk::Point b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Figures {
    double area = 0, volume = 0;
    int open_edges = 0;     /* used by other than exactly two triangles, or twice one way */
    int inward_normals = 0; /* corner normals against their triangle's winding */
    int unmeshed_faces = 0;
};

inline Figures measure(const bvk::BodyMesh& mesh)
{
    Figures f;
    std::map<std::pair<int, int>, int> directed;
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto& tri = mesh.triangles[t];
        bvk::Point a = mesh.positions[tri[0]], b = mesh.positions[tri[1]], c = mesh.positions[tri[2]];
        bvk::Point n = cross(minus(b, a), minus(c, a));
        f.area += 0.5 * std::sqrt(dot(n, n));
        f.volume += dot(a, cross(b, c)) / 6;
        for (int k = 0; k < 3; ++k) {
            ++directed[{tri[k], tri[(k + 1) % 3]}];
            if (dot(n, mesh.corner_normals[3 * t + k]) < 0)
                ++f.inward_normals;
        }
    }
    for (const auto& edge : directed) {
        auto back = directed.find({edge.first.second, edge.first.first});
        if (edge.second != 1 || back == directed.end() || back->second != 1)
            ++f.open_edges;
    }
    for (const bvk::FaceMesh& face : mesh.faces)
        if (!face.meshed)
            ++f.unmeshed_faces;
    return f;
}

} // namespace mesh_figures

#endif
