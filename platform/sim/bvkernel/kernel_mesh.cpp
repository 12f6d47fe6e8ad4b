/* The stand-in kernel's mesher (bvk::mesh_body): every edge sampled once to the chord
 * and angle tolerance, so faces that share an edge share its points; every face
 * triangulated in its surface's parameter plane (a plane's own frame, or the plane of
 * its outer loop for a face without a surface), the parameters of its boundary read
 * off each edge use's pcurve where it fits the edge, else found by inverting the
 * boundary's points on the surface, trimmed by all its loops: a loop that
 * goes round a periodic surface without closing is joined to the other such loop by a
 * cut, or to the surface's pole; the polygon with its holes is ear-clipped, then
 * triangles are split across their inner edges until they lie within the tolerance of
 * the surface. */
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include "kernel_geometry.h"
#include "kernel_store.h"
#include "sim/bvkernel_mesh.h"

namespace bvk {

using namespace store;
using namespace geometry;

namespace {

constexpr int max_refinement_passes = 40;
/* A pcurve's point this close to its own point, as a share of the chord, is taken as
 * it is. */
constexpr double pcurve_fit = 1e-3;

/* One key for the pair a, b either way round: a body's edges by their vertices, a
 * face's mesh edges by their nodes. */
std::uint64_t pair_key(int a, int b)
{
    if (a > b)
        std::swap(a, b);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

/* The largest step along a conic or a surface's curve of that radius that keeps within
 * the tolerance. */
double arc_step(double radius, const MeshTolerance& tolerance)
{
    double step = tolerance.angle;
    if (radius > tolerance.chord)
        step = std::min(step, 2 * std::acos(1 - tolerance.chord / radius));
    return std::max(step, 1e-3);
}

/* Keys that are tags, or pairs of them (pair_key), to ints of zero or more, by open
 * addressing in one array: the mesher fills three such maps for every body, and a map of
 * nodes allocates for each entry.  clear() keeps the array for the next body, unless a
 * large body made it large (clearing it would then cost every small body after). */
class SlotMap {
public:
    /* key's value, or -1. */
    int find(std::uint64_t key) const
    {
        if (cells_.empty())
            return -1;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            if (cells_[i].value < 0)
                return -1;
            if (cells_[i].key == key)
                return cells_[i].value;
        }
    }
    /* Adds key with value, unless key is there already: its first value stays. */
    void add(std::uint64_t key, int value)
    {
        if (2 * (used_ + 1) > cells_.size())
            grow();
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            if (cells_[i].value < 0) {
                cells_[i] = {key, value};
                ++used_;
                return;
            }
            if (cells_[i].key == key)
                return;
        }
    }
    void clear()
    {
        if (cells_.size() > kept_cells)
            std::vector<Cell>().swap(cells_);
        else
            std::fill(cells_.begin(), cells_.end(), Cell{});
        used_ = 0;
    }

private:
    struct Cell {
        std::uint64_t key = 0;
        int value = -1; /* -1: empty */
    };
    static constexpr size_t kept_cells = 1024;
    size_t mask() const { return cells_.size() - 1; }
    /* Fibonacci hashing: the high bits of the product mix both tags of a pair. */
    size_t home(std::uint64_t key) const
    {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }
    void grow()
    {
        std::vector<Cell> old(std::max<size_t>(16, 2 * cells_.size()));
        old.swap(cells_);
        used_ = 0;
        for (const Cell& cell : old)
            if (cell.value >= 0)
                add(cell.key, cell.value);
    }
    std::vector<Cell> cells_;
    size_t used_ = 0;
};

std::uint64_t tag_key(BM_ENTITY_t tag) { return static_cast<std::uint32_t>(tag); }

/* Empties a buffer kept for the next body or face, letting go of one a large body grew. */
template <class T> void empty(std::vector<T>& buffer)
{
    constexpr size_t kept_bytes = 16 * 1024;
    if (buffer.capacity() * sizeof(T) > kept_bytes)
        std::vector<T>().swap(buffer);
    else
        buffer.clear();
}

struct Node {
    Point2 uv;
    int position;
};

/* Where an edge's samples lie in Buffers::samples and Buffers::fractions. */
struct EdgeSamples {
    size_t first = 0, count = 0;
    BM_ENTITY_t from = 0; /* the edge's first vertex */
};

/* What meshing a body fills and empties again, kept from body to body and face to face
 * (emptied, not freed), so that the many small bodies of a model mesh without
 * allocating.  Each thread keeps its own, as the part writer keeps its buffer. */
struct Buffers {
    /* The body's: its vertices' positions, its edges' samples, its edges by their ends. */
    SlotMap vertex_position; /* vertex tag -> position */
    SlotMap edge_slot;       /* edge tag -> index into edges */
    std::vector<EdgeSamples> edges;
    std::vector<int> samples; /* each edge's positions from `from` to `to`, edge after edge */
    /* Where each sample lies along its edge's parameter, 0 at `from` to 1 at `to`: the
     * same fraction along a pcurve, which shares that parameter. */
    std::vector<double> fractions;
    /* pair_key of the vertices an edge joins (either way round) -> the edge's tag, the
     * first in the body's edge list where two join the same pair: what a search of that
     * list finds. */
    SlotMap edge_joining;
    std::vector<Point> inner; /* one edge's points between its ends, while sampled */
    std::vector<double> inner_at;
    /* The face's (see FaceMesher). */
    std::vector<Node> nodes;
    std::vector<Point> node_normals;
    std::vector<bool> node_normal_known;
    std::vector<std::array<int, 2>> ends;
    std::vector<int> positions, outer, ring;
    std::vector<std::array<int, 3>> triangles;
    /* The surface of a face without one, found by FaceMesher::plane_of_loop, which alone
     * writes it and always the same members: the others keep Surface{}'s values. */
    Surface loop_plane;
    const Surface& unset_loop_plane()
    {
        loop_plane.kind = Surface::none;
        return loop_plane;
    }

    void empty_body()
    {
        vertex_position.clear();
        edge_slot.clear();
        edge_joining.clear();
        empty(edges);
        empty(samples);
        empty(fractions);
        empty(inner);
        empty(inner_at);
    }
};

struct Mesher {
    const MeshTolerance& tolerance;
    BodyMesh& mesh;
    Buffers& buffers;
    bool normals; /* corner normals wanted */

    /* The body whose edges Buffers::edge_joining holds. */
    BM_ENTITY_t indexed_body = 0;

    /* The first edge of owner between vertices a and b, 0 for none. */
    BM_ENTITY_t first_edge_between(BM_ENTITY_t owner_tag, const Body& owner, BM_ENTITY_t a, BM_ENTITY_t b)
    {
        SlotMap& joining = buffers.edge_joining;
        if (indexed_body != owner_tag) {
            joining.clear();
            for (BM_ENTITY_t tag : owner.edges) {
                const Edge& e = *find_as<Edge>(tag);
                joining.add(pair_key(e.from, e.to), tag);
            }
            indexed_body = owner_tag;
        }
        int found = joining.find(pair_key(a, b));
        return found < 0 ? 0 : found;
    }

    int vertex(BM_ENTITY_t tag)
    {
        int found = buffers.vertex_position.find(tag_key(tag));
        if (found >= 0)
            return found;
        const Vertex* v = find_as<Vertex>(tag);
        int index = add_position(v ? v->at : Point{0, 0, 0});
        buffers.vertex_position.add(tag_key(tag), index);
        return index;
    }

    int add_position(Point p)
    {
        mesh.positions.push_back(p);
        return static_cast<int>(mesh.positions.size()) - 1;
    }

    /* Points along the curve between parameters a and b (not a, b included), halving
     * while the middle strays from the chord or the chord turns too far. */
    void refine_curve(const Curve& c, double a, double b, Point pa, Point pb, int depth, std::vector<Point>& out,
                      std::vector<double>& at)
    {
        double m = 0.5 * (a + b);
        Point pm = curve_point(c, m);
        Point chord = pb - pa;
        double off = length(pm - (pa + 0.5 * chord));
        Point first = pm - pa, second = pb - pm;
        double turn = 0;
        if (length(first) > 0 && length(second) > 0)
            turn = std::acos(std::max(-1.0, std::min(1.0, dot(first, second) / (length(first) * length(second)))));
        if (depth < 16 && (off > tolerance.chord || 2 * turn > tolerance.angle)) {
            refine_curve(c, a, m, pa, pm, depth + 1, out, at);
            refine_curve(c, m, b, pm, pb, depth + 1, out, at);
        } else {
            out.push_back(pb);
            at.push_back(b);
        }
    }

