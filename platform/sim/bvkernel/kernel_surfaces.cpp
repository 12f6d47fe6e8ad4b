/* The stand-in kernel's exact geometry of edges and faces: checking a curve or surface
 * as given, points and normals on it, the parameters of a point (closed forms for the
 * analytic surfaces, a search and Newton steps for the others), and moving it by a
 * transform.  B-splines are evaluated by de Boor's algorithm in homogeneous form; one whose
 * first and last rows (or columns) of poles agree is periodic in that parameter. */
#include <algorithm>
#include "kernel_geometry.h"
#include "sim/sim.h"

namespace bvk {
namespace geometry {
namespace {

constexpr int max_degree = 25;

bool finite(double x) { return std::isfinite(x); }
bool finite(const Point& p) { return finite(p.x) && finite(p.y) && finite(p.z); }

struct Homogeneous {
    double x, y, z, w;
};

/* The knot span [knots[span], knots[span + 1]) that holds u, clamped into the range
 * [knots[degree], knots[n]] of n poles: the last span that starts at or before it. */
size_t knot_span(int degree, const std::vector<double>& knots, size_t n, double u)
{
    size_t p = static_cast<size_t>(degree);
    auto after = std::upper_bound(knots.begin() + static_cast<long>(p) + 1, knots.begin() + static_cast<long>(n), u);
    return static_cast<size_t>(after - knots.begin()) - 1;
}

/* de Boor's algorithm on the degree + 1 homogeneous poles of one knot span (w, worked
 * in place); knots: the 2 * degree + 2 around the span, which runs from knots[degree]
 * to knots[degree + 1]. */
Homogeneous de_boor(int degree, const double* knots, Homogeneous* w, double u)
{
    size_t p = static_cast<size_t>(degree);
    for (size_t r = 1; r <= p; ++r)
        for (size_t j = p; j >= r; --j) {
            double left = knots[j], right = knots[p + 1 + j - r];
            double alpha = right > left ? (u - left) / (right - left) : 0.0;
            w[j] = {(1 - alpha) * w[j - 1].x + alpha * w[j].x, (1 - alpha) * w[j - 1].y + alpha * w[j].y,
                    (1 - alpha) * w[j - 1].z + alpha * w[j].z, (1 - alpha) * w[j - 1].w + alpha * w[j].w};
        }
    return w[p];
}

Homogeneous lift(const Point& p, double weight) { return {p.x * weight, p.y * weight, p.z * weight, weight}; }
Point project(const Homogeneous& h)
{
    double w = h.w != 0.0 ? h.w : 1.0;
    return {h.x / w, h.y / w, h.z / w};
}

bool valid_knots(int degree, size_t n, const std::vector<double>& knots)
{
    if (degree < 1 || degree > max_degree || n < static_cast<size_t>(degree) + 1)
        return false;
    if (knots.size() != n + static_cast<size_t>(degree) + 1)
        return false;
    for (size_t i = 0; i < knots.size(); ++i)
        if (!finite(knots[i]) || (i > 0 && knots[i] < knots[i - 1]))
            return false;
    return knots[n] > knots[static_cast<size_t>(degree)];
}

bool valid_weights(const std::vector<double>& weights, size_t n)
{
    if (weights.empty())
        return true;
    if (weights.size() != n)
        return false;
    for (double w : weights)
        if (!(w > 0.0) || !finite(w))
            return false;
    return true;
}

/* Coordinates of p - origin in the frame. */
Point local(const Surface& s, Point p)
{
    Point d = p - s.origin;
    return {dot(d, s.x_axis), dot(d, s.y_axis), dot(d, s.z_axis)};
}

/* +1 for a right-handed frame, -1 for a mirrored one. */
double handedness(const Surface& s) { return dot(cross(s.x_axis, s.y_axis), s.z_axis) >= 0 ? 1.0 : -1.0; }

Point ring(const Surface& s, double u) { return std::cos(u) * s.x_axis + std::sin(u) * s.y_axis; }

void spline_range(const Surface& s, double& u0, double& u1, double& v0, double& v1)
{
    u0 = s.u_knots[static_cast<size_t>(s.u_degree)];
    u1 = s.u_knots[static_cast<size_t>(s.u_count)];
    v0 = s.v_knots[static_cast<size_t>(s.v_degree)];
    v1 = s.v_knots[static_cast<size_t>(s.v_count)];
}

/* Whether a B-spline surface closes on itself in u (its first and last rows of poles,
 * with their weights, are the same) or in v (first and last columns): it is then
 * periodic in that parameter, its range the period. */
bool spline_closed(const Surface& s, bool in_u)
{
    size_t rows = static_cast<size_t>(s.u_count), columns = static_cast<size_t>(s.v_count);
    if (rows < 2 || columns < 2 || s.poles.size() != rows * columns)
        return false;
    double size = 0;
    for (const Point& p : s.poles)
        size = std::max(size, std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z));
    size_t n = in_u ? columns : rows;
    for (size_t i = 0; i < n; ++i) {
        size_t first = in_u ? i : i * columns, last = in_u ? (rows - 1) * columns + i : i * columns + columns - 1;
        if (length(s.poles[first] - s.poles[last]) > 1e-9 * size)
            return false;
        if (!s.weights.empty() && std::fabs(s.weights[first] - s.weights[last]) > 1e-12 * s.weights[first])
            return false;
    }
    return true;
}

/* A parameter of a closed spline brought into its range by whole periods. */
double wrapped(double x, double low, double high)
{
    double period = high - low;
    if (x >= low && x <= high)
        return x;
    double y = low + std::fmod(x - low, period);
    return y < low ? y + period : y;
}

Point base_point(const Surface& s, double u, double v)
{
    switch (s.kind) {
    case Surface::plane:
        return s.origin + u * s.x_axis + v * s.y_axis;
    case Surface::cylinder:
        return s.origin + s.radius * ring(s, u) + v * s.z_axis;
    case Surface::cone:
        return s.origin + (s.radius + v * std::tan(s.semi_angle)) * ring(s, u) + v * s.z_axis;
    case Surface::sphere:
        return s.origin + (s.radius * std::cos(v)) * ring(s, u) + (s.radius * std::sin(v)) * s.z_axis;
    case Surface::torus:
        return s.origin + (s.radius + s.minor_radius * std::cos(v)) * ring(s, u) +
               (s.minor_radius * std::sin(v)) * s.z_axis;
    case Surface::revolution: {
        Point q = local(s, curve_point(s.profile, v));
        double c = std::cos(u), n = std::sin(u);
        return s.origin + (q.x * c - q.y * n) * s.x_axis + (q.x * n + q.y * c) * s.y_axis + q.z * s.z_axis;
    }
    case Surface::extrusion:
        return curve_point(s.profile, u) + v * s.z_axis;
    case Surface::spline: {
        // Only the u_degree + 1 rows of the knot span of u count: each is evaluated in
        // v, then the column of their points in u.
        size_t p = static_cast<size_t>(s.u_degree), n = static_cast<size_t>(s.u_count);
        size_t q = static_cast<size_t>(s.v_degree), m = static_cast<size_t>(s.v_count);
        // Beyond its range a closed spline goes round again; any other stops at its edge.
        if ((u < s.u_knots[p] || u > s.u_knots[n]) && spline_closed(s, true))
            u = wrapped(u, s.u_knots[p], s.u_knots[n]);
        if ((v < s.v_knots[q] || v > s.v_knots[m]) && spline_closed(s, false))
            v = wrapped(v, s.v_knots[q], s.v_knots[m]);
        double uc = std::min(std::max(u, s.u_knots[p]), s.u_knots[n]);
        size_t span = knot_span(s.u_degree, s.u_knots, n, uc);
        // Likewise only the v_degree + 1 poles of each row in the knot span of v.
        double vc = std::min(std::max(v, s.v_knots[q]), s.v_knots[m]);
        size_t v_span = knot_span(s.v_degree, s.v_knots, m, vc);
        const double* v_knots = s.v_knots.data() + (v_span - q);
        Homogeneous column[max_degree + 1], row[max_degree + 1];
        for (size_t i = 0; i <= p; ++i) {
            size_t r = span - p + i;
            for (size_t j = 0; j <= q; ++j) {
                size_t k = r * m + v_span - q + j;
                row[j] = lift(s.poles[k], s.weights.empty() ? 1.0 : s.weights[k]);
            }
            column[i] = de_boor(s.v_degree, v_knots, row, vc);
        }
        // The column stands for rows span - p .. span: knots from span - p on.
        return project(de_boor(s.u_degree, s.u_knots.data() + (span - p), column, uc));
    }
    default:
        return {0, 0, 0};
    }
}

/* du x dv by central differences, nudged off a pole where it vanishes. */
Point numeric_normal(const Surface& s, double u, double v)
{
    double su = 1e-6, sv = 1e-6;
    if (s.kind == Surface::spline) {
        double u0, u1, v0, v1;
        spline_range(s, u0, u1, v0, v1);
        su = 1e-6 * (u1 - u0);
        sv = 1e-6 * (v1 - v0);
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        Point du = base_point(s, u + su, v) - base_point(s, u - su, v);
        Point dv = base_point(s, u, v + sv) - base_point(s, u, v - sv);
        Point n = cross(du, dv);
        // Where one difference is only rounding beside the other (a row of poles drawn
        // into one point), their cross product points anywhere.
        bool both = length(du) > 1e-9 * length(dv) && length(dv) > 1e-9 * length(du);
        if (both && length(n) > 1e-12 * (length(du) * length(dv) + 1e-300))
            return unit(n);
        // A pole: step a little into the parameter square, towards its middle.
        double u0 = u - 1, u1 = u + 1, v0 = v - 1, v1 = v + 1;
        if (s.kind == Surface::spline)
            spline_range(s, u0, u1, v0, v1);
        u += (u < 0.5 * (u0 + u1) ? 1 : -1) * 1e-4 * (u1 - u0);
        v += (v < 0.5 * (v0 + v1) ? 1 : -1) * 1e-4 * (v1 - v0);
    }
    return {0, 0, 0};
}

Point base_normal(const Surface& s, double u, double v)
{
    double hand = handedness(s);
    switch (s.kind) {
    case Surface::plane:
        return unit(cross(s.x_axis, s.y_axis));
    case Surface::cylinder:
        return hand * ring(s, u);
    case Surface::cone: {
        double rho = s.radius + v * std::tan(s.semi_angle);
        if (std::fabs(rho) < 1e-15)
            return {0, 0, 0};
        return (hand * (rho > 0 ? 1 : -1)) * unit(ring(s, u) - std::tan(s.semi_angle) * s.z_axis);
    }
    case Surface::sphere:
        return hand * (std::cos(v) * ring(s, u) + std::sin(v) * s.z_axis);
    case Surface::torus: {
        double rho = s.radius + s.minor_radius * std::cos(v);
        if (std::fabs(rho) < 1e-15)
            return {0, 0, 0};
        return (hand * (rho > 0 ? 1 : -1)) * (std::cos(v) * ring(s, u) + std::sin(v) * s.z_axis);
    }
    default:
        return numeric_normal(s, u, v);
    }
}

/* The nearest copy of x to target, x shifted by whole periods. */
double nearest_copy(double x, double target, double period)
{
    if (period <= 0)
        return x;
    return x + period * std::round((target - x) / period);
}

Point2 newton(const Surface& s, Point p, Point2 best, double u0, double u1, double v0, double v1);

Point2 spline_parameters(const Surface& s, Point p, const Point2* near)
{
    double u0, u1, v0, v1;
    spline_range(s, u0, u1, v0, v1);
    Point2 best{0.5 * (u0 + u1), 0.5 * (v0 + v1)};
    double best_distance = -1;
    if (near) {
        double near_u = spline_closed(s, true) ? wrapped(near->u, u0, u1) : near->u;
        double near_v = spline_closed(s, false) ? wrapped(near->v, v0, v1) : near->v;
        best = {std::min(std::max(near_u, u0), u1), std::min(std::max(near_v, v0), v1)};
        best_distance = length(base_point(s, best.u, best.v) - p);
    }
    int nu = std::max(8, std::min(64, 4 * s.u_count)), nv = std::max(8, std::min(64, 4 * s.v_count));
    // From a near point (the one before along a loop), Newton steps alone usually do:
    // a foot found within a hundred-thousandth of the patch's size is the nearest one
    // (any other would need the surface to pass that close to itself), and the points
    // of an edge lie on its faces only to the file's precision, far above rounding.
    if (near) {
        Point2 refined = newton(s, p, best, u0, u1, v0, v1);
        double size = length(base_point(s, u0, v0) - base_point(s, u1, v1)) + length(p - s.poles[0]);
        if (length(base_point(s, refined.u, refined.v) - p) <= 1e-5 * size)
            return refined;
    }
    if (!near || best_distance > 0)
        for (int i = 0; i <= nu; ++i)
            for (int j = 0; j <= nv; ++j) {
                Point2 at{u0 + (u1 - u0) * i / nu, v0 + (v1 - v0) * j / nv};
                double d = length(base_point(s, at.u, at.v) - p);
                if (best_distance < 0 || d < best_distance) {
                    best = at;
                    best_distance = d;
                }
            }
    return newton(s, p, best, u0, u1, v0, v1);
}

/* Newton steps on the distance from p, with derivatives by differences, kept in the
 * parameter square. */
Point2 newton(const Surface& s, Point p, Point2 best, double u0, double u1, double v0, double v1)
{
    double hu = 1e-7 * (u1 - u0), hv = 1e-7 * (v1 - v0);
    for (int step = 0; step < 30; ++step) {
        Point at = base_point(s, best.u, best.v);
        Point du = (1.0 / (2 * hu)) * (base_point(s, best.u + hu, best.v) - base_point(s, best.u - hu, best.v));
        Point dv = (1.0 / (2 * hv)) * (base_point(s, best.u, best.v + hv) - base_point(s, best.u, best.v - hv));
        Point r = p - at;
        double a = dot(du, du), b = dot(du, dv), c = dot(dv, dv);
        double det = a * c - b * b;
        if (!(std::fabs(det) > 1e-300))
            break;
        double ru = dot(r, du), rv = dot(r, dv);
        double step_u = (c * ru - b * rv) / det, step_v = (a * rv - b * ru) / det;
        // Halve the step until it comes nearer.
        Point2 next = best;
        bool nearer = false;
        for (int halving = 0; halving < 20 && !nearer; ++halving, step_u *= 0.5, step_v *= 0.5) {
            next = {std::min(std::max(best.u + step_u, u0), u1), std::min(std::max(best.v + step_v, v0), v1)};
            nearer = length(base_point(s, next.u, next.v) - p) <= length(r);
        }
        if (!nearer)
            break;
        bool small = std::fabs(next.u - best.u) < 1e-12 * (u1 - u0) && std::fabs(next.v - best.v) < 1e-12 * (v1 - v0);
        best = next;
        if (small)
            break;
    }
    return best;
}

bool similarity(const double m[4][4], double& scale)
{
    if (m[3][0] != 0 || m[3][1] != 0 || m[3][2] != 0 || m[3][3] == 0)
        return false;
    double columns[3][3];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            columns[c][r] = m[r][c] / m[3][3];
    auto column_dot = [&](int a, int b) {
        return columns[a][0] * columns[b][0] + columns[a][1] * columns[b][1] + columns[a][2] * columns[b][2];
    };
    double s2 = column_dot(0, 0);
    if (!(s2 > 0))
        return false;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            if (std::fabs(column_dot(a, b) - (a == b ? s2 : 0.0)) > 1e-9 * s2)
                return false;
    scale = std::sqrt(s2);
    return true;
}

bool move_point(const double m[4][4], Point& p)
{
    double in[4] = {p.x, p.y, p.z, 1.0}, out[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r] += m[r][c] * in[c];
    if (out[3] == 0.0)
        return false;
    p = {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
    return finite(p);
}

/* The linear part applied to a direction, divided by the scale (so unit stays unit). */
Point move_direction(const double m[4][4], Point d, double scale)
{
    Point out{m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z, m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
              m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z};
    return (1.0 / (scale * m[3][3])) * out;
}

} // namespace

bool valid_curve(const Curve& c)
{
    if (!finite(c.origin) || !finite(c.x_axis) || !finite(c.y_axis) || !finite(c.start) || !finite(c.end))
        return false;
    switch (c.kind) {
    case Curve::none:
        return true;
    case Curve::line:
        return length(c.x_axis) > 0;
    case Curve::ellipse:
        return c.major > 0 && c.minor > 0 && finite(c.major) && finite(c.minor) && length(c.x_axis) > 0 &&
               length(c.y_axis) > 0;
    case Curve::spline:
        for (const Point& p : c.poles)
            if (!finite(p))
                return false;
        return valid_knots(c.degree, c.poles.size(), c.knots) && valid_weights(c.weights, c.poles.size());
    }
    return false;
}

bool valid_surface(const Surface& s)
{
    for (const Point& p : {s.origin, s.x_axis, s.y_axis, s.z_axis})
        if (!finite(p))
            return false;
    for (double x : {s.radius, s.minor_radius, s.semi_angle, s.offset})
        if (!finite(x))
            return false;
    bool frame = length(s.x_axis) > 0 && length(s.y_axis) > 0 && length(s.z_axis) > 0;
    switch (s.kind) {
    case Surface::none:
    case Surface::unknown:
        return true;
    case Surface::plane:
        return frame;
    case Surface::cylinder:
    case Surface::sphere:
        return frame && s.radius > 0;
    case Surface::cone:
        return frame && s.radius >= 0 && std::fabs(s.semi_angle) < 0.5 * pi && s.semi_angle != 0;
    case Surface::torus:
        return frame && s.radius >= 0 && s.minor_radius > 0;
    case Surface::revolution:
    case Surface::extrusion:
        return frame && s.profile.kind != Curve::none && valid_curve(s.profile);
    case Surface::spline: {
        if (s.u_count < 1 || s.v_count < 1 || s.poles.size() != static_cast<size_t>(s.u_count) * s.v_count)
            return false;
        for (const Point& p : s.poles)
            if (!finite(p))
                return false;
        return valid_knots(s.u_degree, static_cast<size_t>(s.u_count), s.u_knots) &&
               valid_knots(s.v_degree, static_cast<size_t>(s.v_count), s.v_knots) &&
               valid_weights(s.weights, s.poles.size());
    }
    }
    return false;
}

Point curve_point(const Curve& c, double t)
{
    switch (c.kind) {
    case Curve::line:
        return c.origin + t * c.x_axis;
    case Curve::ellipse:
        return c.origin + (c.major * std::cos(t)) * c.x_axis + (c.minor * std::sin(t)) * c.y_axis;
    case Curve::spline: {
        // A closed spline's edge may run past the end of its range, round again.
        double low = c.knots[static_cast<size_t>(c.degree)], high = c.knots[c.poles.size()];
        if (t > high || t < low)
            t = low + std::fmod(std::fmod(t - low, high - low) + (high - low), high - low);
        // Only the degree + 1 poles of the knot span of t count.
        size_t p = static_cast<size_t>(c.degree), n = c.poles.size();
        double tc = std::min(std::max(t, c.knots[p]), c.knots[n]);
        size_t span = knot_span(c.degree, c.knots, n, tc);
        Homogeneous poles[max_degree + 1];
        for (size_t j = 0; j <= p; ++j) {
            size_t i = span - p + j;
            poles[j] = lift(c.poles[i], c.weights.empty() ? 1.0 : c.weights[i]);
        }
        return project(de_boor(c.degree, c.knots.data() + (span - p), poles, tc));
    }
    default:
        return c.origin;
    }
}

void curve_range(const Curve& c, double& low, double& high)
{
    if (c.kind == Curve::ellipse) {
        low = 0;
        high = 2 * pi;
    } else if (c.kind == Curve::spline) {
        low = c.knots[static_cast<size_t>(c.degree)];
        high = c.knots[c.poles.size()];
    } else if (c.start != c.end) {
        low = std::min(c.start, c.end);
        high = std::max(c.start, c.end);
    } else {
        low = -10;
        high = 10;
    }
}

Point surface_point(const Surface& s, double u, double v)
{
    Point at = base_point(s, u, v);
    if (s.offset != 0)
        at = at + s.offset * base_normal(s, u, v);
    return at;
}

Point surface_normal(const Surface& s, double u, double v) { return base_normal(s, u, v); }

double u_period(const Surface& s)
{
    switch (s.kind) {
    case Surface::cylinder:
    case Surface::cone:
    case Surface::sphere:
    case Surface::torus:
    case Surface::revolution:
        return 2 * pi;
    case Surface::extrusion:
        return s.profile.kind == Curve::ellipse ? 2 * pi : 0;
    case Surface::spline:
        return spline_closed(s, true) ? s.u_knots[static_cast<size_t>(s.u_count)] - s.u_knots[static_cast<size_t>(s.u_degree)]
                                      : 0;
    default:
        return 0;
    }
}

double v_period(const Surface& s)
{
    if (s.kind == Surface::torus || (s.kind == Surface::revolution && s.profile.kind == Curve::ellipse))
        return 2 * pi;
    if (s.kind == Surface::spline && spline_closed(s, false))
        return s.v_knots[static_cast<size_t>(s.v_count)] - s.v_knots[static_cast<size_t>(s.v_degree)];
    return 0;
}

Point2 surface_parameters(const Surface& s, Point p, const Point2* near)
{
    // The nearest point of an offset surface is the offset of the nearest point of
    // its basis, so the basis alone is searched.
    Point q = local(s, p);
    Point2 uv{0, 0};
    switch (s.kind) {
    case Surface::plane:
        uv = {q.x, q.y};
        break;
    case Surface::cylinder:
        uv = {std::atan2(q.y, q.x), q.z};
        break;
    case Surface::cone: {
        double rho = std::sqrt(q.x * q.x + q.y * q.y), t = std::tan(s.semi_angle);
        uv = {std::atan2(q.y, q.x), (q.z + t * (rho - s.radius)) / (1 + t * t)};
        break;
    }
    case Surface::sphere:
        uv = {std::atan2(q.y, q.x), std::atan2(q.z, std::sqrt(q.x * q.x + q.y * q.y))};
        break;
    case Surface::torus: {
        double rho = std::sqrt(q.x * q.x + q.y * q.y);
        uv = {std::atan2(q.y, q.x), std::atan2(q.z, rho - s.radius)};
        break;
    }
    case Surface::revolution: {
        double rho = std::sqrt(q.x * q.x + q.y * q.y);
        auto off = [&](double v) {
            Point c = local(s, curve_point(s.profile, v));
            double dr = std::sqrt(c.x * c.x + c.y * c.y) - rho, dz = c.z - q.z;
            return dr * dr + dz * dz;
        };
        double v;
        if (s.profile.kind == Curve::line) {
            // A line in a plane through the axis: p turned into that plane, projected.
            Point o = local(s, s.profile.origin);
            double turn = std::atan2(q.y, q.x) - std::atan2(o.y, o.x);
            double c = std::cos(-turn), n = std::sin(-turn);
            Point back = s.origin + (q.x * c - q.y * n) * s.x_axis + (q.x * n + q.y * c) * s.y_axis + q.z * s.z_axis;
            v = dot(back - s.profile.origin, s.profile.x_axis) / dot(s.profile.x_axis, s.profile.x_axis);
        } else {
            double low, high;
            curve_range(s.profile, low, high);
            v = sim::minimise(off, low, high, 512, 80);
        }
        Point c = local(s, curve_point(s.profile, v));
        uv = {std::atan2(q.y, q.x) - std::atan2(c.y, c.x), v};
        break;
    }
    case Surface::extrusion: {
        double zz = dot(s.z_axis, s.z_axis);
        auto off = [&](double u) {
            Point d = p - curve_point(s.profile, u);
            Point across = d - (dot(d, s.z_axis) / zz) * s.z_axis;
            return dot(across, across);
        };
        double u;
        if (s.profile.kind == Curve::line) {
            // A plane: p - origin = u x + v z by least squares.
            Point d = p - s.profile.origin, x = s.profile.x_axis;
            double a = dot(x, x), b = dot(x, s.z_axis), det = a * zz - b * b;
            u = det != 0 ? (zz * dot(d, x) - b * dot(d, s.z_axis)) / det : 0;
        } else {
            double low, high;
            curve_range(s.profile, low, high);
            u = sim::minimise(off, low, high, 512, 80);
        }
        uv = {u, dot(p - curve_point(s.profile, u), s.z_axis) / zz};
        break;
    }
    case Surface::spline:
        uv = spline_parameters(s, p, near);
        break;
    default:
        break;
    }
    if (near) {
        uv.u = nearest_copy(uv.u, near->u, u_period(s));
        uv.v = nearest_copy(uv.v, near->v, v_period(s));
    }
    return uv;
}

bool transform_curve(Curve& c, const double m[4][4])
{
    Curve moved = c;
    if (c.kind == Curve::spline) {
        for (Point& p : moved.poles)
            if (!move_point(m, p))
                return false;
    } else if (c.kind != Curve::none) {
        double scale = 1;
        if (!similarity(m, scale) || !move_point(m, moved.origin))
            return false;
        // Lines keep their parameter, so the axis scales with the line.
        moved.x_axis = move_direction(m, c.x_axis, c.kind == Curve::line ? 1.0 : scale);
        moved.y_axis = move_direction(m, c.y_axis, scale);
        moved.major *= scale;
        moved.minor *= scale;
    }
    c = std::move(moved);
    return true;
}

bool transform_surface(Surface& s, const double m[4][4])
{
    if (s.kind == Surface::none || s.kind == Surface::unknown)
        return true;
    Surface moved = s;
    double scale = 1;
    bool shape_kept = similarity(m, scale);
    if (s.kind == Surface::spline) {
        for (Point& p : moved.poles)
            if (!move_point(m, p))
                return false;
        if (s.offset != 0 && !shape_kept)
            return false;
        moved.offset *= scale;
        s = std::move(moved);
        return true;
    }
    if (!shape_kept || !move_point(m, moved.origin))
        return false;
    moved.x_axis = move_direction(m, s.x_axis, scale);
    moved.y_axis = move_direction(m, s.y_axis, scale);
    moved.z_axis = move_direction(m, s.z_axis, s.kind == Surface::extrusion ? 1.0 : scale);
    moved.radius *= scale;
    moved.minor_radius *= scale;
    moved.offset *= scale;
    if ((s.kind == Surface::revolution || s.kind == Surface::extrusion) && !transform_curve(moved.profile, m))
        return false;
    s = std::move(moved);
    return true;
}

} // namespace geometry
} // namespace bvk
