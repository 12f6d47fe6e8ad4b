/* Control of the stand-in kernel: building bodies, attributes, assemblies and
 * transforms the way a reader would (no platform call, never faulted), and observing
 * what bodies, attributes and transforms hold now. */
#include <cmath>
#include <cstdint>
#include <cstring>
#include "kernel_geometry.h"
#include "kernel_store.h"

namespace bvk {

using namespace store;

namespace {

// NaN fails std::isfinite just as an infinity does, so a single bad coordinate rejects the point.
bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

/* Inner loops and the edges of every loop: in range, and each loop's edges joined end
 * to start in its vertex order. */
bool valid_bounds(const BodySpec& shape)
{
    // The counts are taken as int because vertex and edge indices are signed and are compared with
    // them below.
    size_t n_faces = shape.faces.size();
    int n_vertices = static_cast<int>(shape.vertices.size()), n_edges = static_cast<int>(shape.edges.size());
    // A per-face list is optional as a whole: empty means not given, otherwise it needs one entry
    // per face, because the loop below and make_body both index it by the face number.
    if (!shape.face_holes.empty() && shape.face_holes.size() != n_faces)
        return false;
    if (!shape.face_loop_edges.empty() && shape.face_loop_edges.size() != n_faces)
        return false;
    for (size_t f = 0; f < n_faces; ++f) {
        // The outer loop comes first and the holes follow in order, the same order the edge lists
        // are read in. For a face with two holes, uses_of_loops[0] bounds the outside and entries
        // 1 and 2 bound the holes. The pointers go into shape, which does not change here.
        std::vector<const std::vector<int>*> loops{&shape.faces[f]};
        if (!shape.face_holes.empty())
            for (const auto& hole : shape.face_holes[f]) {
                // The range of the outer loop's indices is tested in valid_shape; holes get that
                // test here, and a hole must also have at least one vertex.
                if (hole.empty())
                    return false;
                for (int index : hole)
                    if (index < 0 || index >= n_vertices)
                        return false;
                loops.push_back(&hole);
            }
        // A face may leave out its edges even when other faces give theirs. Once it lists edges
        // for one loop it needs an entry for each of its loops, though an entry may itself be
        // empty.
        if (shape.face_loop_edges.empty() || shape.face_loop_edges[f].empty())
            continue;
        const auto& uses_of_loops = shape.face_loop_edges[f];
        if (uses_of_loops.size() != loops.size())
            return false;
        for (size_t l = 0; l < loops.size(); ++l) {
            const std::vector<int>& vertices = *loops[l];
            const std::vector<EdgeUse>& uses = uses_of_loops[l];
            if (uses.empty()) /* a vertex loop, or edges between consecutive vertices */
                continue;
            if (uses.size() != vertices.size())
                return false;
            for (size_t k = 0; k < uses.size(); ++k) {
                // The edge index is tested before it is used to read shape.edges on the next line.
                if (uses[k].edge < 0 || uses[k].edge >= n_edges)
                    return false;
                const auto& ends = shape.edges[static_cast<size_t>(uses[k].edge)];
                // A use against the edge's direction swaps its ends. Edge {3, 2} used with forward
                // false runs from 2 to 3, so it fits the place where the loop goes from vertex 2
                // to vertex 3.
                int first = uses[k].forward ? ends.first : ends.second;
                int last = uses[k].forward ? ends.second : ends.first;
                // The remainder closes the loop: with four vertices, the use at k = 3 must end at
                // vertices[0]. The list cannot be empty here, since uses is not empty and has the
                // same size.
                if (first != vertices[k] || last != vertices[(k + 1) % vertices.size()])
                    return false;
                for (const Point2& p : uses[k].pcurve)
                    if (!std::isfinite(p.u) || !std::isfinite(p.v))
                        return false;
            }
        }
    }
    return true;
}

// Surfaces and curves may be left out altogether, but a partial list is refused, because make_body
// pairs them with faces and edges by index. What makes a single surface or curve acceptable is
// decided in geometry.
bool valid_geometry(const BodySpec& shape)
{
    if (!shape.face_surfaces.empty() && shape.face_surfaces.size() != shape.faces.size())
        return false;
    if (!shape.edge_curves.empty() && shape.edge_curves.size() != shape.edges.size())
        return false;
    for (const Surface& surface : shape.face_surfaces)
        if (!geometry::valid_surface(surface))
            return false;
    for (const Curve& curve : shape.edge_curves)
        if (!geometry::valid_curve(curve))
            return false;
    return true;
}

// This is the gate in front of make_body, which afterwards indexes vertices, edges and the
// optional lists with no tests of its own. A new index or per-face list in BodySpec therefore
// needs its test here or in the two helpers called at the end.
bool valid_shape(const BodySpec& shape)
{
    // The body type is tested as a numeric range, so any value from the solid constant up to the
    // general one passes.
    if (shape.body_type < BM_BODY_type_solid || shape.body_type > BM_BODY_type_general)
        return false;
    int n_vertices = static_cast<int>(shape.vertices.size());
    auto in_range = [&](int index) { return index >= 0 && index < n_vertices; };
    for (const Point& p : shape.vertices)
        if (!finite(p))
            return false;
    for (const auto& edge : shape.edges)
        if (!in_range(edge.first) || !in_range(edge.second))
            return false;
    // Polylines are given for all edges or for none, but a single polyline may be empty.
    if (!shape.edge_polylines.empty() && shape.edge_polylines.size() != shape.edges.size())
        return false;
    for (const auto& line : shape.edge_polylines)
        for (const Point& p : line)
            if (!finite(p))
                return false;
    for (const auto& face : shape.faces)
        for (int index : face)
            if (!in_range(index))
                return false;
    return valid_bounds(shape) && valid_geometry(shape);
}

/* The attribute definition of that name, made with one field of field_type when the
 * session has none; 0 when the existing one does not hold such a field first. */
BM_ENTITY_t definition_for(const std::string& name, int field_type)
{
    // An existing definition comes back from ensure_attdef whatever its fields are, so the first
    // field's type is compared here. If a name was first defined for strings, asking for it with
    // doubles gives 0.
    BM_ENTITY_t definition = ensure_attdef(name, field_type);
    const Attdef* found = find_as<Attdef>(definition);
    if (!found || found->field_types.empty() || found->field_types[0] != field_type)
        return 0;
    return definition;
}

// The shared end of the three add_..._attrib functions. The owner is looked up first, so a dead
// owner does not leave a newly made definition behind.
BM_ENTITY_t add_attrib(BM_ENTITY_t owner, const std::string& definition_name, Field value)
{
    if (!find(owner))
        return 0;
    // value.type has to be read before value is moved into the field list further down.
    BM_ENTITY_t definition = definition_for(definition_name, value.type);
    if (!definition)
        return 0;
    // The value fills the first field (definition_for saw it is of its type), the
    // others are left empty.
    const std::vector<int>& types = find_as<Attdef>(definition)->field_types;
    Fields fields;
    // An attribute gets as many fields as its definition has types. With types string, integer,
    // double and a string value, the result is that string followed by an integer field and a
    // double field holding no values.
    fields.reserve(types.size());
    fields.push_back(std::move(value));
    for (size_t i = 1; i < types.size(); ++i) {
        fields.emplace_back();
        fields.back().type = types[i];
    }
    return attach_attrib(owner, definition, std::move(fields));
}

/* Whether part is assembly or holds it somewhere below (an instance loop). */
bool contains(BM_ENTITY_t part, BM_ENTITY_t assembly)
{
    // A part counts as containing itself, which is what ends the search with true when the
    // recursion reaches the assembly looked for.
    if (part == assembly)
        return true;
    const Assembly* below = find_as<Assembly>(part);
    if (!below)
        return false;
    // The recursion ends because add_instance refuses an instance that would close a loop. It
    // follows the instance tags without testing the lookup, so an assembly's list must hold live
    // instances.
    for (BM_ENTITY_t instance : below->instances)
        if (contains(find_as<Instance>(instance)->part, assembly))
            return true;
    return false;
}

} // namespace

// Either the whole body is made or nothing is: the shape is tested before the first create, and a
// refused shape gives BM_ENTITY_null. Index i in the shape becomes place i in the body's own
// lists.
BM_ENTITY_t make_body(const BodySpec& shape)
{
    if (!valid_shape(shape))
        return BM_ENTITY_null;
    // An empty body is created first because its vertices, edges and faces each store its tag.
    BM_ENTITY_t body = create(Body{shape.body_type, {}, {}, {}});
    // The member lists are gathered in this separate value and moved into the stored body at the
    // end, so no pointer to the stored body is held across the many create calls.
    Body made{shape.body_type, {}, {}, {}};
    made.vertices.reserve(shape.vertices.size());
    made.edges.reserve(shape.edges.size());
    made.faces.reserve(shape.faces.size());
    // Vertices come before edges and edges before faces, since each kind refers to the tags of the
    // earlier ones. Creating the vertices in one go also lets body_geometry find their indices by
    // subtraction when the tags follow one another.
    for (const Point& p : shape.vertices)
        made.vertices.push_back(create(Vertex{body, p}));
    for (size_t i = 0; i < shape.edges.size(); ++i) {
        Edge edge{body, made.vertices[shape.edges[i].first], made.vertices[shape.edges[i].second], {}, {}};
        if (!shape.edge_polylines.empty())
            edge.polyline = shape.edge_polylines[i];
        made.edges.push_back(create(std::move(edge)));
    }
    if (!shape.edge_curves.empty())
        for (size_t i = 0; i < shape.edges.size(); ++i)
            find_as<Edge>(made.edges[i])->curve = shape.edge_curves[i];
    // Turns a loop of vertex indices into tags; it serves outer loops and holes alike, and
    // valid_shape has already tested the indices.
    auto vertex_tags = [&](const std::vector<int>& loop) {
        std::vector<BM_ENTITY_t> tags;
        tags.reserve(loop.size());
        for (int index : loop)
            tags.push_back(made.vertices[static_cast<size_t>(index)]);
        return tags;
    };
    for (size_t f = 0; f < shape.faces.size(); ++f) {
        Face face;
        face.body = body;
        face.loop = vertex_tags(shape.faces[f]);
        if (!shape.face_holes.empty()) {
            face.holes.reserve(shape.face_holes[f].size());
            for (const auto& hole : shape.face_holes[f])
                face.holes.push_back(vertex_tags(hole));
        }
        // The edge lists keep the order outer loop first, then holes. An empty list is stored as
        // an empty entry, so later entries still match their loops.
        if (!shape.face_loop_edges.empty()) {
            face.loop_edges.reserve(shape.face_loop_edges[f].size());
            for (const auto& uses : shape.face_loop_edges[f]) {
                std::vector<Coedge> coedges;
                coedges.reserve(uses.size());
                for (const EdgeUse& use : uses)
                    coedges.push_back(Coedge{made.edges[static_cast<size_t>(use.edge)], use.forward, use.pcurve});
                face.loop_edges.push_back(std::move(coedges));
            }
        }
        if (!shape.face_surfaces.empty())
            face.surface = shape.face_surfaces[f];
        made.faces.push_back(create(std::move(face)));
    }
    *find_as<Body>(body) = std::move(made);
    return body;
}

// The vertex loops assume that low is below high on each axis. Exchanging the two on one axis
// mirrors the box and turns the loops round; the corners are not put in order here.
BM_ENTITY_t make_box(int body_type, Point low, Point high)
{
    BodySpec shape;
    shape.body_type = body_type;
    // Vertex i has bit 0 for x, bit 1 for y, bit 2 for z at the high side.
    for (int i = 0; i < 8; ++i)
        shape.vertices.push_back(Point{i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z});
    // By the bit rule above, vertex 5 (binary 101) lies at high x, low y, high z. The first four
    // edges go round the low z side, the next four round the high z side, and the last four join
    // the two. The faces below come in the order low z, high z, low y, high y, low x, high x.
    shape.edges = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7}, {7, 6}, {6, 4}, {0, 4}, {1, 5}, {3, 7}, {2, 6}};
    // Loops run anticlockwise seen from outside.
    shape.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // The box gives no edge uses, surfaces, curves or polylines, so make_body leaves those parts
    // of its faces and edges empty.
    return make_body(shape);
}