    /* The edge's samples, sampled the first time it is asked for. */
    EdgeSamples edge(BM_ENTITY_t tag)
    {
        int slot = buffers.edge_slot.find(tag_key(tag));
        if (slot >= 0)
            return buffers.edges[static_cast<size_t>(slot)];
        const Edge& e = *find_as<Edge>(tag);
        const Curve& curve = e.curve.get();
        std::vector<int>& samples = buffers.samples;
        std::vector<double>& fractions = buffers.fractions;
        std::vector<Point>& inner = buffers.inner;
        inner.clear();
        EdgeSamples made{samples.size(), 0, e.from};
        samples.push_back(vertex(e.from));
        fractions.push_back(0.0);
        if (curve.kind == Curve::ellipse) {
            int n = std::max(1, static_cast<int>(std::ceil(std::fabs(curve.end - curve.start) /
                                                           arc_step(std::max(curve.major, curve.minor), tolerance))));
            for (int i = 1; i < n; ++i) {
                inner.push_back(curve_point(curve, curve.start + (curve.end - curve.start) * i / n));
                fractions.push_back(static_cast<double>(i) / n);
            }
        } else if (curve.kind == Curve::spline) {
            // Start from the knot spans the edge crosses, four pieces each.
            double a = curve.start, b = curve.end;
            int pieces = 4 * std::max<int>(1, static_cast<int>(curve.poles.size()) - curve.degree);
            Point previous = curve_point(curve, a);
            std::vector<double>& at = buffers.inner_at;
            at.clear();
            for (int i = 1; i <= pieces; ++i) {
                double t0 = a + (b - a) * (i - 1) / pieces, t1 = a + (b - a) * i / pieces;
                Point next = curve_point(curve, t1);
                refine_curve(curve, t0, t1, previous, next, 0, inner, at);
                previous = next;
            }
            if (!inner.empty()) {
                inner.pop_back(); /* the end vertex */
                at.pop_back();
            }
            for (double t : at)
                fractions.push_back(b != a ? (t - a) / (b - a) : 0.0);
        } else if (e.polyline.get().size() > 2) {
            // No parameter: the fraction of the polyline's length.
            const std::vector<Point>& polyline = e.polyline.get();
            inner.assign(polyline.begin() + 1, polyline.end() - 1);
            double total = 0;
            std::vector<double>& along = buffers.inner_at;
            along.assign(1, 0.0);
            for (size_t i = 1; i < polyline.size(); ++i)
                along.push_back(total += length(polyline[i] - polyline[i - 1]));
            for (size_t i = 1; i + 1 < along.size(); ++i)
                fractions.push_back(total > 0 ? along[i] / total : 0.0);
        }
        for (const Point& p : inner)
            samples.push_back(add_position(p));
        samples.push_back(vertex(e.to));
        fractions.push_back(1.0);
        made.count = samples.size() - made.first;
        buffers.edge_slot.add(tag_key(tag), static_cast<int>(buffers.edges.size()));
        buffers.edges.push_back(made);
        return made;
    }

    /* An edge's samples into run, in the direction of use. */
    void run_of(EdgeSamples s, bool forward, std::vector<int>& run) const
    {
        auto first = buffers.samples.cbegin() + static_cast<long>(s.first);
        auto last = first + static_cast<long>(s.count);
        if (forward)
            run.assign(first, last);
        else
            run.assign(std::make_reverse_iterator(last), std::make_reverse_iterator(first));
    }
};

/* ---- planar polygons ------------------------------------------------------------- */

double cross2(Point2 o, Point2 a, Point2 b) { return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u); }

double signed_area(const std::vector<Node>& nodes, const std::vector<int>& loop)
{
    double area = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        Point2 a = nodes[static_cast<size_t>(loop[i])].uv, b = nodes[static_cast<size_t>(loop[(i + 1) % loop.size()])].uv;
        area += a.u * b.v - b.u * a.v;
    }
    return 0.5 * area;
}

