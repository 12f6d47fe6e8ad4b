/* Platform calls of the stand-in kernel on bodies and their topology: queries, the
 * homogeneous transform, the body check, geometry simplification and sharing, and the
 * removal of redundant topology (vertex merging, shared with the repair library). */
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include "kernel_geometry.h"
#include "kernel_store.h"

using namespace bvk::store;

namespace {

// Answers queries on the kernel store's bodies, moves them, checks them and tidies them, working
// on vertex, edge and face records found by tag. The entry points check their outputs and tags
// through Call or the ask_ helpers before they touch a record. A face loop is held as vertex tags
// and, in some faces, also as the edge uses in loop_edges; code that changes one form must keep
// the other in step. Merging is done in one place, merge_body_vertices, which redirects edges and
// loops to the surviving vertices before it destroys what is left over. Failing calls are arranged
// to leave the body as it was.
double distance(const bvk::Point& a, const bvk::Point& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The tag must name a live vertex, because the lookup result is used at once.
bvk::Point vertex_at(BM_ENTITY_t vertex) { return find_as<Vertex>(vertex)->at; }

/* An edge's ends without regard to direction. */
std::pair<BM_ENTITY_t, BM_ENTITY_t> ends_of(const Edge& edge)
{
    // The lower tag goes first, so an edge from 9 to 4 and one from 4 to 9 both give the key (4,
    // 9).
    return edge.from < edge.to ? std::make_pair(edge.from, edge.to) : std::make_pair(edge.to, edge.from);
}

/* Whether the edge is the straight segment between its vertices: a curved edge whose
 * ends meet is a closed edge, and two curved edges between the same vertices are two
 * edges (the halves of a circle), where two straight ones would be one. */
bool straight(const Edge& edge)
{
    return edge.polyline.get().empty() && (edge.curve.get().kind == bvk::Curve::none || edge.curve.get().kind == bvk::Curve::line);
}

/* Every loop of a face as vertex tags: the outer one, then the holes. */
std::vector<std::vector<BM_ENTITY_t>*> loops_of(Face& face)
{
    // The position in this list is also the index into face.loop_edges, so the outer loop must
    // stay first. The pointers lead into the face itself and hold only while its holes vector is
    // not resized.
    std::vector<std::vector<BM_ENTITY_t>*> loops{&face.loop};
    for (auto& hole : face.holes)
        loops.push_back(&hole);
    return loops;
}

/* Each vertex mapped to the earliest vertex of the body within tolerance of it.  A grid
 * of cells one tolerance wide keeps this linear; exact coincidence uses the
 * coordinates themselves as the key. */
std::map<BM_ENTITY_t, BM_ENTITY_t> coincident_vertices(const Body& body, double tolerance)
{
    // Holds only the vertices that go; a vertex with no entry here survives.
    std::map<BM_ENTITY_t, BM_ENTITY_t> merged;
    using Key = std::tuple<double, double, double>;
    // Only surviving vertices are filed in the cells, so merges do not chain. With tolerance 1 and
    // vertices at x = 0, 0.9 and 1.8 in that order, the second joins the first, but the third is
    // 1.8 from the only vertex filed and survives.
    std::map<Key, std::vector<BM_ENTITY_t>> cells;
    auto cell_of = [&](const bvk::Point& p) {
        // Keeps the division below from being done with zero; exact matching goes through the
        // other map and does not use cells.
        if (tolerance <= 0)
            return Key{0, 0, 0};
        return Key{std::floor(p.x / tolerance), std::floor(p.y / tolerance), std::floor(p.z / tolerance)};
    };
    std::map<std::tuple<double, double, double>, BM_ENTITY_t> exact;
    for (BM_ENTITY_t vertex : body.vertices) {
        bvk::Point at = vertex_at(vertex);
        if (tolerance <= 0) {
            // The first vertex at a position takes the key; emplace refuses later ones and hands
            // back that first vertex as the one to merge into.
            auto placed = exact.emplace(std::make_tuple(at.x, at.y, at.z), vertex);
            if (!placed.second)
                merged[vertex] = placed.first->second;
            continue;
        }
        Key home = cell_of(at);
        // Zero means that no vertex near enough has been found yet.
        BM_ENTITY_t keeper = 0;
        // Two points less than one tolerance apart differ by at most one cell on each axis, so the
        // 27 cells around the home cell hold every candidate. The steps are doubles because the
        // keys are.
        for (double dx = -1; dx <= 1; ++dx)
            for (double dy = -1; dy <= 1; ++dy)
                for (double dz = -1; dz <= 1; ++dz) {
                    auto cell = cells.find(Key{std::get<0>(home) + dx, std::get<1>(home) + dy, std::get<2>(home) + dz});
                    if (cell == cells.end())
                        continue;
                    // The comparison is strict, so points exactly one tolerance apart stay
                    // separate. Among several candidates the lowest tag wins, not the nearest
                    // vertex.
                    for (BM_ENTITY_t other : cell->second)
                        if (distance(vertex_at(other), at) < tolerance && (!keeper || other < keeper))
                            keeper = other;
                }
        if (keeper)
            merged[vertex] = keeper;
        else
            cells[home].push_back(vertex);
    }
    return merged;
}

/* Removes repeated consecutive vertices from a loop (cyclically); true if it changed. */
bool drop_repeats(std::vector<BM_ENTITY_t>& loop)
{
    std::vector<BM_ENTITY_t> kept;
    for (BM_ENTITY_t vertex : loop)
        if (kept.empty() || kept.back() != vertex)
            kept.push_back(vertex);
    // The loop is cyclic, so its last vertex must not equal its first: 5, 5, 7, 8, 5 becomes 5, 7,
    // 8, 5 above and 5, 7, 8 here. A loop of one repeated vertex shrinks to that single vertex,
    // not to nothing.
    while (kept.size() > 1 && kept.front() == kept.back())
        kept.pop_back();
    // Vertices are only ever removed, so comparing the sizes is enough to see a change.
    bool changed = kept.size() != loop.size();
    loop = std::move(kept);
    return changed;
}

/* Merges vertices (see coincident_vertices), then drops edges that are
 * zero-length or repeat an earlier edge, and repeats in face loops. */
int merge_body_vertices(BM_ENTITY_t tag, double tolerance)
{
    // A tag that names no body gives -1, which keeps it apart from 0, a body with nothing to
    // merge.
    Body* body = find_as<Body>(tag);
    if (!body)
        return -1;
    std::map<BM_ENTITY_t, BM_ENTITY_t> merged = coincident_vertices(*body, tolerance);
    auto survivor = [&](BM_ENTITY_t vertex) {
        auto it = merged.find(vertex);
        return it == merged.end() ? vertex : it->second;
    };
    // Entities are collected here and destroyed at the very end, because the loop rebuild still
    // reads the ends of dropped edges to work out directions.
    std::vector<BM_ENTITY_t> doomed;
    std::map<std::pair<BM_ENTITY_t, BM_ENTITY_t>, BM_ENTITY_t> seen; /* straight edges by their ends */
    std::map<BM_ENTITY_t, BM_ENTITY_t> edge_survivor;                 /* 0: the edge went to a point */
    for (BM_ENTITY_t edge_tag : body->edges) {
        Edge* edge = find_as<Edge>(edge_tag);
        // Curved edges are redirected as well, before the test below lets them go on: they keep
        // their place even when both ends become one vertex.
        edge->from = survivor(edge->from);
        edge->to = survivor(edge->to);
        if (!straight(*edge))
            continue;
        if (edge->from == edge->to) {
            edge_survivor[edge_tag] = 0;
            doomed.push_back(edge_tag);
            continue;
        }
        // The first edge in body order with these ends is kept. Since only kept edges enter this
        // map, an edge named as a survivor is never itself dropped.
        auto kept = seen.emplace(ends_of(*edge), edge_tag);
        if (!kept.second) {
            edge_survivor[edge_tag] = kept.first->second;
            doomed.push_back(edge_tag);
        }
    }
    for (BM_ENTITY_t face_tag : body->faces) {
        Face* face = find_as<Face>(face_tag);
        std::vector<std::vector<BM_ENTITY_t>*> loops = loops_of(*face);
        for (std::vector<BM_ENTITY_t>* loop : loops)
            for (BM_ENTITY_t& vertex : *loop)
                vertex = survivor(vertex);
        // Without edge uses the vertex tags are the whole loop, so removing repeats finishes the
        // work.
        if (face->loop_edges.empty()) {
            for (std::vector<BM_ENTITY_t>* loop : loops)
                drop_repeats(*loop);
            continue;
        }
        // A loop that knows its edges is rebuilt from them: the start of every edge
        // use that is left.
        for (size_t l = 0; l < face->loop_edges.size() && l < loops.size(); ++l) {
            std::vector<Coedge> kept;
            for (Coedge coedge : face->loop_edges[l]) {
                auto replaced = edge_survivor.find(coedge.edge);
                if (replaced != edge_survivor.end()) {
                    // The edge shrank to a point, so its use is left out; the uses on either side
                    // now meet at the surviving vertex.
                    if (!replaced->second)
                        continue;
                    const Edge& original = *find_as<Edge>(coedge.edge);
                    const Edge& other = *find_as<Edge>(replaced->second);
                    // Both edges have the same two ends by now, so different starts mean opposite
                    // directions. If a forward use of 4 to 9 is replaced by an edge from 9 to 4,
                    // the use becomes reversed and still starts at 4.
                    if (other.from != original.from)
                        coedge.forward = !coedge.forward;
                    coedge.edge = replaced->second;
                }
                kept.push_back(std::move(coedge));
            }
            // The vertex tags are derived afresh from the remaining uses, which keeps the two
            // forms of the loop in agreement.
            loops[l]->clear();
            for (const Coedge& coedge : kept) {
                const Edge& edge = *find_as<Edge>(coedge.edge);
                loops[l]->push_back(coedge.forward ? edge.from : edge.to);
            }
            face->loop_edges[l] = std::move(kept);
        }
    }
    for (const auto& gone : merged)
        doomed.push_back(gone.first);
    // By now no edge or loop of this body refers to these entities any more.
    for (BM_ENTITY_t entity : doomed)
        destroy(entity);
    // Counts merged vertices only; edges dropped along the way are not included.
    return static_cast<int>(merged.size());
}

BM_error_t need_body(const Call& call, BM_ENTITY_t body) { return call.need(body, BM_CLASS_body); }

} // namespace

int bvk::merge_vertices(BM_ENTITY_t body, double tolerance)
{
    // A tolerance that is negative, infinite or not a number merges nothing and gives 0 for a real
    // body. Zero is allowed and merges exactly coincident vertices.
    if (!std::isfinite(tolerance) || tolerance < 0)
        return find_as<Body>(body) ? 0 : -1;
    return merge_body_vertices(body, tolerance);
}

BM_error_t BM_BODY_ask_type(BM_ENTITY_t body, int* body_type)
{
    // The lambda only picks the wanted field; the routine name and the expected class are passed
    // along with it. The two body queries for faces and edges below follow the same pattern.
    return ask_record<Body>("BM_BODY_ask_type", body, BM_CLASS_body, body_type,
                            [](const Body& record, int& out) { out = record.type; });
}

BM_error_t BM_BODY_ask_faces(BM_ENTITY_t body, int* n_faces, BM_ENTITY_t** faces)
{
    return ask_member_list<Body>("BM_BODY_ask_faces", body, BM_CLASS_body, &Body::faces, n_faces, faces);
}

BM_error_t BM_BODY_ask_edges(BM_ENTITY_t body, int* n_edges, BM_ENTITY_t** edges)
{
    return ask_member_list<Body>("BM_BODY_ask_edges", body, BM_CLASS_body, &Body::edges, n_edges, edges);
}

BM_error_t BM_FACE_ask_body(BM_ENTITY_t face, BM_ENTITY_t* body)
{
    return ask_record<Face>("BM_FACE_ask_body", face, BM_CLASS_face, body,
                            [](const Face& record, BM_ENTITY_t& out) { out = record.body; });
}

BM_error_t BM_EDGE_ask_body(BM_ENTITY_t edge, BM_ENTITY_t* body)
{
    return ask_record<Edge>("BM_EDGE_ask_body", edge, BM_CLASS_edge, body,
                            [](const Edge& record, BM_ENTITY_t& out) { out = record.body; });
}

/* Column vector (x, y, z, 1) times the matrix, divided by the homogeneous part (the
 * [3][3] element for every affine matrix). */
static bool apply(const double m[4][4], bvk::Point& p)
{
    // The fourth coordinate of 1 lets the last matrix column act as a translation: an identity
    // matrix with 5 in [0][3] takes x = 1 to 6. An identity matrix with 2 in [3][3] takes (4, 6,
    // 8) to (2, 3, 4).
    double in[4] = {p.x, p.y, p.z, 1.0};
    double out[4] = {0, 0, 0, 0};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            out[row] += m[row][column] * in[column];
    if (out[3] == 0.0)
        return false;
    // The point is overwritten before the finite test, so a false result can leave it changed;
    // callers therefore pass a copy.
    p = bvk::Point{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Only positions, polylines, curves and surfaces are replaced. No entity is made or destroyed, so
// tags the caller holds stay valid.
BM_error_t BM_BODY_transform(BM_ENTITY_t body, BM_ENTITY_t transf, double tolerance, int* n_exact,
                             BM_ENTITY_t** exact, void* tracking)
{
    Call call("BM_BODY_transform");
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_outputs(n_exact, "the count of exact entities", exact, "the exact entities"))
        return code;
    if (BM_error_t code = need_body(call, body))
        return code;
    if (BM_error_t code = call.need(transf, BM_CLASS_transf))
        return code;
    if (!std::isfinite(tolerance) || tolerance < 0)
        return call.fail(BM_ERROR_bad_argument, "tolerance must be finite and not negative");
    const Body* target = find_as<Body>(body);
    const double (*matrix)[4] = find_as<Transf>(transf)->matrix.rows();
    // Work out every new position first: a point that cannot be placed leaves the body
    // exactly as it was.  Only what moves is held: an empty polyline, a curve of kind
    // none and a surface of kind none or unknown stay as they are, and in most bodies
    // that is every one (so those lists are not reserved).
    std::vector<bvk::Point> vertices;
    vertices.reserve(target->vertices.size());
    // The record pointers kept in these lists stay good because nothing is created or destroyed
    // between collecting and assigning.
    std::vector<std::pair<Edge*, std::vector<bvk::Point>>> polylines;
    std::vector<std::pair<Edge*, bvk::Curve>> curves;
    std::vector<std::pair<Face*, bvk::Surface>> surfaces;
    for (BM_ENTITY_t vertex : target->vertices) {
        bvk::Point at = vertex_at(vertex);
        if (!apply(matrix, at))
            return call.fail(BM_ERROR_bad_argument, "transform sends a vertex to infinity");
        vertices.push_back(at);
    }
    for (BM_ENTITY_t tag : target->edges) {
        Edge* edge = find_as<Edge>(tag);
        if (!edge->polyline.get().empty()) {
            // The transform works on this copy, so a failure at a later point, edge or face simply
            // drops it.
            polylines.emplace_back(edge, edge->polyline.get());
            for (bvk::Point& point : polylines.back().second)
                if (!apply(matrix, point))
                    return call.fail(BM_ERROR_bad_argument, "transform sends a curve point to infinity");
        }
        // Tested separately from the polyline: an edge that holds both has both moved.
        if (edge->curve.get().kind != bvk::Curve::none) {
            curves.emplace_back(edge, edge->curve.get());
            if (!bvk::geometry::transform_curve(curves.back().second, matrix))
                return call.fail(BM_ERROR_bad_argument, "transform does not keep the shape of a curved edge");
        }
    }
    for (BM_ENTITY_t tag : target->faces) {
        Face* face = find_as<Face>(tag);
        bvk::Surface::Kind kind = face->surface.get().kind;
        if (kind == bvk::Surface::none || kind == bvk::Surface::unknown)
            continue;
        surfaces.emplace_back(face, face->surface.get());
        if (!bvk::geometry::transform_surface(surfaces.back().second, matrix))
            return call.fail(BM_ERROR_bad_argument, "transform does not keep the shape of a curved face");
    }
    // No failing return follows, so the new geometry goes in as a whole. The index pairs each
    // position with its vertex because the positions were gathered in this same order.
    for (size_t i = 0; i < vertices.size(); ++i)
        find_as<Vertex>(target->vertices[i])->at = vertices[i];
    for (auto& moved : polylines)
        moved.first->polyline = std::move(moved.second);
    for (auto& moved : curves)
        moved.first->curve = std::move(moved.second);
    for (auto& moved : surfaces)
        moved.first->surface = std::move(moved.second);
    *n_exact = 0;
    *exact = nullptr;
    return BM_ERROR_none;
}

static std::vector<BM_check_fault_t> faults_of(const Body& body, int max_faults)
{
    std::vector<BM_check_fault_t> faults;
    auto report = [&](int state, BM_ENTITY_t entity, const bvk::Point& at) {
        // A limit of zero or less means no limit. With a limit of 2 the scan still runs to its
        // end, but a third fault is not stored; as wire edges are looked for last, they are the
        // first to be crowded out.
        if (max_faults <= 0 || static_cast<int>(faults.size()) < max_faults)
            faults.push_back(BM_check_fault_t{state, entity, {at.x, at.y, at.z}});
    };
    // The pairs serve loops known only by vertices: which sides exist as edges, and which are
    // used. Loops with edge uses record the edge tags themselves in used_edges.
    std::set<std::pair<BM_ENTITY_t, BM_ENTITY_t>> edges, used;
    std::set<BM_ENTITY_t> used_edges;
    for (BM_ENTITY_t tag : body.edges) {
        const Edge& edge = *find_as<Edge>(tag);
        edges.insert(ends_of(edge));
        // An edge counts as closed when its ends are one vertex or lie nearer than the session
        // precision. That is a fault only for a straight edge; a full circle is properly closed.
        bool closed = edge.from == edge.to || distance(vertex_at(edge.from), vertex_at(edge.to)) < session_precision();
        if (closed && straight(edge))
            report(bvk::check_zero_length_edge, tag, vertex_at(edge.from));
    }
    for (BM_ENTITY_t tag : body.faces) {
        Face& face = *find_as<Face>(tag);
        std::vector<std::vector<BM_ENTITY_t>*> loops = loops_of(face);
        for (size_t l = 0; l < loops.size(); ++l) {
            const std::vector<BM_ENTITY_t>& loop = *loops[l];
            if (l < face.loop_edges.size() && !face.loop_edges[l].empty()) {
                // The loop's own edges: each one of this body, each ending where the next starts.
                const std::vector<Coedge>& coedges = face.loop_edges[l];
                bool curved = false;
                for (size_t k = 0; k < coedges.size(); ++k) {
                    const Edge* edge = find_as<Edge>(coedges[k].edge);
                    // The remainder wraps the last use round to the first. A loop of a single
                    // closed edge is its own successor, and passes because it ends where it
                    // starts.
                    const Edge* next = find_as<Edge>(coedges[(k + 1) % coedges.size()].edge);
                    // One report is enough here: with an edge missing or belonging to another
                    // body, the ends that follow cannot be compared, so the walk stops.
                    if (!edge || edge->body != face.body || !next || next->body != face.body) {
                        report(bvk::check_open_face_loop, tag, loop.empty() ? bvk::Point{0, 0, 0} : vertex_at(loop[0]));
                        break;
                    }
                    curved = curved || !straight(*edge);
                    used_edges.insert(coedges[k].edge);
                    // A reversed use runs from the edge's end to its start. A forward use of 3 to
                    // 5 followed by a reversed use of 8 to 5 fits, since both values are 5.
                    BM_ENTITY_t end = coedges[k].forward ? edge->to : edge->from;
                    BM_ENTITY_t next_start = coedges[(k + 1) % coedges.size()].forward ? next->from : next->to;
                    if (end != next_start)
                        report(bvk::check_open_face_loop, tag, vertex_at(end));
                }
                // Fewer than three straight edges enclose no area, but one curved edge lifts the
                // rule: two half circles make a sound loop.
                if (!curved && coedges.size() < 3)
                    report(bvk::check_short_face_loop, tag, loop.empty() ? bvk::Point{0, 0, 0} : vertex_at(loop[0]));
                continue;
            }
            if (loop.size() < 3) {
                report(bvk::check_short_face_loop, tag, loop.empty() ? bvk::Point{0, 0, 0} : vertex_at(loop[0]));
                continue;
            }
            for (size_t i = 0; i < loop.size(); ++i) {
                BM_ENTITY_t a = loop[i], b = loop[(i + 1) % loop.size()];
                // Ordered in the same way as ends_of, otherwise the lookup among the body's edges
                // would miss sides walked backwards.
                auto side = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
                used.insert(side);
                if (!edges.count(side))
                    report(bvk::check_open_face_loop, tag, vertex_at(a));
            }
        }
    }
    // Edges that no face uses are reported only in solid bodies.
    if (body.type == BM_BODY_type_solid)
        for (BM_ENTITY_t tag : body.edges) {
            const Edge& edge = *find_as<Edge>(tag);
            // An edge of this kind has already been reported as zero-length, so it is not reported
            // again as a wire edge.
            bool degenerate = edge.from == edge.to && straight(edge);
            // Use is accepted by tag or by end vertices, because a loop without edge uses cannot
            // say which of several edges between two vertices it follows.
            if (!degenerate && !used_edges.count(tag) && !used.count(ends_of(edge)))
                report(bvk::check_wire_edge, tag, vertex_at(edge.from));
        }
    return faults;
}

BM_error_t BM_BODY_check(BM_ENTITY_t body, const BM_BODY_check_o_t* options, int* n_faults,
                         BM_check_fault_t** faults)
{
    Call call("BM_BODY_check");
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_outputs(n_faults, "the fault count", faults, "the faults"))
        return code;
    if (!options)
        return call.fail(BM_ERROR_bad_argument, "no options given");
    // The version is tested before the other option fields are read and before the body tag, so a
    // wrong version is what gets reported when both are bad.
    if (options->version != 2)
        return call.fail(BM_ERROR_bad_version, "check options version " + std::to_string(options->version));
    if (BM_error_t code = need_body(call, body))
        return code;
    // Faults in the body do not make the call fail; they are its result, and the count tells
    // whether there are any.
    return call.hand_out(faults_of(*find_as<Body>(body), options->max_faults), n_faults, faults);
}

BM_error_t BM_BODY_simplify_geom(BM_ENTITY_t body, BM_logical_t local, int* n_simplified, BM_ENTITY_t** simplified)
{
    Call call("BM_BODY_simplify_geom");
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_outputs(n_simplified, "the count", simplified, "the faces"))
        return code;
    if (BM_error_t code = need_body(call, body))
        return code;
    // What can still go is a vertex that a loop repeats (a loop that knows its edges
    // repeats a vertex only at a closed edge, which stays).  The faces changed are
    // handed back.
    std::vector<BM_ENTITY_t> changed;
    for (BM_ENTITY_t face : find_as<Body>(body)->faces) {
        if (!find_as<Face>(face)->loop_edges.empty())
            continue;
        // This is a trial on a copy, so the face stays untouched until the result has been handed
        // out.
        std::vector<BM_ENTITY_t> loop = find_as<Face>(face)->loop;
        if (drop_repeats(loop))
            changed.push_back(face);
    }
    // The list is handed out before any face is changed. If that fails, the body is still as it
    // was and the code goes back to the caller; otherwise the same removal is repeated on the real
    // loops.
    BM_error_t code = call.hand_out(changed, n_simplified, simplified);
    if (code == BM_ERROR_none)
        for (BM_ENTITY_t face : changed)
            drop_repeats(find_as<Face>(face)->loop);
    return code;
}