// An existing definition wins over field_type, so a caller that depends on the type must look at
// it, as definition_for does. The type matters only when a definition has to be made.
BM_ENTITY_t ensure_attdef(const std::string& name, int field_type)
{
    if (name.empty())
        return BM_ENTITY_null;
    if (BM_ENTITY_t existing = find_attdef(name))
        return existing;
    if (field_type != BM_ATTRIB_field_integer && field_type != BM_ATTRIB_field_double &&
        field_type != BM_ATTRIB_field_string)
        return BM_ENTITY_null;
    Attdef definition;
    definition.name = name;
    definition.attdef_class = BM_ATTDEF_class_01;
    definition.field_types = {field_type};
    return create_attdef(std::move(definition));
}

// The type set on the value both selects the definition's field type and labels the stored field,
// so it has to match the member that is filled. The same holds for the two functions below.
BM_ENTITY_t add_string_attrib(BM_ENTITY_t owner, const std::string& definition, const std::string& text)
{
    Field value;
    value.type = BM_ATTRIB_field_string;
    value.text = text;
    return add_attrib(owner, definition, std::move(value));
}

BM_ENTITY_t add_doubles_attrib(BM_ENTITY_t owner, const std::string& definition, const std::vector<double>& values)
{
    Field value;
    value.type = BM_ATTRIB_field_double;
    value.doubles = values;
    return add_attrib(owner, definition, std::move(value));
}

