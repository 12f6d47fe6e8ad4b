/* Control of the stand-in kernel: building bodies, attributes, assemblies and
 * transforms the way a reader would (no platform call, never faulted), and observing
 * what bodies, attributes and transforms hold now. */
#include <cmath>
#include <cstring>
#include <unordered_map>
#include "kernel_store.h"

namespace bvk {

using namespace store;

namespace {

bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool valid_shape(const BodySpec& shape)
{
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
    return true;
}

/* The attribute definition of that name, made with one field of field_type when the
 * session has none; 0 when the existing one does not hold such a field first. */
BM_ENTITY_t definition_for(const std::string& name, int field_type)
{
    BM_ENTITY_t definition = ensure_attdef(name, field_type);
    const Attdef* found = find_as<Attdef>(definition);
    if (!found || found->field_types.empty() || found->field_types[0] != field_type)
        return 0;
    return definition;
}

BM_ENTITY_t add_attrib(BM_ENTITY_t owner, const std::string& definition_name, Field value)
{
    if (!find(owner))
        return 0;
    BM_ENTITY_t definition = definition_for(definition_name, value.type);
    if (!definition)
        return 0;
    std::vector<Field> fields;
    for (int type : find_as<Attdef>(definition)->field_types) {
        Field empty;
        empty.type = type;
        fields.push_back(empty);
    }
    fields[0] = std::move(value);
    return attach_attrib(owner, definition, std::move(fields));
}

/* Whether part is assembly or holds it somewhere below (an instance loop). */
bool contains(BM_ENTITY_t part, BM_ENTITY_t assembly)
{
    if (part == assembly)
        return true;
    const Assembly* below = find_as<Assembly>(part);
    if (!below)
        return false;
    for (BM_ENTITY_t instance : below->instances)
        if (contains(find_as<Instance>(instance)->part, assembly))
            return true;
    return false;
}

} // namespace

BM_ENTITY_t make_body(const BodySpec& shape)
{
    if (!valid_shape(shape))
        return BM_ENTITY_null;
    BM_ENTITY_t body = create(BM_CLASS_body, Body{shape.body_type, {}, {}, {}});
    Body made{shape.body_type, {}, {}, {}};
    for (const Point& p : shape.vertices)
        made.vertices.push_back(create(BM_CLASS_vertex, Vertex{body, p}));
    for (size_t i = 0; i < shape.edges.size(); ++i) {
        Edge edge{body, made.vertices[shape.edges[i].first], made.vertices[shape.edges[i].second], {}};
        if (!shape.edge_polylines.empty())
            edge.polyline = shape.edge_polylines[i];
        made.edges.push_back(create(BM_CLASS_edge, std::move(edge)));
    }
    for (const auto& loop : shape.faces) {
        Face face{body, {}};
        for (int index : loop)
            face.loop.push_back(made.vertices[index]);
        made.faces.push_back(create(BM_CLASS_face, std::move(face)));
    }
    *find_as<Body>(body) = std::move(made);
    return body;
}

BM_ENTITY_t make_box(int body_type, Point low, Point high)
{
    BodySpec shape;
    shape.body_type = body_type;
    // Vertex i has bit 0 for x, bit 1 for y, bit 2 for z at the high side.
    for (int i = 0; i < 8; ++i)
        shape.vertices.push_back(Point{i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z});
    shape.edges = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7}, {7, 6}, {6, 4}, {0, 4}, {1, 5}, {3, 7}, {2, 6}};
    // Loops run anticlockwise seen from outside.
    shape.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return make_body(shape);
}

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

BM_ENTITY_t make_assembly() { return create(BM_CLASS_assembly, Assembly{}); }

BM_ENTITY_t make_transf(const double matrix[4][4])
{
    if (!matrix || !transf_is_valid(matrix))
        return BM_ENTITY_null;
    Transf made;
    made.matrix.set(matrix);
    return create(BM_CLASS_transf, made);
}

BM_ENTITY_t add_instance(BM_ENTITY_t assembly, BM_ENTITY_t part, BM_ENTITY_t transf)
{
    const Assembly* parent = find_as<Assembly>(assembly);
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
        transf = copy_transf(transf);
    }
    BM_ENTITY_t instance = create(BM_CLASS_instance, Instance{assembly, part, transf});
    find_as<Transf>(transf)->instance = instance;
    find_as<Assembly>(assembly)->instances.push_back(instance);
    if (Assembly* sub_assembly = find_as<Assembly>(part))
        sub_assembly->times_instanced += 1;
    return instance;
}

void destroy(const std::vector<BM_ENTITY_t>& entities)
{
    for (BM_ENTITY_t tag : entities)
        if (Entity* entity = find(tag))
            if (deletable_class(entity->entity_class))
                store::destroy(tag);
}

BodyGeometry body_geometry(BM_ENTITY_t body)
{
    BodyGeometry geometry;
    const Body* found = find_as<Body>(body);
    if (!found)
        return geometry;
    geometry.body_type = found->type;
    std::unordered_map<BM_ENTITY_t, int> index_of;
    for (BM_ENTITY_t vertex : found->vertices) {
        index_of[vertex] = static_cast<int>(geometry.vertices.size());
        geometry.vertices.push_back(find_as<Vertex>(vertex)->at);
    }
    for (BM_ENTITY_t tag : found->edges) {
        const Edge* edge = find_as<Edge>(tag);
        geometry.edges.emplace_back(index_of[edge->from], index_of[edge->to]);
        geometry.edge_polylines.push_back(edge->polyline);
        geometry.edge_tags.push_back(tag);
    }
    for (BM_ENTITY_t tag : found->faces) {
        std::vector<int> loop;
        for (BM_ENTITY_t vertex : find_as<Face>(tag)->loop)
            loop.push_back(index_of[vertex]);
        geometry.faces.push_back(std::move(loop));
        geometry.face_tags.push_back(tag);
    }
    return geometry;
}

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
            info.ints = first.ints;
            info.doubles = first.doubles;
            info.text = first.text;
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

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
