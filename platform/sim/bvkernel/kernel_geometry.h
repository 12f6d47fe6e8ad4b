/* The stand-in kernel's exact geometry: checking, evaluating, inverting and
 * transforming the curves of edges and the surfaces of faces (bvk::Curve, bvk::Surface).
 * Private to platform/sim/bvkernel; kernel_surfaces.cpp holds it. */
#ifndef BVKERNEL_KERNEL_GEOMETRY_H
#define BVKERNEL_KERNEL_GEOMETRY_H

#include <cmath>
#include "sim/bvkernel_sim.h"

namespace bvk {
namespace geometry {

constexpr double pi = 3.14159265358979323846;

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Point operator*(double s, Point a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Point a, Point b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Point cross(Point a, Point b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(Point a) { return std::sqrt(dot(a, a)); }
inline Point unit(Point a)
{
    double l = length(a);
    return l > 0 ? (1.0 / l) * a : Point{0, 0, 0};
}

/* Finite numbers, consistent counts and knots, positive radii and weights. */
bool valid_curve(const Curve& curve);
bool valid_surface(const Surface& surface);

Point curve_point(const Curve& curve, double t);
/* The lowest and highest parameter of the curve's own range (a full turn for an ellipse). */
void curve_range(const Curve& curve, double& low, double& high);

Point surface_point(const Surface& surface, double u, double v);
/* The unit normal along du x dv (not yet turned by same_sense); zero where the surface
 * has none (a pole). */
Point surface_normal(const Surface& surface, double u, double v);
/* The parameters of the surface point nearest p; near, when given, picks among the
 * periodic copies and starts the search of a spline. */
Point2 surface_parameters(const Surface& surface, Point p, const Point2* near);
/* The period of u and of v, 0 where the parameter is not periodic. */
double u_period(const Surface& surface);
double v_period(const Surface& surface);

/* Moves the geometry by an affine matrix that keeps shape (rotation, translation,
 * uniform scale, mirror); false, changing nothing, for any other matrix when the
 * geometry is a conic or an analytic surface. */
bool transform_curve(Curve& curve, const double matrix[4][4]);
bool transform_surface(Surface& surface, const double matrix[4][4]);

} // namespace geometry
} // namespace bvk

#endif