BM_ENTITY_t add_ints_attrib(BM_ENTITY_t owner, const std::string& definition, const std::vector<int>& values)
{
    Field value;
    value.type = BM_ATTRIB_field_integer;
    value.ints = values;
    return add_attrib(owner, definition, std::move(value));
}

BM_ENTITY_t make_assembly() { return create(Assembly{}); }

// Gives BM_ENTITY_null for a missing or invalid matrix. The values are copied, so the caller's
// array need not outlive the call.
BM_ENTITY_t make_transf(const double matrix[4][4])
{
    if (!matrix || !transf_is_valid(matrix))
        return BM_ENTITY_null;
    Transf made;
    made.matrix.set(matrix);
    return create(std::move(made));
}

// Places part, a body or an assembly, inside assembly. The tests come before anything is created
// or linked, so a refused call changes nothing.
BM_ENTITY_t add_instance(BM_ENTITY_t assembly, BM_ENTITY_t part, BM_ENTITY_t transf)
{
    const Assembly* parent = find_as<Assembly>(assembly);
    // The walk through part is needed only if assembly is already placed somewhere, since
    // otherwise nothing can hold it. If A holds B, B has a count of 1, and adding A to B is
    // refused because contains(A, B) is true. Adding an assembly to itself needs its own test,
    // because its count may still be 0.
    if (!parent || !(find_as<Body>(part) || find_as<Assembly>(part)) || part == assembly ||
        (parent->times_instanced > 0 && contains(part, assembly)))
        return BM_ENTITY_null;
    if (transf != BM_ENTITY_null && !find_as<Transf>(transf))
        return BM_ENTITY_null;
    // An instance owns its transf: none given means in place, and one that another
    // instance already owns is copied.
    if (transf == BM_ENTITY_null) {
        const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        transf = make_transf(identity);
    } else if (find(find_as<Transf>(transf)->instance)) {
        // The instance then refers to the copy, not to the tag the caller passed, and later
        // changes through the caller's transform do not concern this instance.
        transf = copy_transf(transf);
    }
    // The links run both ways: the instance names its assembly and transform, the transform names
    // its instance, and the assembly lists the instance. BM_ENTITY_delete relies on the
    // transform's link to refuse one that is in use.
    BM_ENTITY_t instance = create(Instance{assembly, part, transf});
    find_as<Transf>(transf)->instance = instance;
    find_as<Assembly>(assembly)->instances.push_back(instance);
    // This count is what allows the loop test above to be skipped, so it must rise with each
    // placing of an assembly. Bodies are not counted.
    if (Assembly* sub_assembly = find_as<Assembly>(part))
        sub_assembly->times_instanced += 1;
    return instance;
}