BM_error_t BM_BODY_share_geom(BM_ENTITY_t body, BM_logical_t local, int* n_shared)
{
    Call call("BM_BODY_share_geom");
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_output(n_shared, "the count"))
        return code;
    if (BM_error_t code = need_body(call, body))
        return code;
    // A vertex that several faces meet at is geometry they share.
    std::map<BM_ENTITY_t, int> faces_at;
    for (BM_ENTITY_t face : find_as<Body>(body)->faces) {
        // A set counts a vertex once per face, even when the face's loops name it more than once.
        std::set<BM_ENTITY_t> corners;
        for (const std::vector<BM_ENTITY_t>* loop : loops_of(*find_as<Face>(face)))
            corners.insert(loop->begin(), loop->end());
        for (BM_ENTITY_t vertex : corners)
            ++faces_at[vertex];
    }
    int shared = 0;
    // In a cube whose faces share their corner vertices, each of the 8 corners is met by three
    // faces, giving 8; a lone triangle gives 0. Separate vertices at the same position are not
    // counted together.
    for (const auto& vertex : faces_at)
        if (vertex.second > 1)
            ++shared;
    *n_shared = shared;
    return BM_ERROR_none;
}

BM_error_t BM_TOPOL_delete_redundant(BM_ENTITY_t topol)
{
    Call call("BM_TOPOL_delete_redundant");
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = need_body(call, topol))
        return code;
    // Zero tolerance restricts the merge to vertices with identical coordinates. The body was
    // checked above, so the -1 result cannot occur here.
    merge_body_vertices(topol, 0.0);
    return BM_ERROR_none;
}

BM_error_t BM_TOPOL_track_r_f(BM_TOPOL_track_r_t* tracking)
{
    Call call("BM_TOPOL_track_r_f");
    if (BM_error_t code = call.injected())
        return code;
    if (!tracking)
        return call.fail(BM_ERROR_bad_argument, "no tracking record given");
    // The array is released before the record is cleared, so on failure the record keeps its
    // pointer and count. The record itself remains the caller's.
    if (BM_error_t code = release(tracking->tracks))
        return call.fail(code, "the tracks are not the kernel's and no free function is registered");
    tracking->tracks = nullptr;
    tracking->n_tracks = 0;
    return BM_ERROR_none;
}