bool segments_cross(Point2 a, Point2 b, Point2 c, Point2 d)
{
    double d1 = cross2(a, b, c), d2 = cross2(a, b, d), d3 = cross2(c, d, a), d4 = cross2(c, d, b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

/* Joins each hole to the outer loop by a bridge to a vertex it can see, rightmost
 * holes first, giving in ring one loop that runs round the outside and into every hole. */
void bridge_holes(const std::vector<Node>& nodes, const std::vector<int>& outer_loop,
                  std::vector<std::vector<int>> holes, std::vector<int>& ring)
{
    ring.assign(outer_loop.begin(), outer_loop.end());
    if (holes.empty())
        return;
    std::vector<int>& outer = ring;
    auto rightmost = [&](const std::vector<int>& loop) {
        size_t best = 0;
        for (size_t i = 1; i < loop.size(); ++i)
            if (nodes[static_cast<size_t>(loop[i])].uv.u > nodes[static_cast<size_t>(loop[best])].uv.u)
                best = i;
        return best;
    };
    std::sort(holes.begin(), holes.end(), [&](const std::vector<int>& a, const std::vector<int>& b) {
        return nodes[static_cast<size_t>(a[rightmost(a)])].uv.u > nodes[static_cast<size_t>(b[rightmost(b)])].uv.u;
    });
    for (size_t h = 0; h < holes.size(); ++h) {
        const std::vector<int>& hole = holes[h];
        size_t m = rightmost(hole);
        Point2 pm = nodes[static_cast<size_t>(hole[m])].uv;
        auto blocked = [&](Point2 a, Point2 b) {
            auto crosses_loop = [&](const std::vector<int>& loop) {
                for (size_t i = 0; i < loop.size(); ++i)
                    if (segments_cross(a, b, nodes[static_cast<size_t>(loop[i])].uv,
                                       nodes[static_cast<size_t>(loop[(i + 1) % loop.size()])].uv))
                        return true;
                return false;
            };
            if (crosses_loop(outer))
                return true;
            for (size_t k = h; k < holes.size(); ++k)
                if (crosses_loop(holes[k]))
                    return true;
            return false;
        };
        size_t best = outer.size();
        double best_distance = 0;
        for (size_t i = 0; i < outer.size(); ++i) {
            Point2 p = nodes[static_cast<size_t>(outer[i])].uv;
            double d = (p.u - pm.u) * (p.u - pm.u) + (p.v - pm.v) * (p.v - pm.v);
            if (best < outer.size() && d >= best_distance)
                continue;
            if (blocked(pm, p))
                continue;
            best = i;
            best_distance = d;
        }
        if (best == outer.size())
            best = 0; /* nothing visible: the nearest join will do */
        std::vector<int> merged(outer.begin(), outer.begin() + static_cast<long>(best) + 1);
        for (size_t k = 0; k <= hole.size(); ++k)
            merged.push_back(hole[(m + k) % hole.size()]);
        merged.insert(merged.end(), outer.begin() + static_cast<long>(best), outer.end());
        outer = std::move(merged);
    }
}

bool inside_triangle(Point2 p, Point2 a, Point2 b, Point2 c)
{
    return cross2(a, b, p) >= 0 && cross2(b, c, p) >= 0 && cross2(c, a, p) >= 0;
}

/* Ear clipping of an anticlockwise loop, which it uses up; false when it could not be
 * finished. */
bool clip_ears(const std::vector<Node>& nodes, std::vector<int>& ring, std::vector<std::array<int, 3>>& out)
{
    auto uv = [&](int i) { return nodes[static_cast<size_t>(i)].uv; };
    size_t guard = 0;
    while (ring.size() > 3) {
        size_t n = ring.size();
        bool clipped = false;
        for (size_t k = 0; k < n && !clipped; ++k) {
            size_t i = (guard + k) % n;
            int a = ring[(i + n - 1) % n], b = ring[i], c = ring[(i + 1) % n];
            if (cross2(uv(a), uv(b), uv(c)) <= 0)
                continue;
            bool ear = true;
            for (int p : ring) {
                if (p == a || p == b || p == c)
                    continue;
                Point2 q = uv(p);
                if ((q.u == uv(a).u && q.v == uv(a).v) || (q.u == uv(b).u && q.v == uv(b).v) ||
                    (q.u == uv(c).u && q.v == uv(c).v))
                    continue;
                if (inside_triangle(q, uv(a), uv(b), uv(c))) {
                    ear = false;
                    break;
                }
            }
            if (!ear)
                continue;
            out.push_back({a, b, c});
            ring.erase(ring.begin() + static_cast<long>(i));
            guard = i;
            clipped = true;
        }
        if (!clipped) {
            // Only flat corners are left (points along one line in the plane): drop the
            // flattest convex-or-straight one as a thin triangle, or give up.
            size_t best = n;
            double best_cross = -1e300;
            for (size_t i = 0; i < n; ++i) {
                double c = cross2(uv(ring[(i + n - 1) % n]), uv(ring[i]), uv(ring[(i + 1) % n]));
                if (c > best_cross) {
                    best_cross = c;
                    best = i;
                }
            }
            double scale = 0;
            for (int p : ring)
                scale = std::max(scale, std::fabs(uv(p).u) + std::fabs(uv(p).v));
            if (best == n || best_cross < -1e-12 * scale * scale)
                return false;
            ring.erase(ring.begin() + static_cast<long>(best));
        }
    }
    if (ring.size() == 3 && cross2(uv(ring[0]), uv(ring[1]), uv(ring[2])) > 0)
        out.push_back({ring[0], ring[1], ring[2]});
    return true;
}

/* ---- one face -------------------------------------------------------------------- */

struct FaceMesher {
    /* transposed: see below. */
    FaceMesher(Mesher& body, const Face& face, const Surface& face_surface, bool transposed)
        : body(body), face(face), owner(find_as<Body>(face.body)),
          surface(face_surface.kind == Surface::none ? body.buffers.unset_loop_plane() : face_surface),
          nodes(body.buffers.nodes), transposed(transposed),
          node_normals(body.buffers.node_normals), node_normal_known(body.buffers.node_normal_known)
    {
        empty(nodes);
        empty(node_normals);
        empty(node_normal_known);
    }

    Mesher& body;
    const Face& face;
    const Body* owner; /* the face's body */
    /* The face's surface, or for a face without one Buffers::loop_plane, which
     * plane_of_loop() finds. */
    const Surface& surface;
    double flip = 1; /* -1: u is mirrored so that anticlockwise in (flip u, v) is outward */
    std::vector<Node>& nodes; /* the body's buffer, emptied for this face */
    std::string note;
    int pcurve_uses = 0, pcurve_rejected = 0;

    Point2 plane_uv(Point2 uv) const { return {flip * uv.u, uv.v}; }

    /* u and v exchanged: a face whose loops go round its surface in v alone (a band of
     * a torus cut across its tube) is meshed with v as its first parameter, so that the
     * cuts and caps below, which work round u, serve it too.  Every use of the surface
     * in this mesher goes through these, which shadow the geometry's own. */
    bool transposed;
    bool wants_transposed = false;
    Point2 swapped(Point2 p) const { return transposed ? Point2{p.v, p.u} : p; }
    Point surface_point(const Surface& s, double u, double v) const
    {
        return transposed ? geometry::surface_point(s, v, u) : geometry::surface_point(s, u, v);
    }
    Point surface_normal(const Surface& s, double u, double v) const
    {
        return transposed ? geometry::surface_normal(s, v, u) : geometry::surface_normal(s, u, v);
    }
    Point2 surface_parameters(const Surface& s, Point p, const Point2* near) const
    {
        Point2 own_near = near ? swapped(*near) : Point2{0, 0};
        return swapped(geometry::surface_parameters(s, p, near ? &own_near : nullptr));
    }
    double u_period(const Surface& s) const { return transposed ? geometry::v_period(s) : geometry::u_period(s); }
    double v_period(const Surface& s) const { return transposed ? geometry::u_period(s) : geometry::v_period(s); }

    /* A face without a surface lies in the plane of its outer loop (Newell's normal). */
    bool plane_of_loop(const std::vector<int>& loop)
    {
        Point normal{0, 0, 0};
        const std::vector<Point>& at = body.mesh.positions;
        for (size_t i = 0; i < loop.size(); ++i) {
            Point a = at[static_cast<size_t>(loop[i])], b = at[static_cast<size_t>(loop[(i + 1) % loop.size()])];
            normal = normal + Point{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
        }
        if (length(normal) == 0)
            return false;
        Point z = unit(normal);
        Point x = std::fabs(z.x) < 0.9 ? Point{1, 0, 0} : Point{0, 1, 0};
        x = unit(x - dot(x, z) * z);
        Surface& plane = body.buffers.loop_plane; /* what surface stands for */
        plane.kind = Surface::plane;
        plane.origin = at[static_cast<size_t>(loop[0])];
        plane.x_axis = x;
        plane.y_axis = cross(z, x);
        plane.z_axis = z;
        return true;
    }

    bool is_pole(Point2 uv) const
    {
        double span = 1e-6;
        Point a = surface_point(surface, uv.u - span, uv.v), b = surface_point(surface, uv.u + span, uv.v);
        double size = length(surface_point(surface, uv.u, uv.v) - surface.origin) + 1e-9;
        return length(a - b) < 1e-9 * size;
    }

    /* The edge use each run of loop_runs() follows, in the same order (null: a run
     * between two vertices with no use). */
    std::vector<std::vector<const Coedge*>> run_coedges;

    /* The loops of the face as runs of positions, one run per edge use. */
    std::vector<std::vector<std::vector<int>>> loop_runs()
    {
        std::vector<const std::vector<BM_ENTITY_t>*> vertex_loops{&face.loop};
        for (const auto& hole : face.holes)
            vertex_loops.push_back(&hole);
        std::vector<std::vector<std::vector<int>>> loops;
        for (size_t l = 0; l < vertex_loops.size(); ++l) {
            std::vector<std::vector<int>> runs;
            std::vector<const Coedge*> coedges;
            bool by_edges = l < face.loop_edges.size() && !face.loop_edges[l].empty();
            if (by_edges)
                for (const Coedge& coedge : face.loop_edges[l])
                    if (!find_as<Edge>(coedge.edge))
                        by_edges = false;
            if (by_edges) {
                for (const Coedge& coedge : face.loop_edges[l]) {
                    std::vector<int> run;
                    body.run_of(body.edge(coedge.edge), coedge.forward, run);
                    runs.push_back(std::move(run));
                    coedges.push_back(&coedge);
                }
            } else {
                const std::vector<BM_ENTITY_t>& loop = *vertex_loops[l];
                if (loop.size() < 2)
                    continue; /* a vertex loop: a pole, met by the surface's own */
                for (size_t i = 0; i < loop.size(); ++i) {
                    std::vector<int> run;
                    between(loop[i], loop[(i + 1) % loop.size()], run);
                    runs.push_back(std::move(run));
                }
                coedges.assign(runs.size(), nullptr);
            }
            loops.push_back(std::move(runs));
            run_coedges.push_back(std::move(coedges));
        }
        return loops;
    }

    /* The body's edge between two vertices of a loop given by vertices, or 0: the loop
     * then runs straight from one to the other. */
    BM_ENTITY_t edge_between(BM_ENTITY_t a, BM_ENTITY_t b)
    {
        return owner ? body.first_edge_between(face.body, *owner, a, b) : 0;
    }

    /* The points of the body's edge between two vertices, or the straight segment, into run. */
    void between(BM_ENTITY_t a, BM_ENTITY_t b, std::vector<int>& run)
    {
        if (BM_ENTITY_t tag = edge_between(a, b)) {
            EdgeSamples samples = body.edge(tag);
            body.run_of(samples, samples.from == a, run);
            return;
        }
        run.clear();
        run.push_back(body.vertex(a));
        run.push_back(body.vertex(b));
    }

    /* The parameters of a run's points read off its edge use's pcurve, at the fraction
     * of the edge's parameter each point lies at; empty when the use has no pcurve or
     * one point of it lies further than the chord from its own point on the surface
     * (a pcurve that is wrong, or too coarse to follow). */
    std::vector<Point2> pcurve_parameters(const std::vector<int>& run, const Coedge* coedge)
    {
        if (!coedge || coedge->pcurve.size() < 2)
            return {};
        const std::vector<Point2>& curve = coedge->pcurve;
        int slot = body.buffers.edge_slot.find(tag_key(coedge->edge));
        if (slot < 0 || body.buffers.edges[static_cast<size_t>(slot)].count != run.size()) {
            ++pcurve_rejected;
            return {};
        }
        const double* fractions = body.buffers.fractions.data() + body.buffers.edges[static_cast<size_t>(slot)].first;
        std::vector<Point2> uv;
        size_t n = run.size();
        for (size_t i = 0; i < n; ++i) {
            double along = coedge->forward ? fractions[i] : 1.0 - fractions[n - 1 - i];
            double s = std::min(std::max(along, 0.0), 1.0) * static_cast<double>(curve.size() - 1);
            size_t k = std::min(static_cast<size_t>(s), curve.size() - 2);
            double w = s - static_cast<double>(k);
            Point2 p = swapped(
                {curve[k].u + w * (curve[k + 1].u - curve[k].u), curve[k].v + w * (curve[k + 1].v - curve[k].v)});
            Point at = body.mesh.positions[static_cast<size_t>(run[i])];
            double off = length(surface_point(surface, p.u, p.v) - at);
            if (!(off <= body.tolerance.chord)) {
                ++pcurve_rejected;
                return {};
            }
            // Within the chord but not on the point (a curved pcurve between its
            // samples): the nearest surface point to it, the copy the pcurve picks.
            if (off > pcurve_fit * body.tolerance.chord) {
                Point2 q = surface_parameters(surface, at, &p);
                if (length(surface_point(surface, q.u, q.v) - at) < off)
                    p = q;
            }
            uv.push_back(p);
        }
        ++pcurve_uses;
        return uv;
    }

    /* Parameters of each run's points: from the use's pcurve where it has one that
     * fits, else by inverting the points on the surface; continuous along the run,
     * each run shifted by whole periods to start where the one before ended; an
     * inverted pole point takes the parameter of its neighbour along the run. */
    std::vector<std::vector<Point2>> unwrap(const std::vector<std::vector<int>>& runs,
                                            const std::vector<const Coedge*>& coedges)
    {
        std::vector<std::vector<Point2>> uvs;
        double pu = u_period(surface), pv = v_period(surface);
        const Point2* last = nullptr;
        for (size_t r = 0; r < runs.size(); ++r) {
            const std::vector<int>& run = runs[r];
            std::vector<Point2> uv = pcurve_parameters(run, r < coedges.size() ? coedges[r] : nullptr);
            bool from_pcurve = !uv.empty();
            std::vector<bool> pole;
            for (size_t i = 0; i < run.size(); ++i) {
                if (!from_pcurve) {
                    const Point2* near = !uv.empty() ? &uv.back() : last;
                    uv.push_back(surface_parameters(surface, body.mesh.positions[static_cast<size_t>(run[i])], near));
                }
                pole.push_back(surface.kind != Surface::plane && is_pole(uv[i]));
            }
            // Inverted poles take their neighbour's u (the next one for a first point);
            // a pcurve says where along the pole it runs.
            for (size_t i = 0; i < uv.size() && !from_pcurve; ++i)
                if (pole[i]) {
                    size_t j = i;
                    while (j < uv.size() && pole[j])
                        ++j;
                    if (j < uv.size())
                        uv[i].u = uv[j].u;
                    else if (i > 0)
                        uv[i].u = uv[i - 1].u;
                }
            for (size_t i = 1; i < uv.size(); ++i) {
                if (pu > 0)
                    uv[i].u = uv[i - 1].u + std::remainder(uv[i].u - uv[i - 1].u, pu);
                if (pv > 0)
                    uv[i].v = uv[i - 1].v + std::remainder(uv[i].v - uv[i - 1].v, pv);
            }
            if (last && !uv.empty()) {
                double du = pu > 0 ? pu * std::round((last->u - uv[0].u) / pu) : 0;
                double dv = pv > 0 ? pv * std::round((last->v - uv[0].v) / pv) : 0;
                if (pole[0])
                    du = 0; /* a pole joins at any u */
                for (Point2& p : uv) {
                    p.u += du;
                    p.v += dv;
                }
            }
            uvs.push_back(std::move(uv));
            last = &uvs.back().back();
        }
        return uvs;
    }

    int node(Point2 uv, int position)
    {
        nodes.push_back({plane_uv(uv), position});
        return static_cast<int>(nodes.size()) - 1;
    }

    /* One loop's nodes: the runs joined (a run's last point is the next one's first,
     * unless they meet at a pole with different parameters). */
    std::vector<int> loop_nodes(const std::vector<std::vector<int>>& runs, const std::vector<std::vector<Point2>>& uvs,
                                bool winding)
    {
        std::vector<int> loop;
        for (size_t r = 0; r < runs.size(); ++r) {
            const std::vector<int>& run = runs[r];
            for (size_t i = 0; i + 1 < run.size(); ++i)
                loop.push_back(node(uvs[r][i], run[i]));
            const std::vector<Point2>& next = uvs[(r + 1) % runs.size()];
            Point2 end = uvs[r].back();
            if (!next.empty() && (std::fabs(end.u - next.front().u) > 1e-9 || std::fabs(end.v - next.front().v) > 1e-9) &&
                (r + 1 < runs.size() || !winding))
                loop.push_back(node(end, run.back()));
        }
        return loop;
    }

    /* Nodes along the straight parameter line from a to b (neither included), as many
     * as the surface's bend asks for; a pole line gives every node the pole's position. */
    std::vector<int> line_nodes(Point2 a, Point2 b, int pole_position)
    {
        std::vector<int> out;
        int n = 1;
        for (; n < 512; n *= 2) {
            bool fine = true;
            for (int i = 0; i < n && fine; ++i) {
                double t0 = double(i) / n, t1 = double(i + 1) / n, tm = 0.5 * (t0 + t1);
                auto at = [&](double t) { return surface_point(surface, a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t); };
                Point m = at(tm), c = 0.5 * (at(t0) + at(t1));
                fine = length(m - c) <= body.tolerance.chord;
            }
            if (fine)
                break;
        }
        if (pole_position >= 0)
            n = std::max(n, 8);
        for (int i = 1; i < n; ++i) {
            Point2 p{a.u + (b.u - a.u) * i / n, a.v + (b.v - a.v) * i / n};
            int position = pole_position >= 0 ? pole_position : body.add_position(surface_point(surface, p.u, p.v));
            out.push_back(node(p, position));
        }
        return out;
    }

    /* The v of the pole on the side of increasing (up) or decreasing v, if there is one. */
    bool pole_v(bool up, double& v) const
    {
        if (transposed)
            return false; /* only a torus is turned, and it has none */
        switch (surface.kind) {
        case Surface::sphere:
            v = up ? 0.5 * pi : -0.5 * pi;
            return true;
        case Surface::cone: {
            double apex = -surface.radius / std::tan(surface.semi_angle);
            v = apex;
            return surface.radius == 0 || (up == (apex > 0));
        }
        case Surface::revolution: {
            double low, high;
            curve_range(surface.profile, low, high);
            v = up ? high : low;
            return is_pole({0, v});
        }
        case Surface::spline: {
            // A row of poles drawn together into one point (a dome's top).
            double u = 0.5 * (surface.u_knots[static_cast<size_t>(surface.u_degree)] +
                              surface.u_knots[static_cast<size_t>(surface.u_count)]);
            v = surface.v_knots[static_cast<size_t>(up ? surface.v_count : surface.v_degree)];
            return is_pole({u, v});
        }
        default:
            return false;
        }
    }

    /* A plane bounded by one loop of straight edges without pcurves, or a face without
     * a surface bounded so (every face of a box, most of a prism's): its parameters are
     * its points projected on the plane, so the loop is laid out at once, without the
     * runs, pcurves, periods and seams build() goes through for any face.  The nodes and
     * the outer loop are the ones build() gives such a face, in the same order with the
     * same parameters bit for bit (the meshes saved in part files and compared by the
     * tests stay as they were).  False, with nothing made, for any other face, or one
     * whose loop build() has to judge. */
    bool build_straight_plane(std::vector<int>& outer)
    {
        if ((surface.kind != Surface::plane && surface.kind != Surface::none) || !face.holes.empty())
            return false;
        // Each use's ends in the direction of use, the same runs loop_runs() would make,
        // sampled in the same order: if build() is needed after all, it finds these
        // edges sampled and makes the same positions.
        // An edge's two samples are read in place, not copied into a run first.
        std::vector<std::array<int, 2>>& ends = body.buffers.ends;
        empty(ends);
        auto add_use = [&](EdgeSamples samples, bool forward) {
            if (samples.count != 2)
                return false;
            int from = body.buffers.samples[samples.first], to = body.buffers.samples[samples.first + 1];
            ends.push_back(forward ? std::array<int, 2>{from, to} : std::array<int, 2>{to, from});
            return true;
        };
        bool by_edges = !face.loop_edges.empty() && !face.loop_edges[0].empty();
        if (by_edges)
            for (const Coedge& coedge : face.loop_edges[0])
                if (!find_as<Edge>(coedge.edge))
                    by_edges = false;
        if (by_edges) {
            for (const Coedge& coedge : face.loop_edges[0])
                if (coedge.pcurve.size() >= 2)
                    return false;
            for (const Coedge& coedge : face.loop_edges[0])
                if (!add_use(body.edge(coedge.edge), coedge.forward))
                    return false;
        } else {
            const std::vector<BM_ENTITY_t>& loop = face.loop;
            if (loop.size() < 2)
                return false;
            // As between(), with the edge's two samples read in place.
            for (size_t i = 0; i < loop.size(); ++i) {
                BM_ENTITY_t a = loop[i], b = loop[(i + 1) % loop.size()];
                if (BM_ENTITY_t tag = edge_between(a, b)) {
                    EdgeSamples samples = body.edge(tag);
                    if (!add_use(samples, samples.from == a))
                        return false;
                } else {
                    ends.push_back({body.vertex(a), body.vertex(b)}); /* a's position made first */
                }
            }
        }
        if (surface.kind == Surface::none) {
            std::vector<int>& positions = body.buffers.positions;
            empty(positions);
            for (const std::array<int, 2>& use : ends)
                positions.push_back(use[0]);
            if (!plane_of_loop(positions))
                return false;
        }
        flip = surface.same_sense ? 1.0 : -1.0;
        // build()'s unwrapping shifts every use after the first by whole periods: none on
        // a plane, but adding that nothing turns a -0 into a +0, so it is added here too.
        auto projected = [&](size_t use, int position) {
            Point2 uv = surface_parameters(surface, body.mesh.positions[static_cast<size_t>(position)], nullptr);
            if (use > 0) {
                uv.u += 0.0;
                uv.v += 0.0;
            }
            return uv;
        };
        // As loop_nodes(): a use's first point, and its last where the next use does not
        // start there.  A use that ends where the next starts (at the same position, so
        // at the same parameters but for the sign of a zero) adds no node, and each
        // use's start is projected once.
        Point2 first = projected(0, ends[0][0]), start = first;
        for (size_t r = 0; r < ends.size(); ++r) {
            size_t next_use = (r + 1) % ends.size();
            Point2 next = next_use == 0 ? first : projected(next_use, ends[next_use][0]);
            outer.push_back(node(start, ends[r][0]));
            if (ends[r][1] != ends[next_use][0]) {
                Point2 end = projected(r, ends[r][1]);
                if (std::fabs(end.u - next.u) > 1e-9 || std::fabs(end.v - next.v) > 1e-9)
                    outer.push_back(node(end, ends[r][1]));
            }
            start = next;
        }
        if (outer.size() < 3) {
            nodes.clear();
            outer.clear();
            return false;
        }
        if (signed_area(nodes, outer) < 0)
            std::reverse(outer.begin(), outer.end());
        return true;
    }

    bool build(std::vector<int>& outer, std::vector<std::vector<int>>& holes)
    {
        std::vector<std::vector<std::vector<int>>> loops = loop_runs();
        if (loops.empty()) {
            note = "the face has no loop";
            return false;
        }
        if (surface.kind == Surface::none) {
            std::vector<int> positions;
            for (const auto& run : loops[0])
                positions.insert(positions.end(), run.begin(), run.end() - 1);
            if (!plane_of_loop(positions)) {
                note = "the face's outer loop encloses no area";
                return false;
            }
        }
        // Exchanging u and v turns the parameter plane over.
        flip = surface.same_sense != transposed ? 1.0 : -1.0;
        double pu = u_period(surface);
        std::vector<std::vector<int>> closed, winding;
        std::vector<double> winding_turn, winding_v;
        for (size_t l = 0; l < loops.size(); ++l) {
            const std::vector<std::vector<int>>& runs = loops[l];
            std::vector<std::vector<Point2>> uvs = unwrap(runs, run_coedges[l]);
            bool seamed = fix_seams(runs, uvs);
            double turn = uvs.back().back().u - uvs.front().front().u;
            bool winds = pu > 0 && std::fabs(turn) > 0.5 * pu;
            // A loop down one side of a seam and up the other that starts at a pole (a
            // sphere's face bounded by its seam alone) closes along the pole.
            if (winds && seamed && surface.kind != Surface::plane && is_pole(uvs.front().front()))
                winds = false;
            // A loop that passes through a pole may cross it at any u: when it seems to
            // go round, the runs after the pole are the other copy, and it closes.
            for (size_t r = 1; winds && r < uvs.size(); ++r)
                if (surface.kind != Surface::plane && is_pole(uvs[r].front())) {
                    for (size_t k = r; k < uvs.size(); ++k)
                        for (Point2& p : uvs[k])
                            p.u -= turn;
                    winds = false;
                }
            double pv = v_period(surface);
            if (pv > 0 && std::fabs(uvs.back().back().v - uvs.front().front().v) > 0.5 * pv)
                wants_transposed = !transposed;
            std::vector<int> loop = loop_nodes(runs, uvs, winds);
            if (winds) {
                winding.push_back(loop);
                winding_turn.push_back(flip * turn);
                double v = 0;
                for (int n : loop)
                    v += nodes[static_cast<size_t>(n)].uv.v;
                winding_v.push_back(v / static_cast<double>(loop.size()));
            } else if (loop.size() >= 3) {
                closed.push_back(loop);
            }
        }
        if (wants_transposed && winding.empty())
            return false; /* round in v alone: mesh_body tries again with u and v exchanged */
        wants_transposed = false;
        std::vector<std::vector<int>> polygons = closed;
        if (winding.size() == 2) {
            // A band round the surface: cut it open from the first point of the lower
            // loop to the point of the upper loop nearest it in u, both sides.
            size_t low = winding_v[0] <= winding_v[1] ? 0 : 1, high = 1 - low;
            std::vector<int> a = winding[low], b = winding[high];
            if (winding_turn[low] < 0)
                std::reverse(a.begin() + 1, a.end()); /* lower loop rightwards */
            if (winding_turn[high] > 0)
                std::reverse(b.begin() + 1, b.end()); /* upper loop leftwards */
            double period = flip * pu;
            double period_abs = std::fabs(period);
            Point2 a0 = nodes[static_cast<size_t>(a[0])].uv;
            size_t best = 0;
            double best_gap = 1e300;
            for (size_t i = 0; i < b.size(); ++i) {
                double gap = std::fabs(std::remainder(nodes[static_cast<size_t>(b[i])].uv.u - a0.u, period_abs));
                if (gap < best_gap) {
                    best_gap = gap;
                    best = i;
                }
            }
            std::rotate(b.begin(), b.begin() + static_cast<long>(best), b.end());
            // Lay the loops out in the cut-open plane: a from a0.u to a0.u + P, b from
            // its start near a0.u + P back to near a0.u.
            std::vector<int> polygon = lay_out(a, a0.u, true, period_abs);
            Point2 b0 = nodes[static_cast<size_t>(b[0])].uv;
            double b_start = a0.u + period_abs + std::remainder(b0.u - a0.u, period_abs);
            std::vector<int> upper = lay_out(b, b_start, false, period_abs);
            Point2 a_end = nodes[static_cast<size_t>(polygon.back())].uv;
            Point2 b_first = nodes[static_cast<size_t>(upper.front())].uv;
            std::vector<int> up_cut = line_nodes(plane_uv_inverse(a_end), plane_uv_inverse(b_first), -1);
            polygon.insert(polygon.end(), up_cut.begin(), up_cut.end());
            polygon.insert(polygon.end(), upper.begin(), upper.end());
            // The cut again on the other side: the same positions, a period to the left.
            for (auto it = up_cut.rbegin(); it != up_cut.rend(); ++it) {
                Point2 p = nodes[static_cast<size_t>(*it)].uv;
                nodes.push_back({{p.u - period_abs, p.v}, nodes[static_cast<size_t>(*it)].position});
                polygon.push_back(static_cast<int>(nodes.size()) - 1);
            }
            polygons.insert(polygons.begin(), polygon);
        } else if (winding.size() == 1) {
            // A cap: the loop joined to the pole on its left.
            std::vector<int> a = winding[0];
            bool rightwards = winding_turn[0] > 0;
            double v_pole;
            if (!pole_v(rightwards, v_pole)) {
                note = "a loop goes round the surface with no pole or second loop to close it";
                return false;
            }
            double period_abs = std::fabs(pu);
            Point2 a0 = nodes[static_cast<size_t>(a[0])].uv;
            std::vector<int> polygon = lay_out(a, a0.u, rightwards, period_abs);
            Point2 a_end = nodes[static_cast<size_t>(polygon.back())].uv;
            int pole = body.add_position(surface_point(surface, 0, v_pole));
            Point2 corner_end{a_end.u, v_pole}, corner_start{a0.u, v_pole};
            std::vector<int> rise = line_nodes(plane_uv_inverse(a_end), plane_uv_inverse(corner_end), -1);
            polygon.insert(polygon.end(), rise.begin(), rise.end());
            nodes.push_back({corner_end, pole});
            polygon.push_back(static_cast<int>(nodes.size()) - 1);
            std::vector<int> across = line_nodes(plane_uv_inverse(corner_end), plane_uv_inverse(corner_start), pole);
            polygon.insert(polygon.end(), across.begin(), across.end());
            nodes.push_back({corner_start, pole});
            polygon.push_back(static_cast<int>(nodes.size()) - 1);
            // Down the cut again: the same positions, a period back.
            for (auto it = rise.rbegin(); it != rise.rend(); ++it) {
                Node copy = nodes[static_cast<size_t>(*it)];
                copy.uv.u -= a_end.u - a0.u;
                nodes.push_back(copy);
                polygon.push_back(static_cast<int>(nodes.size()) - 1);
            }
            polygons.insert(polygons.begin(), polygon);
        } else if (winding.size() > 2) {
            note = "more than two loops go round the surface";
            return false;
        }
        if (polygons.empty()) {
            note = "the face's loops enclose no area";
            return false;
        }
        // The widest loop is the outer one, anticlockwise; the others are holes, clockwise.
        size_t widest = 0;
        for (size_t i = 1; i < polygons.size(); ++i)
            if (std::fabs(signed_area(nodes, polygons[i])) > std::fabs(signed_area(nodes, polygons[widest])))
                widest = i;
        outer = polygons[widest];
        if (signed_area(nodes, outer) < 0)
            std::reverse(outer.begin(), outer.end());
        for (size_t i = 0; i < polygons.size(); ++i)
            if (i != widest) {
                std::vector<int> hole = polygons[i];
                if (signed_area(nodes, hole) > 0)
                    std::reverse(hole.begin(), hole.end());
                holes.push_back(std::move(hole));
            }
        return true;
    }

    Point2 plane_uv_inverse(Point2 p) const { return {flip * p.u, p.v}; }

    /* The loop's nodes placed with u running from start by a whole period, rightwards
     * (in the mirrored plane) or leftwards, ending on a copy of its first node. */
    std::vector<int> lay_out(const std::vector<int>& loop, double start, bool rightwards, double period)
    {
        std::vector<int> out;
        double u = start, previous = nodes[static_cast<size_t>(loop[0])].uv.u;
        for (int n : loop) {
            Node copy = nodes[static_cast<size_t>(n)];
            u += std::remainder(copy.uv.u - previous, period);
            previous = copy.uv.u;
            copy.uv.u = u;
            nodes.push_back(copy);
            out.push_back(static_cast<int>(nodes.size()) - 1);
        }
        Node end = nodes[static_cast<size_t>(loop[0])];
        end.uv.u = start + (rightwards ? period : -period);
        nodes.push_back(end);
        out.push_back(static_cast<int>(nodes.size()) - 1);
        return out;
    }

    /* An edge used twice by one loop is a seam: its two uses must lie a period apart.
     * Where unwrapping put them on one line, the second use moves a period, to the side
     * that leaves the face to the left of the loop.  True when the loop has a seam. */
    bool fix_seams(const std::vector<std::vector<int>>& runs, std::vector<std::vector<Point2>>& uvs)
    {
        double pu = u_period(surface);
        bool seamed = false;
        if (pu <= 0 || runs.size() < 2)
            return seamed;
        for (size_t r = 0; r < runs.size(); ++r)
            for (size_t q = r + 1; q < runs.size(); ++q) {
                if (runs[r].size() != runs[q].size() || runs[r].front() != runs[q].back() ||
                    runs[r].back() != runs[q].front())
                    continue;
                seamed = true;
                double gap_u = 0, gap_v = 0;
                for (size_t i = 0; i < uvs[r].size(); ++i) {
                    gap_u += std::fabs(uvs[r][i].u - uvs[q][uvs[q].size() - 1 - i].u);
                    gap_v += std::fabs(uvs[r][i].v - uvs[q][uvs[q].size() - 1 - i].v);
                }
                double n = static_cast<double>(uvs[r].size());
                double pv = v_period(surface);
                if (gap_u / n > 0.5 * pu || (pv > 0 && gap_v / n > 0.5 * pv))
                    continue; /* already a period apart */
                auto area_with = [&](double shift) {
                    double area = 0;
                    std::vector<Point2> all;
                    for (size_t k = 0; k < uvs.size(); ++k)
                        for (Point2 p : uvs[k])
                            all.push_back(k >= q ? Point2{p.u + shift, p.v} : p);
                    for (size_t i = 0; i < all.size(); ++i) {
                        Point2 a = all[i], b = all[(i + 1) % all.size()];
                        area += flip * (a.u * b.v - b.u * a.v);
                    }
                    return area;
                };
                double shift = area_with(pu) > area_with(-pu) ? pu : -pu;
                for (size_t k = q; k < uvs.size(); ++k)
                    for (Point2& p : uvs[k])
                        p.u += shift;
            }
        return seamed;
    }

    /* ---- refinement ---- */

    Point at(int n) const { return body.mesh.positions[static_cast<size_t>(nodes[static_cast<size_t>(n)].position)]; }
    Point2 param(int n) const { return plane_uv_inverse(nodes[static_cast<size_t>(n)].uv); }

    /* The surface's normal at a node, worked out once: edge errors and corner normals ask
     * for it again and again, and a spline's costs four of its points. */
    std::vector<Point>& node_normals; /* the body's buffers, emptied for this face */
    std::vector<bool>& node_normal_known;
    /* A plane's is the same at every node. */
    Point plane_normal{0, 0, 0};
    bool plane_normal_known = false;
    Point normal_at(int n)
    {
        if (surface.kind == Surface::plane) {
            if (!plane_normal_known) {
                Point2 p = param(n);
                plane_normal = surface_normal(surface, p.u, p.v);
                plane_normal_known = true;
            }
            return plane_normal;
        }
        size_t i = static_cast<size_t>(n);
        if (i >= node_normals.size()) {
            node_normals.resize(nodes.size());
            node_normal_known.resize(nodes.size(), false);
        }
        if (!node_normal_known[i]) {
            Point2 p = param(n);
            node_normals[i] = surface_normal(surface, p.u, p.v);
            node_normal_known[i] = true;
        }
        return node_normals[i];
    }

    /* How far the edge is from the surface, as a multiple of the tolerance: the larger
     * of its middle's distance over the chord tolerance and the turn of the normal
     * along it over the angle tolerance.  Above 1: too coarse. */
    double edge_error(int a, int b)
    {
        // No edge is split below the chord: on a smooth surface it is within the tolerance
        // by then, and where the surface is not (a kink at a spline's knot, a boundary
        // off its surface) halving it again and again only spends the face's points.
        if (length(at(a) - at(b)) <= body.tolerance.chord)
            return 0;
        Point2 pa = param(a), pb = param(b);
        Point mid = surface_point(surface, 0.5 * (pa.u + pb.u), 0.5 * (pa.v + pb.v));
        double error = length(mid - 0.5 * (at(a) + at(b))) / body.tolerance.chord;
        Point na = normal_at(a), nb = normal_at(b);
        if (length(na) == 0 || length(nb) == 0)
            return error;
        double turn = std::acos(std::max(-1.0, std::min(1.0, dot(na, nb))));
        return std::max(error, turn / body.tolerance.angle);
    }

    /* The middle strays from the surface, or the triangle is turned against it (one
     * that reaches across a pole). */
    bool centre_too_far(const std::array<int, 3>& t) const
    {
        Point2 a = param(t[0]), b = param(t[1]), c = param(t[2]);
        Point2 mid_uv{(a.u + b.u + c.u) / 3, (a.v + b.v + c.v) / 3};
        Point mid = surface_point(surface, mid_uv.u, mid_uv.v);
        // A triangle no wider than the chord is held to its turn alone, as an edge is.
        bool wider_than_chord =
            std::max({length(at(t[1]) - at(t[0])), length(at(t[2]) - at(t[1])), length(at(t[0]) - at(t[2]))}) >
            body.tolerance.chord;
        if (wider_than_chord && length(mid - (1.0 / 3) * (at(t[0]) + at(t[1]) + at(t[2]))) > body.tolerance.chord)
            return true;
        Point own = cross(at(t[1]) - at(t[0]), at(t[2]) - at(t[0]));
        Point normal = surface_normal(surface, mid_uv.u, mid_uv.v);
        if (length(own) == 0 || length(normal) == 0)
            return false;
        return (surface.same_sense ? 1 : -1) * dot(unit(own), normal) < 0.5;
    }

    void refine(std::vector<std::array<int, 3>>& triangles, const std::vector<int>& outer,
                const std::vector<std::vector<int>>& holes)
    {
        if (surface.kind == Surface::plane)
            return;
        std::unordered_map<std::uint64_t, bool> boundary;
        auto add_boundary = [&](const std::vector<int>& loop) {
            for (size_t i = 0; i < loop.size(); ++i)
                boundary[pair_key(loop[i], loop[(i + 1) % loop.size()])] = true;
        };
        add_boundary(outer);
        for (const std::vector<int>& hole : holes)
            add_boundary(hole);
        std::unordered_map<std::uint64_t, std::vector<size_t>> users;
        std::vector<bool> alive(triangles.size(), true);
        // Triangles found fine stay fine until a flip changes them; so do edges.
        std::vector<bool> settled(triangles.size(), false);
        // Triangles to look at for flips: all at first, then those a split or a flip made.
        std::vector<size_t> dirty(triangles.size());
        for (size_t t = 0; t < dirty.size(); ++t)
            dirty[t] = t;
        std::unordered_map<std::uint64_t, double> errors;
        auto error_of = [&](int a, int b) {
            auto found = errors.find(pair_key(a, b));
            if (found != errors.end())
                return found->second;
            return errors[pair_key(a, b)] = edge_error(a, b);
        };
        auto link = [&](size_t t) {
            for (int k = 0; k < 3; ++k)
                users[pair_key(triangles[t][k], triangles[t][(k + 1) % 3])].push_back(t);
        };
        auto unlink = [&](size_t t) {
            for (int k = 0; k < 3; ++k) {
                auto& list = users[pair_key(triangles[t][k], triangles[t][(k + 1) % 3])];
                list.erase(std::remove(list.begin(), list.end(), t), list.end());
            }
        };
        for (size_t t = 0; t < triangles.size(); ++t)
            link(t);
        auto split = [&](int a, int b) {
            Point2 pa = param(a), pb = param(b);
            Point2 mid{0.5 * (pa.u + pb.u), 0.5 * (pa.v + pb.v)};
            int m = node(mid, body.add_position(surface_point(surface, mid.u, mid.v)));
            std::vector<size_t> around = users[pair_key(a, b)];
            for (size_t t : around) {
                std::array<int, 3> tri = triangles[t];
                int k = 0;
                while (!((tri[k] == a && tri[(k + 1) % 3] == b) || (tri[k] == b && tri[(k + 1) % 3] == a)))
                    ++k;
                int p = tri[k], q = tri[(k + 1) % 3], r = tri[(k + 2) % 3];
                unlink(t);
                alive[t] = false;
                triangles.push_back({p, m, r});
                alive.push_back(true);
                settled.push_back(false);
                link(triangles.size() - 1);
                dirty.push_back(triangles.size() - 1);
                triangles.push_back({m, q, r});
                alive.push_back(true);
                settled.push_back(false);
                link(triangles.size() - 1);
                dirty.push_back(triangles.size() - 1);
            }
        };
        // Delaunay flips in the parameter plane stretched, at the face's middle, by the
        // step the tolerance allows each way: a triangle as long as the surface stays
        // straight and as narrow as it bends.  (Stretched by lengths alone, a long thin
        // cylinder would need isotropic triangles as small as its round step, and run
        // out of points before it is within the tolerance.)
        double su = 1, sv = 1;
        {
            Point2 mid{0, 0}, low{1e300, 1e300}, high{-1e300, -1e300};
            for (const Node& n : nodes) {
                mid = {mid.u + n.uv.u / nodes.size(), mid.v + n.uv.v / nodes.size()};
                low = {std::min(low.u, n.uv.u), std::min(low.v, n.uv.v)};
                high = {std::max(high.u, n.uv.u), std::max(high.v, n.uv.v)};
            }
            Point2 p = plane_uv_inverse(mid);
            auto allowed_step = [&](double du, double dv, double extent) {
                double h = 1e-4;
                Point before = surface_point(surface, p.u - h * du, p.v - h * dv);
                Point centre = surface_point(surface, p.u, p.v);
                Point after = surface_point(surface, p.u + h * du, p.v + h * dv);
                double speed = length(after - before) / (2 * h);
                double bend = length(after - 2.0 * centre + before) / (h * h);
                double step = extent;
                if (bend > 1e-12 * speed) {
                    step = std::min(step, std::sqrt(8 * body.tolerance.chord / bend));
                    step = std::min(step, body.tolerance.angle * speed / bend);
                }
                return step;
            };
            double step_u = allowed_step(1, 0, high.u - low.u), step_v = allowed_step(0, 1, high.v - low.v);
            // A face of no extent one way (its nodes on one parameter line) has no step.
            if (step_u > 0 && step_v > 0) {
                su = 1 / step_u;
                sv = 1 / step_v;
            }
            if (!(su > 0) || !(sv > 0) || !std::isfinite(su) || !std::isfinite(sv))
                su = sv = 1;
        }
        auto scaled = [&](int n) {
            Point2 p = nodes[static_cast<size_t>(n)].uv;
            return Point2{p.u * su, p.v * sv};
        };
        auto flip_all = [&]() {
            size_t budget = 50 * triangles.size() + 1000;
            while (!dirty.empty() && budget-- > 0) {
                size_t t = dirty.back();
                dirty.pop_back();
                if (!alive[t])
                    continue;
                {
                    for (int k = 0; k < 3; ++k) {
                        int a = triangles[t][k], b = triangles[t][(k + 1) % 3], c = triangles[t][(k + 2) % 3];
                        std::uint64_t e = pair_key(a, b);
                        if (boundary.count(e))
                            continue;
                        const std::vector<size_t>& pair = users[e];
                        if (pair.size() != 2)
                            continue;
                        size_t o = pair[0] == t ? pair[1] : pair[0];
                        int d = -1;
                        for (int j = 0; j < 3; ++j)
                            if (triangles[o][j] != a && triangles[o][j] != b)
                                d = triangles[o][j];
                        if (d < 0)
                            continue;
                        Point2 pa = scaled(a), pb = scaled(b), pc = scaled(c), pd = scaled(d);
                        // d inside the circle through a, b, c (anticlockwise)?
                        double ax = pa.u - pd.u, ay = pa.v - pd.v, bx = pb.u - pd.u, by = pb.v - pd.v, cx = pc.u - pd.u,
                               cy = pc.v - pd.v;
                        double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                                     (cx * cx + cy * cy) * (ax * by - bx * ay);
                        double scale = (ax * ax + ay * ay) * (bx * bx + by * by) + (cx * cx + cy * cy) * (bx * bx + by * by);
                        if (det <= 1e-12 * scale)
                            continue;
                        // The new triangles (c, a, d) and (d, b, c) must both be anticlockwise.
                        Point2 ua = nodes[static_cast<size_t>(a)].uv, ub = nodes[static_cast<size_t>(b)].uv,
                               uc = nodes[static_cast<size_t>(c)].uv, ud = nodes[static_cast<size_t>(d)].uv;
                        if (cross2(uc, ua, ud) <= 0 || cross2(ud, ub, uc) <= 0)
                            continue;
                        unlink(t);
                        unlink(o);
                        triangles[t] = {c, a, d};
                        triangles[o] = {d, b, c};
                        settled[t] = settled[o] = false;
                        link(t);
                        link(o);
                        dirty.push_back(t);
                        dirty.push_back(o);
                        break;
                    }
                }
            }
            dirty.clear();
        };
        flip_all();
        bool within_tolerance = false;
        for (int pass = 0; pass < max_refinement_passes; ++pass) {
            bool changed = false;
            size_t count = triangles.size();
            for (size_t t = 0; t < count && nodes.size() < body.tolerance.max_points_per_face; ++t) {
                if (!alive[t] || settled[t])
                    continue;
                std::array<int, 3> tri = triangles[t];
                // Split the inner edge furthest from the surface; when every edge is
                // close but the middle is not, the longest inner edge.
                int best = -1, longest = -1;
                double best_error = 1, longest_length = -1;
                for (int k = 0; k < 3; ++k) {
                    int a = tri[k], b = tri[(k + 1) % 3];
                    if (boundary.count(pair_key(a, b)))
                        continue;
                    double error = error_of(a, b);
                    if (error > best_error) {
                        best_error = error;
                        best = k;
                    }
                    double l = length(at(a) - at(b)) + 1e-12 * (std::fabs(param(a).u - param(b).u) +
                                                                 std::fabs(param(a).v - param(b).v));
                    if (l > longest_length) {
                        longest_length = l;
                        longest = k;
                    }
                }
                if (best < 0 && centre_too_far(tri))
                    best = longest;
                if (best < 0) {
                    settled[t] = true;
                    continue;
                }
                split(tri[best], tri[(best + 1) % 3]);
                changed = true;
            }
            if (!changed) {
                within_tolerance = nodes.size() < body.tolerance.max_points_per_face;
                break;
            }
            flip_all();
        }
        // Still a mesh, but one that does not meet the tolerance must not pass for one.
        if (!within_tolerance)
            note = "meshed short of the tolerance: the face reached its limit of " +
                   std::to_string(body.tolerance.max_points_per_face) + " points or " + std::to_string(max_refinement_passes) +
                   " refinement passes";
        size_t kept = 0;
        for (size_t t = 0; t < triangles.size(); ++t)
            if (alive[t])
                triangles[kept++] = triangles[t];
        triangles.resize(kept);
    }

    /* Corner normal: the surface's, turned outward; at a pole the triangle's own (a, b,
     * c its corners), worked out only there. */
    Point corner_normal(int n, const Point& a, const Point& b, const Point& c)
    {
        Point normal = normal_at(n);
        if (length(normal) == 0)
            return unit(cross(b - a, c - a));
        return (surface.same_sense ? 1.0 : -1.0) * normal;
    }

    void mesh(FaceMesh& out)
    {
        std::vector<int>& outer = body.buffers.outer;
        std::vector<int>& ring = body.buffers.ring;
        std::vector<std::array<int, 3>>& triangles = body.buffers.triangles;
        empty(outer);
        empty(triangles);
        std::vector<std::vector<int>> holes;
        if (!build_straight_plane(outer) && !build(outer, holes))
            return; /* with wants_transposed, mesh_body tries again with u and v exchanged */
        bridge_holes(nodes, outer, holes, ring);
        if (!clip_ears(nodes, ring, triangles)) {
            note = "the face's loops could not be triangulated (they cross)";
            return;
        }
        refine(triangles, outer, holes);
        BodyMesh& mesh = body.mesh;
        for (const auto& t : triangles) {
            std::array<int, 3> corners{nodes[static_cast<size_t>(t[0])].position,
                                       nodes[static_cast<size_t>(t[1])].position,
                                       nodes[static_cast<size_t>(t[2])].position};
            if (corners[0] == corners[1] || corners[1] == corners[2] || corners[2] == corners[0])
                continue; /* at a pole */
            Point a = mesh.positions[static_cast<size_t>(corners[0])], b = mesh.positions[static_cast<size_t>(corners[1])],
                  c = mesh.positions[static_cast<size_t>(corners[2])];
            mesh.triangles.push_back(corners);
            if (body.normals)
                for (int k = 0; k < 3; ++k)
                    mesh.corner_normals.push_back(corner_normal(t[static_cast<size_t>(k)], a, b, c));
            ++out.triangle_count;
        }
        out.meshed = true;
    }
};

} // namespace

bool mesh_body(BM_ENTITY_t body, const MeshTolerance& tolerance, BodyMesh* out, bool normals)
{
    if (!out)
        return false;
    out->positions.clear();
    out->triangles.clear();
    out->corner_normals.clear();
    out->faces.clear();
    const Body* found = find_as<Body>(body);
    if (!found)
        return false;
    MeshTolerance used = tolerance;
    if (!(used.chord > 0) || !std::isfinite(used.chord))
        used.chord = MeshTolerance{}.chord;
    if (!(used.angle > 0) || !std::isfinite(used.angle))
        used.angle = MeshTolerance{}.angle;
    if (used.max_points_per_face < 3)
        used.max_points_per_face = MeshTolerance{}.max_points_per_face;
    thread_local Buffers buffers;
    buffers.empty_body();
    Mesher mesher{used, *out, buffers, normals};
    // Room for what a body of flat faces makes (curved ones make more): its vertices,
    // and a fan of triangles across each loop.
    size_t triangles = 0;
    for (BM_ENTITY_t tag : found->faces) {
        const Face& face = *find_as<Face>(tag);
        triangles += face.loop.size() > 2 ? face.loop.size() - 2 : 0;
        for (const std::vector<BM_ENTITY_t>& hole : face.holes)
            triangles += hole.size() + 2;
    }
    out->positions.reserve(found->vertices.size());
    out->triangles.reserve(triangles);
    if (normals)
        out->corner_normals.reserve(3 * triangles);
    out->faces.reserve(found->faces.size());
    for (BM_ENTITY_t tag : found->faces) {
        const Face& face = *find_as<Face>(tag);
        FaceMesh face_mesh;
        face_mesh.face = tag;
        face_mesh.first_triangle = static_cast<int>(out->triangles.size());
        const Surface& surface = face.surface.get();
        if (surface.kind == Surface::unknown) {
            face_mesh.note = "its surface, " + surface.type + ", is not one the mesher knows";
        } else {
            FaceMesher face_mesher(mesher, face, surface, false);
            face_mesher.mesh(face_mesh);
            std::optional<FaceMesher> turned; /* round its surface in v alone */
            if (face_mesher.wants_transposed) {
                turned.emplace(mesher, face, surface, true);
                turned->mesh(face_mesh);
            }
            const FaceMesher& meshed_by = turned ? *turned : face_mesher;
            face_mesh.note = meshed_by.note;
            face_mesh.pcurve_uses = meshed_by.pcurve_uses;
            face_mesh.pcurve_rejected = meshed_by.pcurve_rejected;
            if (!face_mesh.meshed) {
                out->triangles.resize(static_cast<size_t>(face_mesh.first_triangle));
                if (normals)
                    out->corner_normals.resize(3 * static_cast<size_t>(face_mesh.first_triangle));
                face_mesh.triangle_count = 0;
            }
        }
        out->faces.push_back(std::move(face_mesh));
    }
    return true;
}

} // namespace bvk