// More lenient than BM_ENTITY_delete: tags no longer alive and classes that cannot be deleted
// alone are passed over. The lookup is made afresh for each tag, because an earlier one may have
// taken it along. The store:: prefix picks the single-tag function instead of this one.
void destroy(const std::vector<BM_ENTITY_t>& entities)
{
    for (BM_ENTITY_t tag : entities)
        if (Entity* entity = find(tag))
            if (deletable_class(entity->entity_class))
                store::destroy(tag);
}

BodyGeometry body_geometry(BM_ENTITY_t body, bool exact)
{
    BodyGeometry geometry;
    body_geometry(body, exact, &geometry);
    return geometry;
}

// Refills out, so a caller reading many bodies can keep one BodyGeometry and reuse its memory.
// With exact false, the holes, edge uses, surfaces and curves stay empty; vertices, edges,
// polylines, outer loops and tags are filled either way.
void body_geometry(BM_ENTITY_t body, bool exact, BodyGeometry* out)
{
    BodyGeometry& geometry = *out;
    geometry.body_type = 0;
    geometry.vertices.clear();
    geometry.edges.clear();
    geometry.edge_tags.clear();
    geometry.face_tags.clear();
    geometry.face_holes.clear();
    geometry.face_loop_edges.clear();
    geometry.face_surfaces.clear();
    geometry.edge_curves.clear();
    const Body* found = find_as<Body>(body);
    if (!found) {
        // These two lists were left alone above to keep their inner storage, so they must be
        // emptied here or a failed lookup would show the previous body's faces and polylines.
        geometry.faces.clear();
        geometry.edge_polylines.clear();
        return;
    }
    // The loops and polylines are written over in place, keeping the room of each.
    geometry.faces.resize(found->faces.size());
    geometry.edge_polylines.resize(found->edges.size());
    geometry.body_type = found->type;
    TagMap index_of, edge_index_of; /* tag to index in the lists below */
    // A body made at once has its vertices' tags one after another: a vertex's index is
    // then its tag's distance from the first, found without index_of's search.
    const std::vector<BM_ENTITY_t>& vertex_tags = found->vertices;
    bool vertex_run = true;
    // Tags 41, 42, 43 form a run and tag 43 gets index 2; tags 41, 43, 44 do not and go through
    // index_of. A body with one vertex counts as a run.
    for (size_t i = 1; i < vertex_tags.size() && vertex_run; ++i)
        vertex_run = vertex_tags[i] == vertex_tags[i - 1] + 1;
    auto vertex_index = [&](BM_ENTITY_t tag) {
        if (!vertex_run)
            return index_of[tag];
        // The unsigned cast lets one comparison catch tags on both sides of the run. With a first
        // tag of 41, tag 40 gives -1, which becomes 4294967295 and fails the test, so the index is
        // 0.
        auto offset = static_cast<std::uint32_t>(tag - vertex_tags.front());
        return offset < vertex_tags.size() ? static_cast<int>(offset) : 0;
    };
    if (!vertex_run)
        index_of.reserve(found->vertices.size());
    geometry.vertices.reserve(found->vertices.size());
    geometry.edges.reserve(found->edges.size());
    geometry.edge_tags.reserve(found->edges.size());
    geometry.face_tags.reserve(found->faces.size());
    if (exact) {
        edge_index_of.reserve(found->edges.size());
        geometry.edge_curves.reserve(found->edges.size());
        geometry.face_holes.reserve(found->faces.size());
        geometry.face_loop_edges.reserve(found->faces.size());
        geometry.face_surfaces.reserve(found->faces.size());
    }
    for (BM_ENTITY_t vertex : found->vertices) {
        if (!vertex_run)
            index_of.add(vertex, static_cast<int>(geometry.vertices.size()));
        geometry.vertices.push_back(find_as<Vertex>(vertex)->at);
    }
    // Sorting has to come after the last add and before the first vertex_index call, which is in
    // the edge loop below.
    index_of.sort();
    for (BM_ENTITY_t tag : found->edges) {
        const Edge* edge = find_as<Edge>(tag);
        // The size of edges is the index of the edge being read, so the polyline must be stored
        // before emplace_back raises it.
        geometry.edge_polylines[geometry.edges.size()] = edge->polyline.get();
        geometry.edges.emplace_back(vertex_index(edge->from), vertex_index(edge->to));
        if (exact) {
            geometry.edge_curves.push_back(edge->curve.get());
            // Edge indices are needed only to translate the edge uses of faces, hence the test for
            // exact. As above, the size is read before the tag is pushed.
            edge_index_of.add(tag, static_cast<int>(geometry.edge_tags.size()));
        }
        geometry.edge_tags.push_back(tag);
    }
    edge_index_of.sort();
    auto vertex_indices = [&](const std::vector<BM_ENTITY_t>& tags) {
        std::vector<int> loop;
        loop.reserve(tags.size());
        for (BM_ENTITY_t vertex : tags)
            loop.push_back(vertex_index(vertex));
        return loop;
    };
    for (BM_ENTITY_t tag : found->faces) {
        const Face& face = *find_as<Face>(tag);
        // The number of face tags so far is this face's index. Clearing the reused loop drops the
        // previous body's indices but keeps its capacity.
        std::vector<int>& loop = geometry.faces[geometry.face_tags.size()];
        loop.clear();
        loop.reserve(face.loop.size());
        for (BM_ENTITY_t vertex : face.loop)
            loop.push_back(vertex_index(vertex));
        geometry.face_tags.push_back(tag);
        if (!exact)
            continue;
        // An entry is added even for a face without holes, so that face_holes, face_loop_edges and
        // face_surfaces stay in step with faces.
        geometry.face_holes.emplace_back();
        geometry.face_holes.back().reserve(face.holes.size());
        for (const auto& hole : face.holes)
            geometry.face_holes.back().push_back(vertex_indices(hole));
        geometry.face_loop_edges.emplace_back();
        geometry.face_loop_edges.back().reserve(face.loop_edges.size());
        for (const auto& coedges : face.loop_edges) {
            std::vector<EdgeUse> uses;
            uses.reserve(coedges.size());
            // Turns the stored edge tag back into an index while keeping direction and pcurve, the
            // reverse of what make_body did with the EdgeUse.
            for (const Coedge& coedge : coedges)
                uses.push_back(EdgeUse{edge_index_of[coedge.edge], coedge.forward, coedge.pcurve});
            geometry.face_loop_edges.back().push_back(std::move(uses));
        }
        geometry.face_surfaces.push_back(face.surface.get());
    }
}

