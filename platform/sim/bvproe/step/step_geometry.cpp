/* The geometry reader of the STEP module: one solid or surface model to a neutral body,
 * its shells, faces with every loop and their surface, edges and vertices, and a
 * polyline along every edge's curve (lines exact, conics sampled at 24 segments per
 * turn, B-splines evaluated with de Boor's algorithm), running from the edge's start
 * vertex to its end vertex, beside the exact curve in the kernel's form. */
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>

#include "sim/sim.h"
#include "step_records.h"

namespace stepread {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int segments_per_turn = 24;
constexpr int max_spline_degree = 25;
constexpr int pcurve_steps = 16; /* at least, along a B-spline in the parameter plane */

Point3 operator+(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 operator-(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 operator*(double s, Point3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(Point3 a) { return std::sqrt(dot(a, a)); }

/* The curve of an edge, reduced to what drawing it needs. */
struct Curve {
    enum Kind { Straight, Conic, Spline, Points } kind = Straight;
    Frame frame;             /* conic */
    double a = 0.0, b = 0.0; /* conic semi-axes (equal for a circle) */
    int degree = 0;          /* spline */
    std::vector<Point3> poles;
    std::vector<double> weights; /* empty: polynomial */
    std::vector<double> knots;   /* expanded, poles + degree + 1 of them */
    std::vector<Point3> points;  /* polyline curve */
    bool closed = false;         /* spline whose ends meet */
    bool line = false;           /* straight, with its point (frame.origin) and vector (frame.x) */
};

/* Curve types that are recognised but not followed: drawn as the straight chord
 * between the edge's vertices. */
const std::set<std::string>& chord_curve_types()
{
    static const std::set<std::string> types = {
        "PCURVE", "OFFSET_CURVE_3D", "OFFSET_CURVE_2D", "PARABOLA", "HYPERBOLA", "CURVE_REPLICA",
        "COMPOSITE_CURVE", "COMPOSITE_CURVE_ON_SURFACE", "BOUNDED_PCURVE", "CLOTHOID", "CIRCULAR_INVOLUTE",
        "POLYNOMIAL_CURVE", "SURFACE_CURVE_SWEPT_AREA_SOLID"};
    return types;
}

bvk::Point kernel_point(Point3 p) { return {p.x, p.y, p.z}; }

/* A loop as read: the start vertex of each edge use in turn, and the uses. */
struct LoopRead {
    std::vector<int> vertices;
    std::vector<bvk::EdgeUse> uses;
};

class BodyReader {
public:
    BodyReader(const StepFile& file, double factor, double angle, const std::map<long long, Rgb>& colours)
        : file_(file), factor_(factor), angle_(angle), colours_(colours)
    {
    }

    Body read(const Record& shape)
    {
        body_.file = file_.label;
        body_.record = shape.id;
        body_.name = file_.text(shape, file_.arg(shape, 0, "name"), "name");
        std::vector<const Record*> shells;
        if (StepFile::is_any(shape, {"MANIFOLD_SOLID_BREP", "FACETED_BREP", "BREP_WITH_VOIDS"})) {
            body_.solid = true;
            shells.push_back(&shell(shape, file_.arg(shape, 1, "outer shell"), 0));
            if (StepFile::is(shape, "BREP_WITH_VOIDS"))
                for (const Value& v : file_.list(shape, file_.arg(shape, 2, "voids"), "voids"))
                    shells.push_back(&shell(shape, v, 0));
        } else if (StepFile::is(shape, "SHELL_BASED_SURFACE_MODEL")) {
            body_.solid = false;
            for (const Value& v : file_.list(shape, file_.arg(shape, 1, "boundary shells"), "boundary shells"))
                shells.push_back(&shell(shape, v, 0));
        } else if (StepFile::is(shape, "FACE_BASED_SURFACE_MODEL")) {
            body_.solid = false;
            for (const Value& v : file_.list(shape, file_.arg(shape, 1, "face sets"), "face sets"))
                shells.push_back(&file_.deref_as(shape, v, "face set",
                                                 {"CONNECTED_FACE_SET", "OPEN_SHELL", "CLOSED_SHELL"}));
        } else {
            file_.fail(shape, "is not a solid or a surface model");
        }
        for (const Record* s : shells) {
            for (const Value& v : file_.list(*s, file_.arg(*s, 1, "faces"), "faces")) {
                bool flipped = false;
                const Record& f = face(*s, v, flipped, 0);
                if (!seen_faces_.insert(f.id).second)
                    continue;
                read_face(f, flipped, *s, shape);
            }
        }
        return std::move(body_);
    }

private:
    const Record& shell(const Record& from, const Value& v, int depth)
    {
        const Record& s = file_.deref_as(from, v, "shell",
                                         {"CLOSED_SHELL", "OPEN_SHELL", "ORIENTED_CLOSED_SHELL", "ORIENTED_OPEN_SHELL"});
        if (!StepFile::is_any(s, {"ORIENTED_CLOSED_SHELL", "ORIENTED_OPEN_SHELL"}))
            return s;
        if (depth >= max_reference_depth)
            file_.fail(s, "oriented shells nested too deep (a reference cycle?)");
        return shell(s, file_.arg(s, 2, "shell element"), depth + 1);
    }

    /* The face under any ORIENTED_FACEs; flipped turns for each one used reversed. */
    const Record& face(const Record& from, const Value& v, bool& flipped, int depth)
    {
        const Record& f = file_.deref_as(from, v, "face", {"ADVANCED_FACE", "FACE_SURFACE", "FACE", "ORIENTED_FACE"});
        if (!StepFile::is(f, "ORIENTED_FACE"))
            return f;
        if (depth >= max_reference_depth)
            file_.fail(f, "oriented faces nested too deep (a reference cycle?)");
        if (f.parts.front().args.size() > 3 && !file_.logical(f, file_.arg(f, 3, "orientation"), "orientation"))
            flipped = !flipped;
        return face(f, file_.arg(f, 2, "face element"), flipped, depth + 1);
    }

    /* The loop run the other way: its uses in reverse order, each reversed. */
    void reverse(LoopRead& loop) const
    {
        if (loop.uses.empty())
            return;
        std::reverse(loop.uses.begin(), loop.uses.end());
        loop.vertices.clear();
        for (bvk::EdgeUse& use : loop.uses) {
            use.forward = !use.forward;
            std::reverse(use.pcurve.begin(), use.pcurve.end());
            const auto& ends = body_.edges[static_cast<size_t>(use.edge)];
            loop.vertices.push_back(use.forward ? ends.first : ends.second);
        }
    }

    void read_face(const Record& f, bool flipped, const Record& shell, const Record& shape)
    {
        const std::vector<Value>& bounds = file_.list(f, file_.arg(f, 1, "bounds"), "bounds");
        std::vector<LoopRead> loops;
        std::vector<double> extents;
        int outer = -1;
        for (const Value& v : bounds) {
            const Record& bound = file_.deref_as(f, v, "bound", {"FACE_OUTER_BOUND", "FACE_BOUND"});
            const Record& loop = file_.deref_as(bound, file_.arg(bound, 1, "loop"), "loop",
                                                {"EDGE_LOOP", "VERTEX_LOOP", "POLY_LOOP"});
            if (StepFile::is(bound, "FACE_OUTER_BOUND") && outer < 0)
                outer = static_cast<int>(loops.size());
            loops.push_back(read_loop(loop));
            bool along = bound.parts.front().args.size() < 3 ||
                         file_.logical(bound, file_.arg(bound, 2, "orientation"), "orientation");
            if (along == flipped)
                reverse(loops.back());
            extents.push_back(extent(loops.back().vertices));
        }
        if (loops.empty())
            file_.fail(f, "has no bounds");
        if (outer < 0) /* no bound says it is the outer one: take the widest */
            outer = static_cast<int>(std::max_element(extents.begin(), extents.end()) - extents.begin());
        body_.faces.push_back(loops[static_cast<size_t>(outer)].vertices);
        body_.face_holes.emplace_back();
        body_.face_loop_edges.emplace_back();
        body_.face_loop_edges.back().push_back(loops[static_cast<size_t>(outer)].uses);
        for (size_t i = 0; i < loops.size(); ++i)
            if (static_cast<int>(i) != outer) {
                body_.face_holes.back().push_back(loops[i].vertices);
                body_.face_loop_edges.back().push_back(loops[i].uses);
            }
        bvk::Surface surface;
        if (StepFile::is_any(f, {"ADVANCED_FACE", "FACE_SURFACE"})) {
            const Value& geometry = file_.arg(f, 2, "face geometry");
            surface = read_surface(f, geometry, 0);
            surface.same_sense = file_.logical(f, file_.arg(f, 3, "same sense"), "same sense") != flipped;
            if (geometry.kind == Value::Ref)
                assign_pcurves(body_.face_loop_edges.back(), geometry.ref, surface);
        }
        body_.face_surfaces.push_back(std::move(surface));
        body_.face_names.push_back(file_.text(f, file_.arg(f, 0, "name"), "name"));
        Rgb colour;
        for (long long owner : {f.id, shell.id, shape.id}) {
            auto found = colours_.find(owner);
            if (found != colours_.end()) {
                colour = found->second;
                break;
            }
        }
        body_.face_colours.push_back(colour);
    }

    double extent(const std::vector<int>& loop) const
    {
        if (loop.empty())
            return 0.0;
        Point3 low = body_.vertices[static_cast<size_t>(loop[0])], high = low;
        auto widen = [&](Point3 p) {
            low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
        };
        for (int v : loop)
            widen(body_.vertices[static_cast<size_t>(v)]);
        for (int e : last_loop_edges_)
            for (Point3 p : body_.edge_polylines[static_cast<size_t>(e)])
                widen(p);
        return length(high - low);
    }

    LoopRead read_loop(const Record& loop)
    {
        LoopRead read;
        std::vector<int>& vertices = read.vertices;
        last_loop_edges_.clear();
        if (StepFile::is(loop, "VERTEX_LOOP")) {
            vertices.push_back(vertex(loop, file_.arg(loop, 1, "vertex")));
            return read;
        }
        if (StepFile::is(loop, "POLY_LOOP")) {
            const std::vector<Value>& points = file_.list(loop, file_.arg(loop, 1, "polygon"), "polygon");
            for (const Value& v : points)
                vertices.push_back(polygon_vertex(loop, v));
            for (size_t i = 0; i < vertices.size() && vertices.size() > 1; ++i) {
                int index = straight_edge(vertices[i], vertices[(i + 1) % vertices.size()]);
                last_loop_edges_.push_back(index);
                read.uses.push_back({index, body_.edges[static_cast<size_t>(index)].first == vertices[i], {}});
            }
            return read;
        }
        std::vector<long long> records;
        for (const Value& v : file_.list(loop, file_.arg(loop, 1, "edges"), "edges")) {
            bool forward = true;
            const Record& curve_edge = oriented_edge(loop, v, forward, 0);
            int index = edge(curve_edge);
            last_loop_edges_.push_back(index);
            records.push_back(curve_edge.id);
            const auto& ends = body_.edges[static_cast<size_t>(index)];
            vertices.push_back(forward ? ends.first : ends.second);
            read.uses.push_back({index, forward, {}});
        }
        for (size_t k = 0; k < read.uses.size(); ++k) {
            const bvk::EdgeUse& use = read.uses[k];
            const auto& ends = body_.edges[static_cast<size_t>(use.edge)];
            int end = use.forward ? ends.second : ends.first;
            if (end != vertices[(k + 1) % vertices.size()])
                file_.fail(loop, "is not closed: edge #" + std::to_string(records[k]) + " ends where edge #" +
                                     std::to_string(records[(k + 1) % records.size()]) + " does not start");
        }
        return read;
    }

    /* The EDGE_CURVE under an ORIENTED_EDGE, with the orientation it is used in. */
    const Record& oriented_edge(const Record& from, const Value& v, bool& forward, int depth)
    {
        const Record& e = file_.deref_as(from, v, "edge", {"ORIENTED_EDGE", "EDGE_CURVE"});
        if (StepFile::is(e, "EDGE_CURVE"))
            return e;
        if (depth >= max_reference_depth)
            file_.fail(e, "oriented edges nested too deep (a reference cycle?)");
        if (!file_.logical(e, file_.arg(e, 4, "orientation"), "orientation"))
            forward = !forward;
        return oriented_edge(e, file_.arg(e, 3, "edge element"), forward, depth + 1);
    }

    int vertex(const Record& from, const Value& v)
    {
        const Record& vp = file_.deref_as(from, v, "vertex", {"VERTEX_POINT"});
        auto found = vertex_index_.find(vp.id);
        if (found != vertex_index_.end())
            return found->second;
        const Record& p = file_.deref_as(vp, file_.arg(vp, 1, "point"), "point", {"CARTESIAN_POINT"});
        int index = static_cast<int>(body_.vertices.size());
        body_.vertices.push_back(factor_ * file_.point(p));
        vertex_index_[vp.id] = index;
        return index;
    }

    int polygon_vertex(const Record& from, const Value& v)
    {
        const Record& p = file_.deref_as(from, v, "polygon point", {"CARTESIAN_POINT"});
        auto found = point_vertex_index_.find(p.id);
        if (found != point_vertex_index_.end())
            return found->second;
        int index = static_cast<int>(body_.vertices.size());
        body_.vertices.push_back(factor_ * file_.point(p));
        point_vertex_index_[p.id] = index;
        return index;
    }

    int straight_edge(int from, int to)
    {
        auto key = std::make_pair(std::min(from, to), std::max(from, to));
        auto found = polygon_edge_index_.find(key);
        if (found != polygon_edge_index_.end())
            return found->second;
        int index = static_cast<int>(body_.edges.size());
        body_.edges.emplace_back(from, to);
        body_.edge_polylines.emplace_back();
        body_.edge_curves.emplace_back();
        polygon_edge_index_[key] = index;
        return index;
    }

    int edge(const Record& ec)
    {
        auto found = edge_index_.find(ec.id);
        if (found != edge_index_.end())
            return found->second;
        int start = vertex(ec, file_.arg(ec, 1, "start vertex"));
        int end = vertex(ec, file_.arg(ec, 2, "end vertex"));
        bool forward = file_.logical(ec, file_.arg(ec, 4, "same sense"), "same sense");
        Curve curve = read_curve(ec, file_.arg(ec, 3, "curve"), forward, 0);
        int index = static_cast<int>(body_.edges.size());
        body_.edges.emplace_back(start, end);
        body_.edge_polylines.push_back(polyline(curve, start, end, forward));
        body_.edge_curves.push_back(exact_curve(curve, start, end, forward));
        edge_index_[ec.id] = index;
        note_pcurves(ec, index, curve);
        return index;
    }

    Frame placement(const Record& from, const Value& v)
    {
        return read_frame(file_, file_.deref_as(from, v, "position", {"AXIS2_PLACEMENT_3D"}), factor_);
    }

    Curve read_curve(const Record& from, const Value& v, bool& forward, int depth)
    {
        const Record& c = file_.deref(from, v, "curve");
        if (depth >= max_reference_depth)
            file_.fail(c, "curves nested too deep (a reference cycle?)");
        Curve curve;
        if (StepFile::is(c, "LINE"))
            return curve;
        return read_curve_beyond_lines(from, c, forward, depth);
    }

    /* A curve swept into a surface: a line too, with its point and its vector. */
    Curve read_profile(const Record& from, const Value& v)
    {
        const Record& c = file_.deref(from, v, "swept curve");
        if (!StepFile::is(c, "LINE")) {
            bool forward = true;
            Curve curve = read_curve(from, v, forward, 0);
            if (curve.kind == Curve::Straight)
                file_.fail(c, "is a swept curve that is not followed");
            return curve;
        }
        Curve curve;
        curve.line = true;
        curve.frame.origin = factor_ * file_.point(file_.deref_as(c, file_.arg(c, 1, "point"), "point", {"CARTESIAN_POINT"}));
        const Record& vector = file_.deref_as(c, file_.arg(c, 2, "direction"), "direction", {"VECTOR"});
        double magnitude = factor_ * file_.number(vector, file_.arg(vector, 2, "magnitude"), "magnitude");
        if (!(magnitude > 0))
            file_.fail(vector, "has a magnitude that is not above 0");
        curve.frame.x = magnitude * file_.direction(file_.deref(vector, file_.arg(vector, 1, "orientation"), "orientation"));
        return curve;
    }

    Curve read_curve_beyond_lines(const Record& from, const Record& c, bool& forward, int depth)
    {
        Curve curve;
        if (StepFile::is_any(c, {"CIRCLE", "ELLIPSE"})) {
            curve.kind = Curve::Conic;
            curve.frame = placement(c, file_.arg(c, 1, "position"));
            curve.a = factor_ * file_.number(c, file_.arg(c, 2, "radius"), "radius");
            curve.b = StepFile::is(c, "ELLIPSE") ? factor_ * file_.number(c, file_.arg(c, 3, "semi axis 2"), "semi axis 2")
                                                 : curve.a;
            if (!(curve.a > 0.0) || !(curve.b > 0.0))
                file_.fail(c, "has a radius that is not above 0");
            return curve;
        }
        if (StepFile::is(c, "TRIMMED_CURVE")) {
            if (!file_.logical(c, file_.arg(c, 4, "sense agreement"), "sense agreement"))
                forward = !forward;
            return read_curve(c, file_.arg(c, 1, "basis curve"), forward, depth + 1);
        }
        if (StepFile::is_any(c, {"SURFACE_CURVE", "SEAM_CURVE", "INTERSECTION_CURVE"}))
            return read_curve(c, file_.arg(c, 1, "3D curve"), forward, depth + 1);
        if (StepFile::is(c, "POLYLINE")) {
            curve.kind = Curve::Points;
            for (const Value& p : file_.list(c, file_.arg(c, 1, "points"), "points"))
                curve.points.push_back(factor_ * file_.point(file_.deref_as(c, p, "point", {"CARTESIAN_POINT"})));
            if (curve.points.size() < 2)
                file_.fail(c, "has fewer than 2 points");
            return curve;
        }
        if (StepFile::partial(c, "B_SPLINE_CURVE") || StepFile::is_any(c, {"B_SPLINE_CURVE_WITH_KNOTS", "BEZIER_CURVE",
                                                                           "UNIFORM_CURVE", "QUASI_UNIFORM_CURVE"}))
            return read_spline(c, factor_);
        for (const Partial& part : c.parts)
            if (chord_curve_types().count(part.type))
                return curve;
        file_.fail(from, "refers to #" + std::to_string(c.id) + " as its curve, which is " +
                             StepFile::type_name(c) + ", not a curve");
    }

    /* scale: the factor of the control points (1 for a curve in a parameter plane). */
    Curve read_spline(const Record& c, double scale)
    {
        /* The simple form keeps every argument in one list (name first); the complex form
         * spreads them over B_SPLINE_CURVE, B_SPLINE_CURVE_WITH_KNOTS and
         * RATIONAL_B_SPLINE_CURVE partials. */
        const Partial* base = c.complex ? StepFile::partial(c, "B_SPLINE_CURVE") : &c.parts.front();
        if (!base)
            file_.fail(c, "has no B_SPLINE_CURVE part");
        size_t o = c.complex ? 0 : 1;
        Curve curve;
        curve.kind = Curve::Spline;
        double degree = file_.number(c, file_.arg(c, *base, o, "degree"), "degree");
        if (!(degree >= 1 && degree <= max_spline_degree) || degree != std::floor(degree))
            file_.fail(c, "has degree " + std::to_string(degree) + " (1 to " + std::to_string(max_spline_degree) +
                              " is read)");
        curve.degree = static_cast<int>(degree);
        for (const Value& p : file_.list(c, file_.arg(c, *base, o + 1, "control points"), "control points"))
            curve.poles.push_back(scale * file_.point(file_.deref_as(c, p, "control point", {"CARTESIAN_POINT"})));
        size_t n = curve.poles.size();
        if (n < static_cast<size_t>(curve.degree) + 1)
            file_.fail(c, "has " + std::to_string(n) + " control points, too few for degree " +
                              std::to_string(curve.degree));
        std::string type = c.complex ? std::string() : c.parts.front().type;
        const Partial* with_knots = c.complex ? StepFile::partial(c, "B_SPLINE_CURVE_WITH_KNOTS")
                                              : (type == "B_SPLINE_CURVE_WITH_KNOTS" ? base : nullptr);
        if (with_knots) {
            size_t k = c.complex ? 0 : 6;
            curve.knots = expanded_knots(c, *with_knots, k, k + 1, n, curve.degree, "");
        } else {
            std::string form = c.complex ? (StepFile::partial(c, "BEZIER_CURVE")           ? "BEZIER_CURVE"
                                            : StepFile::partial(c, "QUASI_UNIFORM_CURVE") ? "QUASI_UNIFORM_CURVE"
                                            : StepFile::partial(c, "UNIFORM_CURVE")       ? "UNIFORM_CURVE"
                                                                                           : "")
                                         : type;
            curve.knots = implied_knots(c, form, n, curve.degree);
        }
        check_knots(c, curve.knots, n, curve.degree, "");
        if (const Partial* rational = StepFile::partial(c, "RATIONAL_B_SPLINE_CURVE")) {
            for (const Value& w : file_.list(c, file_.arg(c, *rational, 0, "weights"), "weights")) {
                double weight = file_.number(c, w, "weight");
                if (!(weight > 0.0))
                    file_.fail(c, "has a weight that is not above 0");
                curve.weights.push_back(weight);
            }
            if (curve.weights.size() != n)
                file_.fail(c, "has " + std::to_string(curve.weights.size()) + " weights for " + std::to_string(n) +
                                  " control points");
        }
        curve.closed = length(evaluate(curve, low(curve)) - evaluate(curve, high(curve))) <= 1e-9 + 1e-7 * span(curve);
        return curve;
    }

    /* The knots of a B-spline repeated by their multiplicities (arguments mult_at and
     * knot_at of the partial); direction names u or v of a surface in messages. */
    std::vector<double> expanded_knots(const Record& c, const Partial& part, size_t mult_at, size_t knot_at, size_t n,
                                       int degree, const std::string& direction)
    {
        const auto& mults = file_.list(c, file_.arg(c, part, mult_at, "knot multiplicities"), "knot multiplicities");
        const auto& values = file_.list(c, file_.arg(c, part, knot_at, "knots"), "knots");
        if (mults.size() != values.size())
            file_.fail(c, "has " + std::to_string(mults.size()) + " " + direction + "knot multiplicities for " +
                              std::to_string(values.size()) + " " + direction + "knots");
        std::vector<double> knots;
        for (size_t i = 0; i < values.size(); ++i) {
            double m = file_.number(c, mults[i], "knot multiplicity");
            double u = file_.number(c, values[i], "knot");
            if (!(m >= 1) || m != std::floor(m) || m > static_cast<double>(n + degree + 1))
                file_.fail(c, "has a " + direction + "knot multiplicity of " + std::to_string(m));
            if (!knots.empty() && u < knots.back())
                file_.fail(c, "has " + direction + "knots that decrease");
            knots.insert(knots.end(), static_cast<size_t>(m), u);
        }
        return knots;
    }

    void check_knots(const Record& c, const std::vector<double>& knots, size_t n, int degree,
                     const std::string& direction)
    {
        if (knots.size() != n + static_cast<size_t>(degree) + 1)
            file_.fail(c, "has " + std::to_string(knots.size()) + " " + direction +
                              "knots counted with multiplicity; " + std::to_string(n) + " control points of " +
                              direction + "degree " + std::to_string(degree) + " need " +
                              std::to_string(n + degree + 1));
        if (!(knots[n] > knots[static_cast<size_t>(degree)]))
            file_.fail(c, "has an empty " + direction + "parameter range");
    }

    std::vector<double> implied_knots(const Record& c, const std::string& form, size_t n, int degree)
    {
        std::vector<double> knots;
        size_t d = static_cast<size_t>(degree);
        if (form == "UNIFORM_CURVE") {
            for (size_t i = 0; i < n + d + 1; ++i)
                knots.push_back(static_cast<double>(i) - static_cast<double>(d));
        } else if (form == "QUASI_UNIFORM_CURVE") {
            knots.assign(d + 1, 0.0);
            for (size_t i = 1; i + d < n; ++i)
                knots.push_back(static_cast<double>(i));
            knots.insert(knots.end(), d + 1, static_cast<double>(n - d));
        } else if (form == "BEZIER_CURVE") {
            if ((n - 1) % d != 0)
                file_.fail(c, "is a Bezier curve whose " + std::to_string(n) + " control points do not fit degree " +
                                  std::to_string(degree));
            size_t pieces = (n - 1) / d;
            knots.assign(d + 1, 0.0);
            for (size_t i = 1; i < pieces; ++i)
                knots.insert(knots.end(), d, static_cast<double>(i));
            knots.insert(knots.end(), d + 1, static_cast<double>(pieces));
        } else {
            file_.fail(c, "is a B-spline curve without knots");
        }
        return knots;
    }

    static double low(const Curve& c) { return c.knots[static_cast<size_t>(c.degree)]; }
    static double high(const Curve& c) { return c.knots[c.poles.size()]; }
    static double span(const Curve& c)
    {
        double s = 0.0;
        for (size_t i = 1; i < c.poles.size(); ++i)
            s += length(c.poles[i] - c.poles[i - 1]);
        return s;
    }

    /* de Boor's algorithm, in homogeneous coordinates for a rational curve. */
    static Point3 evaluate(const Curve& c, double u)
    {
        size_t p = static_cast<size_t>(c.degree), n = c.poles.size();
        u = std::min(std::max(u, low(c)), high(c));
        size_t k = p;
        while (k + 1 < n && c.knots[k + 1] <= u)
            ++k;
        double w[max_spline_degree + 1][4];
        for (size_t j = 0; j <= p; ++j) {
            const Point3& q = c.poles[k - p + j];
            double weight = c.weights.empty() ? 1.0 : c.weights[k - p + j];
            w[j][0] = q.x * weight;
            w[j][1] = q.y * weight;
            w[j][2] = q.z * weight;
            w[j][3] = weight;
        }
        for (size_t r = 1; r <= p; ++r) {
            for (size_t j = p; j >= r; --j) {
                double left = c.knots[k - p + j], right = c.knots[k + 1 + j - r];
                double alpha = right > left ? (u - left) / (right - left) : 0.0;
                for (int i = 0; i < 4; ++i)
                    w[j][i] = (1.0 - alpha) * w[j - 1][i] + alpha * w[j][i];
            }
        }
        double weight = w[p][3] != 0.0 ? w[p][3] : 1.0;
        return {w[p][0] / weight, w[p][1] / weight, w[p][2] / weight};
    }

    /* The parameter of the curve point nearest to p: a coarse scan, then golden-section
     * refinement around the best sample. */
    static double nearest_parameter(const Curve& c, Point3 p)
    {
        int samples = static_cast<int>(std::min<size_t>(1024, std::max<size_t>(32, 16 * c.poles.size())));
        return sim::minimise([&](double u) { return length(evaluate(c, u) - p); }, low(c), high(c), samples, 60);
    }

    /* Appends the points of the curve after u = from, up to u = to, in that direction:
     * each knot span in the range is halved while its halves bend by more than half the
     * angle of a conic segment, so arcs get about as many segments as a conic would. */
    static void sample_spline(const Curve& c, double from, double to, std::vector<Point3>& out)
    {
        std::vector<double> cuts{from};
        bool up = to >= from;
        std::vector<double> inside;
        for (double k : c.knots)
            if ((up && k > from && k < to) || (!up && k < from && k > to))
                inside.push_back(k);
        if (!up)
            std::reverse(inside.begin(), inside.end());
        for (double k : inside)
            if (k != cuts.back())
                cuts.push_back(k);
        cuts.push_back(to);
        for (size_t i = 1; i < cuts.size(); ++i)
            refine(c, cuts[i - 1], cuts[i], evaluate(c, cuts[i - 1]), evaluate(c, cuts[i]), 0, out);
    }

    static void refine(const Curve& c, double a, double b, Point3 pa, Point3 pb, int depth, std::vector<Point3>& out)
    {
        constexpr int max_depth = 8;
        constexpr size_t max_points = 2048;
        double m = 0.5 * (a + b);
        Point3 pm = evaluate(c, m);
        Point3 first = pm - pa, second = pb - pm;
        double l1 = length(first), l2 = length(second);
        static const double straight_enough = std::cos(pi / segments_per_turn / 2);
        bool bent = l1 > 1e-12 && l2 > 1e-12 && dot(first, second) < straight_enough * l1 * l2;
        if (depth < max_depth && out.size() < max_points && (depth == 0 || bent)) {
            refine(c, a, m, pa, pm, depth + 1, out);
            refine(c, m, b, pm, pb, depth + 1, out);
        } else {
            out.push_back(pb);
        }
    }

    /* The conic's angles at the start and end points, in the direction the edge runs
     * (a closed edge is one whole turn). */
    static void conic_range(const Curve& curve, Point3 s, Point3 e, bool loop, bool forward, double& t0, double& t1)
    {
        const Frame& f = curve.frame;
        auto angle = [&](Point3 p) {
            Point3 d = p - f.origin;
            return std::atan2(dot(d, f.y) / curve.b, dot(d, f.x) / curve.a);
        };
        t0 = angle(s);
        t1 = angle(e);
        if (forward && (loop || t1 <= t0 + 1e-12))
            t1 += 2 * pi;
        if (!forward && (loop || t1 >= t0 - 1e-12))
            t1 -= 2 * pi;
    }

    /* The parameters of a spline edge's ends: the path from start to end, past the
     * seam of a closed curve (beyond its range) when the direction asks for it. */
    static void spline_range(const Curve& curve, Point3 s, Point3 e, bool loop, bool forward, double& us, double& ue)
    {
        double u0 = low(curve), u1 = high(curve);
        us = nearest_parameter(curve, s);
        ue = loop ? us : nearest_parameter(curve, e);
        if (curve.closed && forward && (loop || ue <= us))
            ue += u1 - u0;
        else if (curve.closed && !forward && (loop || ue >= us))
            ue -= u1 - u0;
    }

    /* The curve in the kernel's form; none for a straight or polyline edge. */
    bvk::Curve kernel_curve(const Curve& curve) const
    {
        bvk::Curve out;
        if (curve.kind == Curve::Conic) {
            out.kind = bvk::Curve::ellipse;
            out.origin = kernel_point(curve.frame.origin);
            out.x_axis = kernel_point(curve.frame.x);
            out.y_axis = kernel_point(curve.frame.y);
            out.major = curve.a;
            out.minor = curve.b;
        } else if (curve.kind == Curve::Spline) {
            out.kind = bvk::Curve::spline;
            out.degree = curve.degree;
            for (const Point3& p : curve.poles)
                out.poles.push_back(kernel_point(p));
            out.weights = curve.weights;
            out.knots = curve.knots;
        } else if (curve.kind == Curve::Straight && curve.line) {
            out.kind = bvk::Curve::line;
            out.origin = kernel_point(curve.frame.origin);
            out.x_axis = kernel_point(curve.frame.x);
        } else if (curve.kind == Curve::Points) {
            out.kind = bvk::Curve::spline; /* degree 1 through the points */
            out.degree = 1;
            for (size_t i = 0; i < curve.points.size(); ++i) {
                out.poles.push_back(kernel_point(curve.points[i]));
                out.knots.push_back(static_cast<double>(i));
            }
            out.knots.insert(out.knots.begin(), 0.0);
            out.knots.push_back(out.knots.back());
        }
        return out;
    }

    bvk::Curve exact_curve(const Curve& curve, int start, int end, bool forward) const
    {
        if (curve.kind != Curve::Conic && curve.kind != Curve::Spline)
            return {};
        bvk::Curve out = kernel_curve(curve);
        Point3 s = body_.vertices[static_cast<size_t>(start)], e = body_.vertices[static_cast<size_t>(end)];
        if (curve.kind == Curve::Conic)
            conic_range(curve, s, e, start == end, forward, out.start, out.end);
        else
            spline_range(curve, s, e, start == end, forward, out.start, out.end);
        return out;
    }

    std::vector<Point3> polyline(const Curve& curve, int start, int end, bool forward) const
    {
        std::vector<Point3> line;
        Point3 s = body_.vertices[static_cast<size_t>(start)], e = body_.vertices[static_cast<size_t>(end)];
        bool loop = start == end;
        if (curve.kind == Curve::Straight)
            return line;
        if (curve.kind == Curve::Points) {
            auto nearest = [&](Point3 p) {
                size_t best = 0;
                for (size_t i = 1; i < curve.points.size(); ++i)
                    if (length(curve.points[i] - p) < length(curve.points[best] - p))
                        best = i;
                return best;
            };
            size_t i = nearest(s), j = loop ? curve.points.size() - 1 : nearest(e);
            line.push_back(s);
            if (i < j)
                for (size_t k = i + 1; k < j; ++k)
                    line.push_back(curve.points[k]);
            else
                for (size_t k = i; k-- > j + 1;)
                    line.push_back(curve.points[k]);
            line.push_back(e);
            return line;
        }
        if (curve.kind == Curve::Conic) {
            const Frame& f = curve.frame;
            double t0, t1;
            conic_range(curve, s, e, loop, forward, t0, t1);
            int n = std::max(1, static_cast<int>(std::ceil(segments_per_turn * std::fabs(t1 - t0) / (2 * pi) - 1e-9)));
            line.push_back(s);
            for (int i = 1; i < n; ++i) {
                double t = t0 + (t1 - t0) * i / n;
                line.push_back(f.origin + (curve.a * std::cos(t)) * f.x + (curve.b * std::sin(t)) * f.y);
            }
            line.push_back(e);
            return line;
        }
        /* B-spline: the parameter path from the start vertex to the end vertex, across
         * the seam of a closed curve when the direction asks for it. */
        double u0 = low(curve), u1 = high(curve);
        double us = nearest_parameter(curve, s), ue = loop ? us : nearest_parameter(curve, e);
        std::vector<std::pair<double, double>> path;
        if (curve.closed && forward && (loop || ue <= us))
            path = {{us, u1}, {u0, ue}};
        else if (curve.closed && !forward && (loop || ue >= us))
            path = {{us, u0}, {u1, ue}};
        else
            path = {{us, ue}};
        line.push_back(s);
        for (const auto& piece : path)
            if (piece.first != piece.second)
                sample_spline(curve, piece.first, piece.second, line);
        if (line.size() < 2)
            line.push_back(e);
        line.back() = e;
        return line;
    }

    /* ---- curves on faces -------------------------------------------------------
     * The PCURVEs of a SURFACE_CURVE or SEAM_CURVE share its 3D curve's parameter, so
     * each is sampled between the parameters of the edge's two vertices.  Only lines and
     * B-splines in the parameter plane are followed; a pcurve that cannot be followed is
     * left out, never a failed read.  Points are kept in the kernel's parameters
     * (radians and metres), which differ from the file's by the context's units. */
    struct Pcurve {
        long long surface = 0;
        const Record* curve = nullptr;
    };

    void note_pcurves(const Record& ec, int index, const Curve& curve)
    {
        try {
            const Record& c = file_.deref(ec, file_.arg(ec, 3, "curve"), "curve");
            if (!StepFile::is_any(c, {"SURFACE_CURVE", "SEAM_CURVE"}))
                return;
            const Record& basis = file_.deref(c, file_.arg(c, 1, "3D curve"), "3D curve");
            const auto& ends = body_.edges[static_cast<size_t>(index)];
            double t0 = 0, t1 = 0;
            const bvk::Curve& exact = body_.edge_curves[static_cast<size_t>(index)];
            if (StepFile::is(basis, "LINE")) {
                Point3 origin = file_.point(file_.deref_as(basis, file_.arg(basis, 1, "point"), "point", {"CARTESIAN_POINT"}));
                const Record& vector = file_.deref_as(basis, file_.arg(basis, 2, "direction"), "direction", {"VECTOR"});
                double magnitude = file_.number(vector, file_.arg(vector, 2, "magnitude"), "magnitude");
                Point3 d = file_.direction(file_.deref(vector, file_.arg(vector, 1, "orientation"), "orientation"));
                if (!(magnitude > 0))
                    return;
                auto at = [&](int v) {
                    return dot((1.0 / factor_) * body_.vertices[static_cast<size_t>(v)] - origin, d) / magnitude;
                };
                t0 = at(ends.first);
                t1 = at(ends.second);
            } else if (curve.kind == Curve::Conic) {
                t0 = exact.start / angle_;
                t1 = exact.end / angle_;
            } else if (curve.kind == Curve::Spline) {
                t0 = exact.start;
                t1 = exact.end;
            } else {
                return;
            }
            edge_parameters_[index] = {t0, t1};
            if (StepFile::is(c, "SEAM_CURVE"))
                seam_edges_.insert(index);
            for (const Value& v : file_.list(c, file_.arg(c, 2, "associated geometry"), "associated geometry")) {
                const Record& pc = file_.deref(c, v, "associated geometry");
                if (!StepFile::is(pc, "PCURVE"))
                    continue;
                const Value& on = file_.arg(pc, 1, "basis surface");
                const Record& rep = file_.deref_as(pc, file_.arg(pc, 2, "reference to curve"), "reference to curve",
                                                   {"DEFINITIONAL_REPRESENTATION"});
                const auto& items = file_.list(rep, file_.arg(rep, 1, "items"), "items");
                if (on.kind != Value::Ref || items.empty())
                    continue;
                edge_pcurves_[index].push_back({on.ref, &file_.deref(rep, items.front(), "curve")});
            }
        } catch (const ReadFailure&) {
            edge_pcurves_.erase(index);
        }
    }

    /* Kernel parameters per file parameter in u and v; zero where not known. */
    bvk::Point2 parameter_scale(const bvk::Surface& s) const
    {
        auto along_profile = [&]() { return s.profile.kind == bvk::Curve::ellipse ? angle_ : 1.0; };
        switch (s.kind) {
        case bvk::Surface::plane:
            return {factor_, factor_};
        case bvk::Surface::cylinder:
        case bvk::Surface::cone:
            return {angle_, factor_};
        case bvk::Surface::sphere:
        case bvk::Surface::torus:
            return {angle_, angle_};
        case bvk::Surface::revolution:
            return {angle_, along_profile()};
        case bvk::Surface::extrusion:
            return {along_profile(), 1.0};
        case bvk::Surface::spline:
            return {1.0, 1.0};
        default:
            return {0.0, 0.0};
        }
    }

    /* One pcurve's points along a use, from its start to its end; empty when it cannot
     * be followed. */
    std::vector<bvk::Point2> pcurve_points(const bvk::EdgeUse& use, const Record& on, bvk::Point2 scale)
    {
        std::vector<bvk::Point2> points;
        try {
            auto [t0, t1] = edge_parameters_[use.edge];
            std::function<Point3(double)> at;
            Curve spline;
            int n = 1;
            if (StepFile::is(on, "LINE")) {
                Point3 origin = file_.point(file_.deref_as(on, file_.arg(on, 1, "point"), "point", {"CARTESIAN_POINT"}));
                const Record& vector = file_.deref_as(on, file_.arg(on, 2, "direction"), "direction", {"VECTOR"});
                double magnitude = file_.number(vector, file_.arg(vector, 2, "magnitude"), "magnitude");
                Point3 d = file_.direction(file_.deref(vector, file_.arg(vector, 1, "orientation"), "orientation"));
                at = [=](double t) { return origin + (t * magnitude) * d; };
            } else if (StepFile::partial(on, "B_SPLINE_CURVE") || StepFile::is(on, "B_SPLINE_CURVE_WITH_KNOTS")) {
                spline = read_spline(on, 1.0);
                at = [&](double t) { return evaluate(spline, t); };
                n = std::max<int>(pcurve_steps, 4 * (static_cast<int>(spline.poles.size()) - spline.degree));
                n = std::min(n, 4 * pcurve_steps);
            } else {
                return points;
            }
            for (int i = 0; i <= n; ++i) {
                Point3 p = at(t0 + (t1 - t0) * i / n);
                bvk::Point2 uv{scale.u * p.x, scale.v * p.y};
                if (!std::isfinite(uv.u) || !std::isfinite(uv.v))
                    return {};
                points.push_back(uv);
            }
        } catch (const ReadFailure&) {
            points.clear();
        }
        if (!use.forward)
            std::reverse(points.begin(), points.end());
        return points;
    }

    /* Gives each use of the face its curve on the surface.  An edge the face uses once
     * takes its one pcurve on that surface.  An edge it uses twice is a seam, one use
     * each way, with a pcurve for each side; which side is which the file does not say,
     * so it is decided by the geometry: the pairing whose ends join the neighbouring
     * uses' curves, else the one that winds the two uses about the face as its loop
     * must.  An edge used once with several pcurves on the surface takes the one that
     * joins its neighbours best.  Anything else (no pcurve, a seam with one) is left
     * out. */
    void assign_pcurves(std::vector<std::vector<bvk::EdgeUse>>& loops, long long on_surface, const bvk::Surface& surface)
    {
        bvk::Point2 scale = parameter_scale(surface);
        if (scale.u == 0.0 || edge_pcurves_.empty())
            return;
        struct Place {
            size_t loop, at;
        };
        std::map<int, std::vector<Place>> places;
        for (size_t l = 0; l < loops.size(); ++l)
            for (size_t k = 0; k < loops[l].size(); ++k)
                places[loops[l][k].edge].push_back({l, k});
        auto candidates = [&](int edge) {
            std::vector<const Record*> out;
            auto found = edge_pcurves_.find(edge);
            if (found != edge_pcurves_.end())
                for (const Pcurve& p : found->second)
                    if (p.surface == on_surface)
                        out.push_back(p.curve);
            return out;
        };
        auto use_at = [&](Place p) -> bvk::EdgeUse& { return loops[p.loop][p.at]; };
        /* How far a use's curve ends lie from those of its neighbours that have one. */
        double size = 0;
        auto gap_at = [&](Place p) {
            const std::vector<bvk::EdgeUse>& loop = loops[p.loop];
            const std::vector<bvk::Point2>& own = loop[p.at].pcurve;
            const std::vector<bvk::Point2>& before = loop[(p.at + loop.size() - 1) % loop.size()].pcurve;
            const std::vector<bvk::Point2>& after = loop[(p.at + 1) % loop.size()].pcurve;
            double gap = 0;
            if (!before.empty())
                gap += std::hypot(before.back().u - own.front().u, before.back().v - own.front().v);
            if (!after.empty())
                gap += std::hypot(own.back().u - after.front().u, own.back().v - after.front().v);
            for (const bvk::Point2& q : own)
                size = std::max(size, std::max(std::fabs(q.u), std::fabs(q.v)));
            return gap;
        };
        std::vector<std::pair<std::vector<Place>, std::vector<const Record*>>> seams, several;
        for (const auto& [edge, at] : places) {
            std::vector<const Record*> on = candidates(edge);
            if (on.size() == 1 && (at.size() == 1 || (at.size() == 2 && !seam_edges_.count(edge))))
                for (Place p : at)
                    use_at(p).pcurve = pcurve_points(use_at(p), *on[0], scale);
            else if (on.size() == 2 && at.size() == 2)
                seams.push_back({at, on});
            else if (on.size() > 1 && at.size() == 1)
                several.push_back({at, on});
        }
        for (const auto& [at, on] : seams) {
            bvk::EdgeUse &first = use_at(at[0]), &second = use_at(at[1]);
            std::vector<bvk::Point2> options[2][2]; /* [pcurve][use] */
            for (int c = 0; c < 2; ++c)
                for (int u = 0; u < 2; ++u)
                    options[c][u] = pcurve_points(u == 0 ? first : second, *on[static_cast<size_t>(c)], scale);
            if (options[0][0].empty() || options[1][0].empty())
                continue;
            double gap[2] = {0, 0};
            size = 0;
            for (int pairing = 0; pairing < 2; ++pairing) {
                /* pairing 0: the first pcurve to the first use */
                first.pcurve = options[pairing][0];
                second.pcurve = options[1 - pairing][1];
                for (Place p : at)
                    gap[pairing] += gap_at(p);
            }
            int pairing = -1;
            if (std::fabs(gap[0] - gap[1]) > 1e-6 * (1.0 + size))
                pairing = gap[0] < gap[1] ? 0 : 1;
            else if (at[0].loop == at[1].loop) {
                /* The two uses alone, joined end to end, span the face from one side of
                 * the seam to the other: they wind as the loop does, anticlockwise in
                 * the parameter plane for an outer loop on a surface of the face's sense. */
                double wind = (surface.same_sense ? 1.0 : -1.0) * (at[0].loop == 0 ? 1.0 : -1.0);
                double area[2] = {0, 0};
                for (int c = 0; c < 2; ++c) {
                    std::vector<bvk::Point2> ring = options[c][0];
                    ring.insert(ring.end(), options[1 - c][1].begin(), options[1 - c][1].end());
                    for (size_t i = 0; i < ring.size(); ++i) {
                        const bvk::Point2 &a = ring[i], &b = ring[(i + 1) % ring.size()];
                        area[c] += 0.5 * (a.u * b.v - b.u * a.v);
                    }
                }
                if (std::fabs(area[0] - area[1]) > 1e-9 * (1.0 + size * size))
                    pairing = wind * area[0] > wind * area[1] ? 0 : 1;
            }
            first.pcurve = pairing < 0 ? std::vector<bvk::Point2>{} : options[pairing][0];
            second.pcurve = pairing < 0 ? std::vector<bvk::Point2>{} : options[1 - pairing][1];
        }
        /* A use with several curves on one surface (two faces on one surface record,
         * each with its own), once the seams are settled: the one that joins its neighbours
         * best, the first on a tie. */
        for (const auto& [at, on] : several) {
            bvk::EdgeUse& use = use_at(at[0]);
            std::vector<bvk::Point2> best;
            double best_gap = 0;
            for (const Record* c : on) {
                use.pcurve = pcurve_points(use, *c, scale);
                double gap = gap_at(at[0]);
                if (!use.pcurve.empty() && (best.empty() || gap < best_gap - 1e-6 * (1.0 + size))) {
                    best = use.pcurve;
                    best_gap = gap;
                }
            }
            use.pcurve = best;
        }
    }

    void set_frame(bvk::Surface& surface, const Frame& frame) const
    {
        surface.origin = kernel_point(frame.origin);
        surface.x_axis = kernel_point(frame.x);
        surface.y_axis = kernel_point(frame.y);
        surface.z_axis = kernel_point(frame.z);
    }

    double length_above(const Record& s, size_t index, const char* role, bool zero_allowed)
    {
        double value = factor_ * file_.number(s, file_.arg(s, index, role), role);
        if (!(value > 0.0) && !(zero_allowed && value == 0.0))
            file_.fail(s, std::string("has a ") + role + " that is not above 0");
        return value;
    }

    /* A face's surface in the kernel's form; an entity that is no surface the reader
     * follows is kept as unknown, by its type name, and that face is not meshed. */
    bvk::Surface read_surface(const Record& from, const Value& v, int depth)
    {
        const Record& s = file_.deref(from, v, "surface");
        if (depth >= max_reference_depth)
            file_.fail(s, "surfaces nested too deep (a reference cycle?)");
        bvk::Surface surface;
        if (StepFile::is_any(s, {"PLANE", "CYLINDRICAL_SURFACE", "CONICAL_SURFACE", "SPHERICAL_SURFACE",
                                 "TOROIDAL_SURFACE", "DEGENERATE_TOROIDAL_SURFACE"}))
            set_frame(surface, placement(s, file_.arg(s, 1, "position")));
        if (StepFile::is(s, "PLANE")) {
            surface.kind = bvk::Surface::plane;
        } else if (StepFile::is(s, "CYLINDRICAL_SURFACE")) {
            surface.kind = bvk::Surface::cylinder;
            surface.radius = length_above(s, 2, "radius", false);
        } else if (StepFile::is(s, "CONICAL_SURFACE")) {
            surface.kind = bvk::Surface::cone;
            surface.radius = length_above(s, 2, "radius", true);
            surface.semi_angle = angle_ * file_.number(s, file_.arg(s, 3, "semi-angle"), "semi-angle");
            if (!(std::fabs(surface.semi_angle) > 0.0 && std::fabs(surface.semi_angle) < 0.5 * pi))
                file_.fail(s, "has a semi-angle of " + std::to_string(surface.semi_angle) +
                                  " radians (above 0, below a right angle is read)");
        } else if (StepFile::is(s, "SPHERICAL_SURFACE")) {
            surface.kind = bvk::Surface::sphere;
            surface.radius = length_above(s, 2, "radius", false);
        } else if (StepFile::is_any(s, {"TOROIDAL_SURFACE", "DEGENERATE_TOROIDAL_SURFACE"})) {
            surface.kind = bvk::Surface::torus;
            surface.radius = length_above(s, 2, "major radius", true);
            surface.minor_radius = length_above(s, 3, "minor radius", false);
        } else if (StepFile::is(s, "SURFACE_OF_REVOLUTION")) {
            surface.kind = bvk::Surface::revolution;
            surface.profile = kernel_curve(read_profile(s, file_.arg(s, 1, "swept curve")));
            const Record& axis = file_.deref_as(s, file_.arg(s, 2, "axis position"), "axis position", {"AXIS1_PLACEMENT"});
            Frame frame;
            frame.origin = factor_ * file_.point(file_.deref_as(axis, file_.arg(axis, 1, "location"), "location",
                                                                {"CARTESIAN_POINT"}));
            const Record* direction = file_.deref_optional(axis, file_.arg(axis, 2, "axis"), "axis");
            frame.z = direction ? file_.direction(*direction) : Point3{0, 0, 1};
            frame.x = std::fabs(frame.z.x) < 0.9 ? Point3{1, 0, 0} : Point3{0, 1, 0};
            frame.x = frame.x - dot(frame.x, frame.z) * frame.z;
            frame.x = (1.0 / length(frame.x)) * frame.x;
            frame.y = cross(frame.z, frame.x);
            set_frame(surface, frame);
        } else if (StepFile::is(s, "SURFACE_OF_LINEAR_EXTRUSION")) {
            surface.kind = bvk::Surface::extrusion;
            surface.profile = kernel_curve(read_profile(s, file_.arg(s, 1, "swept curve")));
            const Record& vector = file_.deref_as(s, file_.arg(s, 2, "extrusion axis"), "extrusion axis", {"VECTOR"});
            double magnitude = factor_ * file_.number(vector, file_.arg(vector, 2, "magnitude"), "magnitude");
            if (!(magnitude > 0))
                file_.fail(vector, "has a magnitude that is not above 0");
            surface.z_axis = kernel_point(
                magnitude * file_.direction(file_.deref(vector, file_.arg(vector, 1, "orientation"), "orientation")));
        } else if (StepFile::partial(s, "B_SPLINE_SURFACE") ||
                   StepFile::is_any(s, {"B_SPLINE_SURFACE_WITH_KNOTS", "BEZIER_SURFACE", "UNIFORM_SURFACE",
                                        "QUASI_UNIFORM_SURFACE"})) {
            read_spline_surface(s, surface);
        } else if (StepFile::is(s, "RECTANGULAR_TRIMMED_SURFACE")) {
            /* the face's loops trim it already */
            return read_surface(s, file_.arg(s, 1, "basis surface"), depth + 1);
        } else if (StepFile::is(s, "OFFSET_SURFACE")) {
            surface = read_surface(s, file_.arg(s, 1, "basis surface"), depth + 1);
            double distance = factor_ * file_.number(s, file_.arg(s, 2, "distance"), "distance");
            if (surface.kind == bvk::Surface::unknown)
                return surface;
            surface.offset += distance;
        } else {
            surface.kind = bvk::Surface::unknown;
            surface.type = StepFile::type_name(s);
        }
        return surface;
    }

    /* The simple form keeps every argument in one list (name first); the complex form
     * spreads them over B_SPLINE_SURFACE, B_SPLINE_SURFACE_WITH_KNOTS and
     * RATIONAL_B_SPLINE_SURFACE partials. */
    void read_spline_surface(const Record& c, bvk::Surface& surface)
    {
        const Partial* base = c.complex ? StepFile::partial(c, "B_SPLINE_SURFACE") : &c.parts.front();
        if (!base)
            file_.fail(c, "has no B_SPLINE_SURFACE part");
        size_t o = c.complex ? 0 : 1;
        surface.kind = bvk::Surface::spline;
        int degrees[2];
        for (int d = 0; d < 2; ++d) {
            const char* role = d == 0 ? "u degree" : "v degree";
            double degree = file_.number(c, file_.arg(c, *base, o + d, role), role);
            if (!(degree >= 1 && degree <= max_spline_degree) || degree != std::floor(degree))
                file_.fail(c, "has " + std::string(role) + " " + std::to_string(degree) + " (1 to " +
                                  std::to_string(max_spline_degree) + " is read)");
            degrees[d] = static_cast<int>(degree);
        }
        surface.u_degree = degrees[0];
        surface.v_degree = degrees[1];
        const auto& rows = file_.list(c, file_.arg(c, *base, o + 2, "control points"), "control points");
        for (const Value& row : rows) {
            const auto& points = file_.list(c, row, "control point row");
            if (surface.v_count == 0)
                surface.v_count = static_cast<int>(points.size());
            if (static_cast<int>(points.size()) != surface.v_count)
                file_.fail(c, "has control point rows of different lengths");
            for (const Value& p : points)
                surface.poles.push_back(
                    kernel_point(factor_ * file_.point(file_.deref_as(c, p, "control point", {"CARTESIAN_POINT"}))));
        }
        surface.u_count = static_cast<int>(rows.size());
        size_t nu = static_cast<size_t>(surface.u_count), nv = static_cast<size_t>(surface.v_count);
        if (nu < static_cast<size_t>(surface.u_degree) + 1 || nv < static_cast<size_t>(surface.v_degree) + 1)
            file_.fail(c, "has " + std::to_string(nu) + " by " + std::to_string(nv) +
                              " control points, too few for degrees " + std::to_string(surface.u_degree) + " and " +
                              std::to_string(surface.v_degree));
        std::string type = c.complex ? std::string() : c.parts.front().type;
        const Partial* with_knots = c.complex ? StepFile::partial(c, "B_SPLINE_SURFACE_WITH_KNOTS")
                                              : (type == "B_SPLINE_SURFACE_WITH_KNOTS" ? base : nullptr);
        if (with_knots) {
            size_t k = c.complex ? 0 : 8;
            surface.u_knots = expanded_knots(c, *with_knots, k, k + 2, nu, surface.u_degree, "u ");
            surface.v_knots = expanded_knots(c, *with_knots, k + 1, k + 3, nv, surface.v_degree, "v ");
        } else {
            std::string form = c.complex ? (StepFile::partial(c, "BEZIER_SURFACE")           ? "BEZIER_SURFACE"
                                            : StepFile::partial(c, "QUASI_UNIFORM_SURFACE") ? "QUASI_UNIFORM_SURFACE"
                                            : StepFile::partial(c, "UNIFORM_SURFACE")       ? "UNIFORM_SURFACE"
                                                                                             : "")
                                         : type;
            /* the surface forms imply their knots as the curve forms of the same name do */
            std::string curve_form = form.empty() ? form : form.substr(0, form.size() - 7) + "CURVE";
            surface.u_knots = implied_knots(c, curve_form, nu, surface.u_degree);
            surface.v_knots = implied_knots(c, curve_form, nv, surface.v_degree);
        }
        check_knots(c, surface.u_knots, nu, surface.u_degree, "u ");
        check_knots(c, surface.v_knots, nv, surface.v_degree, "v ");
        if (const Partial* rational = StepFile::partial(c, "RATIONAL_B_SPLINE_SURFACE")) {
            for (const Value& row : file_.list(c, file_.arg(c, *rational, 0, "weights"), "weights")) {
                const auto& weights = file_.list(c, row, "weight row");
                if (weights.size() != nv)
                    file_.fail(c, "has a row of " + std::to_string(weights.size()) + " weights for " +
                                      std::to_string(nv) + " control points");
                for (const Value& w : weights) {
                    double weight = file_.number(c, w, "weight");
                    if (!(weight > 0.0))
                        file_.fail(c, "has a weight that is not above 0");
                    surface.weights.push_back(weight);
                }
            }
            if (surface.weights.size() != surface.poles.size())
                file_.fail(c, "has " + std::to_string(surface.weights.size()) + " weights for " +
                                  std::to_string(surface.poles.size()) + " control points");
        }
    }

    const StepFile& file_;
    double factor_, angle_;
    const std::map<long long, Rgb>& colours_;
    Body body_;
    std::unordered_map<long long, int> vertex_index_, point_vertex_index_, edge_index_;
    std::unordered_map<int, std::vector<Pcurve>> edge_pcurves_;
    std::unordered_map<int, std::pair<double, double>> edge_parameters_;
    std::set<int> seam_edges_;
    std::map<std::pair<int, int>, int> polygon_edge_index_;
    std::set<long long> seen_faces_;
    std::vector<int> last_loop_edges_;
};

} // namespace

Frame read_frame(const StepFile& file, const Record& a, double factor)
{
    Frame frame;
    frame.origin = factor * file.point(file.deref_as(a, file.arg(a, 1, "location"), "location", {"CARTESIAN_POINT"}));
    const Record* axis = file.deref_optional(a, file.arg(a, 2, "axis"), "axis");
    const Record* ref = file.deref_optional(a, file.arg(a, 3, "reference direction"), "reference direction");
    frame.z = axis ? file.direction(*axis) : Point3{0, 0, 1};
    Point3 x = ref ? file.direction(*ref) : Point3{1, 0, 0};
    x = x - dot(x, frame.z) * frame.z;
    if (length(x) < 1e-12) { /* reference along the axis: any perpendicular will do */
        x = std::fabs(frame.z.x) < 0.9 ? Point3{1, 0, 0} : Point3{0, 1, 0};
        x = x - dot(x, frame.z) * frame.z;
    }
    frame.x = (1.0 / length(x)) * x;
    frame.y = cross(frame.z, frame.x);
    return frame;
}

Body read_body(const StepFile& file, const Record& shape, double factor, double angle,
               const std::map<long long, Rgb>& colours)
{
    BodyReader reader(file, factor, angle, colours);
    return reader.read(shape);
}

double angle_factor(const StepFile& file, const Record& rep)
{
    const Partial* part = rep.complex ? StepFile::partial(rep, "REPRESENTATION") : &rep.parts.front();
    if (!part || part->args.size() < 3)
        return 1.0;
    const Record* context = file.deref_optional(rep, file.arg(rep, *part, 2, "context"), "context");
    const Partial* assigned = context ? StepFile::partial(*context, "GLOBAL_UNIT_ASSIGNED_CONTEXT") : nullptr;
    if (!assigned)
        return 1.0;
    for (const Value& value : file.list(*context, file.arg(*context, *assigned, context->complex ? 0 : 2, "units"), "units")) {
        const Record& unit = file.deref(*context, value, "unit");
        if (!StepFile::partial(unit, "PLANE_ANGLE_UNIT"))
            continue;
        const Partial* converted = StepFile::partial(unit, "CONVERSION_BASED_UNIT");
        if (!converted)
            return 1.0; /* the radian (a prefixed one is not met in practice) */
        const Record& measure = file.deref(unit, file.arg(unit, *converted, unit.complex ? 1 : 2, "conversion factor"),
                                           "conversion factor");
        double amount = file.number(measure, file.arg(measure, 0, "value"), "value");
        if (!(amount > 0.0) || !std::isfinite(amount))
            file.fail(unit, "converts its angle to no angle");
        return amount;
    }
    return 1.0;
}

} // namespace stepread