// Copies the tag lists out, so the caller may delete entities while going through them. For
// anything but a live body it returns false and leaves both lists as they were.
bool body_members(BM_ENTITY_t body, std::vector<BM_ENTITY_t>* faces, std::vector<BM_ENTITY_t>* edges)
{
    const Body* found = find_as<Body>(body);
    if (!found)
        return false;
    *faces = found->faces;
    *edges = found->edges;
    return true;
}

// Reports the first field of each attribute; further fields are not shown. An attribute without
// fields still appears, with its tag and definition name.
std::vector<AttribInfo> attribs_of(BM_ENTITY_t entity)
{
    std::vector<AttribInfo> infos;
    const Entity* owner = find(entity);
    if (!owner)
        return infos;
    for (BM_ENTITY_t tag : owner->attribs) {
        const Attrib* attrib = find_as<Attrib>(tag);
        AttribInfo info;
        info.tag = tag;
        info.definition = find_as<Attdef>(attrib->definition)->name;
        if (!attrib->fields.empty()) {
            const Field& first = attrib->fields[0];
            info.field_type = first.type;
            info.ints = first.ints.get();
            info.doubles = first.doubles.get();
            info.text = first.text;
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

// On false the caller's matrix is left as it was.
bool transf_matrix(BM_ENTITY_t transf, double matrix[4][4])
{
    const Transf* found = find_as<Transf>(transf);
    if (!found || !matrix)
        return false;
    found->matrix.get(matrix);
    return true;
}

std::string transmit_text(BM_ENTITY_t entity) { return transmit_block(entity); }

} // namespace bvk
