/* The model parser: JSON text to a checked Model, or the first problem with its place
 * (a JSON path) and what is wrong.  Lengths are converted to metres here and a box is
 * expanded to its topology, so the builder only ever sees explicit bodies.  Nothing
 * here touches the kernel. */
#include "model_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include "bvkernel/bvkernel.h"

namespace bvproe_model {
namespace {

/* The parsed document's storage, given back all at once when the model has been read:
 * the document is millions of small pieces that die while the model and the kernel's
 * records are being made, and freed one by one they would leave the heap riddled with
 * holes too small for what comes after (a large assembly's peak was a quarter free
 * space).  Only parse_model's own document lives in it. */
class DocumentArena {
public:
    DocumentArena() = default;
    DocumentArena(const DocumentArena&) = delete;
    DocumentArena& operator=(const DocumentArena&) = delete;
    ~DocumentArena()
    {
        for (char* chunk : chunks_)
            std::free(chunk);
    }
    void* allocate(size_t bytes)
    {
        bytes = (bytes + alignment - 1) / alignment * alignment;
        if (bytes > left_) {
            size_t size = std::max(bytes, chunk_size);
            chunks_.reserve(chunks_.size() + 1);
            char* chunk = static_cast<char*>(std::malloc(size));
            if (chunk == nullptr)
                throw std::bad_alloc();
            chunks_.push_back(chunk);
            next_ = chunk;
            left_ = size;
        }
        void* block = next_;
        next_ += bytes;
        left_ -= bytes;
        return block;
    }

private:
    static constexpr size_t chunk_size = 1 << 20;
    static constexpr size_t alignment = alignof(std::max_align_t);
    std::vector<char*> chunks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

/* The arena of the parse under way; null outside parse_model, where the document type
 * is never made. */
DocumentArena* document_arena = nullptr;

template <class T> struct ArenaAllocator {
    using value_type = T;
    ArenaAllocator() = default;
    template <class U> ArenaAllocator(const ArenaAllocator<U>&) {}
    T* allocate(size_t n)
    {
        if (document_arena == nullptr)
            return std::allocator<T>().allocate(n);
        return static_cast<T*>(document_arena->allocate(n * sizeof(T)));
    }
    void deallocate(T* block, size_t n)
    {
        if (document_arena == nullptr)
            std::allocator<T>().deallocate(block, n);
    }
    template <class U> bool operator==(const ArenaAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const ArenaAllocator<U>&) const { return false; }
};

using json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, double,
                                  ArenaAllocator>;

/* Makes its arena current for as long as it lives (the document is declared after it). */
struct ArenaScope {
    DocumentArena arena;
    ArenaScope() { document_arena = &arena; }
    ~ArenaScope() { document_arena = nullptr; }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
};

const char* const format_name = "velmor-model";
const int format_version = 1;
/* Sub-assemblies nest at most this deep; deeper models are refused rather than risking
 * the stack of a 32-bit host thread while they are checked and built. */
const int max_assembly_depth = 256;

const char* const name_definition = "KRD/TYSA_NAME";
const char* const colour_definition = "KRD/TYSA_COLOUR";
const char* const layer_definition = "ATTRIB_XBEVLAR_LAYER";

/* Thrown inside the parser only; parse_model turns it into a Problem. */
struct Malformed {
    std::string place;
    std::string what;
};

[[noreturn]] void fail(const std::string& place, const std::string& what) { throw Malformed{place, what}; }

std::string member_place(const std::string& place, const std::string& key)
{
    return place.empty() ? key : place + "." + key;
}

std::string index_place(const std::string& place, size_t index) { return place + "[" + std::to_string(index) + "]"; }

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

std::string found(const json& value) { return std::string(" (found ") + value.type_name() + ")"; }

void expect_object(const json& value, const std::string& place)
{
    if (!value.is_object())
        fail(place, "must be an object" + found(value));
}

void expect_array(const json& value, const std::string& place)
{
    if (!value.is_array())
        fail(place, "must be an array" + found(value));
}

/* Refuses members the format does not know, so a misspelt key is reported rather than
 * silently ignored.  "comment" is allowed everywhere. */
void check_members(const json& object, const std::string& place, std::initializer_list<const char*> known)
{
    for (auto item = object.begin(); item != object.end(); ++item) {
        const std::string& key = item.key();
        if (key == "comment")
            continue;
        bool is_known = false;
        for (const char* name : known)
            is_known = is_known || key == name;
        if (is_known)
            continue;
        std::string expected; // only for the message: every member of every object is checked
        for (const char* name : known)
            expected += expected.empty() ? name : std::string(", ") + name;
        fail(member_place(place, key), "is not a member here (expected " + expected + ")");
    }
}

/* The fast way to an element that is right, as each reader's slow way would read it; the
 * slow way, with the element's place spelt out, for one that is wrong. */
bool is_index_below(const json& value, size_t count)
{
    return value.is_number_unsigned() && value.get<std::uint64_t>() < count;
}

bool is_finite_number(const json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

bool is_int(const json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT_MAX);
    return value.is_number_integer() && value.get<std::int64_t>() >= INT_MIN && value.get<std::int64_t>() <= INT_MAX;
}

int read_int(const json& value, const std::string& place)
{
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX))
            fail(place, "is out of range for a 32-bit integer");
        return static_cast<int>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        std::int64_t number = value.get<std::int64_t>();
        if (number < INT_MIN || number > INT_MAX)
            fail(place, "is out of range for a 32-bit integer");
        return static_cast<int>(number);
    }
    fail(place, "must be an integer" + found(value));
}

double read_number(const json& value, const std::string& place)
{
    if (!value.is_number())
        fail(place, "must be a number" + found(value));
    double number = value.get<double>();
    if (!std::isfinite(number))
        fail(place, "is not a finite number");
    return number;
}

const std::string& read_string(const json& value, const std::string& place)
{
    if (!value.is_string())
        fail(place, "must be a string" + found(value));
    return value.get_ref<const std::string&>();
}

bool read_bool(const json& value, const std::string& place)
{
    if (!value.is_boolean())
        fail(place, "must be true or false" + found(value));
    return value.get<bool>();
}

/* A result code: an integer, or a string of hexadecimal digits after "0x" so that the
 * reader's codes can be written as they are usually spelt. */
int read_result_code(const json& value, const std::string& place)
{
    if (!value.is_string())
        return read_int(value, place);
    const std::string& text = value.get_ref<const std::string&>();
    bool is_hex = text.size() > 2 && text.size() <= 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::uint64_t code = 0;
    for (size_t i = 2; is_hex && i < text.size(); ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        is_hex = digit >= 0;
        code = code * 16 + static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
    }
    if (!is_hex)
        fail(place, "must be an integer or a hexadecimal string such as \"0x1000011\"");
    if (code > static_cast<std::uint64_t>(INT_MAX))
        fail(place, "is out of range for a 32-bit integer");
    return static_cast<int>(code);
}

std::array<double, 3> read_point(const json& value, const std::string& place, double metres_per_unit)
{
    if (!value.is_array() || value.size() != 3)
        fail(place, "must be an array of three numbers");
    std::array<double, 3> point{};
    for (size_t axis = 0; axis < 3; ++axis) {
        const json& coordinate = value[axis];
        point[axis] = (is_finite_number(coordinate) ? coordinate.get<double>()
                                                    : read_number(coordinate, index_place(place, axis))) *
                      metres_per_unit;
    }
    return point;
}

/* An index into one of the body's lists: "vertex", "face" or "edge". */
int read_index(const json& value, const std::string& place, size_t count, const std::string& what)
{
    int index = read_int(value, place);
    if (index < 0 || static_cast<size_t>(index) >= count) {
        std::string plural = what == "vertex" ? "vertices" : what + "s";
        fail(place, what + " " + std::to_string(index) + " does not exist (the body has " + std::to_string(count) + " " +
                        (count == 1 ? what : plural) + ")");
    }
    return index;
}

/* Everything read so far that later checks need. */
struct Reading {
    double metres_per_unit = 1.0;
    /* Field type of each attribute definition and where it was first given one. */
    std::map<std::string, std::pair<int, std::string>> definitions;
};

const char* field_kind(int field_type)
{
    return field_type == BM_ATTRIB_field_integer ? "ints" : field_type == BM_ATTRIB_field_double ? "doubles" : "text";
}

/* A definition has one field kind throughout a model, or the kernel could not hold it. */
void add_attribute(Reading& reading, std::vector<Attribute>& attributes, Attribute attribute)
{
    auto known = reading.definitions.find(attribute.definition); // found nearly always: no node made to be thrown away
    if (known == reading.definitions.end())
        known = reading.definitions.emplace(attribute.definition, std::make_pair(attribute.field_type, attribute.place)).first;
    if (known->second.first != attribute.field_type)
        fail(attribute.place, "definition " + in_quotes(attribute.definition) + " holds " +
                                  field_kind(known->second.first) + " at " + known->second.second +
                                  ", not " + field_kind(attribute.field_type));
    attributes.push_back(std::move(attribute));
}

std::vector<int> read_ints(const json& value, const std::string& place)
{
    expect_array(value, place);
    std::vector<int> ints;
    for (size_t i = 0; i < value.size(); ++i)
        ints.push_back(is_int(value[i]) ? static_cast<int>(value[i].get<std::int64_t>())
                                        : read_int(value[i], index_place(place, i)));
    return ints;
}

std::vector<double> read_numbers(const json& value, const std::string& place)
{
    expect_array(value, place);
    std::vector<double> numbers;
    for (size_t i = 0; i < value.size(); ++i)
        numbers.push_back(is_finite_number(value[i]) ? value[i].get<double>()
                                                     : read_number(value[i], index_place(place, i)));
    return numbers;
}

Attribute attribute_at(const std::string& place, const std::string& definition, int field_type)
{
    Attribute attribute;
    attribute.place = place;
    attribute.definition = definition;
    attribute.field_type = field_type;
    return attribute;
}

void read_extra_attribute(Reading& reading, const json& value, const std::string& place, std::vector<Attribute>& out)
{
    expect_object(value, place);
    check_members(value, place, {"definition", "ints", "doubles", "text"});
    if (!value.contains("definition"))
        fail(place, "has no definition");
    const std::string& definition = read_string(value["definition"], member_place(place, "definition"));
    if (definition.empty())
        fail(member_place(place, "definition"), "must not be empty");
    int fields = static_cast<int>(value.contains("ints")) + static_cast<int>(value.contains("doubles")) +
                 static_cast<int>(value.contains("text"));
    if (fields != 1)
        fail(place, "must have exactly one of ints, doubles or text");
    Attribute attribute = attribute_at(place, definition, BM_ATTRIB_field_string);
    if (value.contains("ints")) {
        attribute.field_type = BM_ATTRIB_field_integer;
        attribute.ints = read_ints(value["ints"], member_place(place, "ints"));
    } else if (value.contains("doubles")) {
        attribute.field_type = BM_ATTRIB_field_double;
        attribute.doubles = read_numbers(value["doubles"], member_place(place, "doubles"));
    } else {
        attribute.text = read_string(value["text"], member_place(place, "text"));
    }
    add_attribute(reading, out, std::move(attribute));
}

/* The attribute members that bodies, faces, edges and instances share: "name", "colour",
 * "layer" and "attributes".  The caller's member check decides which are allowed. */
void read_attribute_members(Reading& reading, const json& object, const std::string& place, std::vector<Attribute>& out)
{
    if (object.contains("name")) {
        Attribute name = attribute_at(member_place(place, "name"), name_definition, BM_ATTRIB_field_string);
        name.text = read_string(object["name"], name.place);
        add_attribute(reading, out, std::move(name));
    }
    if (object.contains("colour")) {
        Attribute colour = attribute_at(member_place(place, "colour"), colour_definition, BM_ATTRIB_field_double);
        colour.doubles = read_numbers(object["colour"], colour.place);
        add_attribute(reading, out, std::move(colour));
    }
    if (object.contains("layer")) {
        Attribute layer = attribute_at(member_place(place, "layer"), layer_definition, BM_ATTRIB_field_integer);
        layer.ints.push_back(read_int(object["layer"], layer.place));
        add_attribute(reading, out, std::move(layer));
    }
    if (object.contains("attributes")) {
        std::string list_place = member_place(place, "attributes");
        expect_array(object["attributes"], list_place);
        for (size_t i = 0; i < object["attributes"].size(); ++i)
            read_extra_attribute(reading, object["attributes"][i], index_place(list_place, i), out);
    }
}

int read_body_type(const json& value, const std::string& place)
{
    if (!value.is_string())
        return read_int(value, place);
    static const std::pair<const char*, int> keywords[] = {{"solid", BM_BODY_type_solid},
                                                           {"sheet", BM_BODY_type_sheet},
                                                           {"wire", BM_BODY_type_wire},
                                                           {"acorn", BM_BODY_type_acorn},
                                                           {"general", BM_BODY_type_general}};
    const std::string& keyword = value.get_ref<const std::string&>();
    for (const auto& known : keywords)
        if (keyword == known.first)
            return known.second;
    fail(place, "unknown body type " + in_quotes(keyword) + " (expected solid, sheet, wire, acorn, general or a number)");
}

/* The box's topology; docs/model-format.md gives the numbering that face and edge
 * attributes refer to. */
void expand_box(const json& box, const std::string& place, double metres_per_unit, Body& body)
{
    expect_object(box, place);
    check_members(box, place, {"min", "max"});
    if (!box.contains("min") || !box.contains("max"))
        fail(place, "needs both min and max");
    std::array<double, 3> low = read_point(box["min"], member_place(place, "min"), metres_per_unit);
    std::array<double, 3> high = read_point(box["max"], member_place(place, "max"), metres_per_unit);
    for (int axis = 0; axis < 3; ++axis)
        if (low[axis] > high[axis])
            fail(place, std::string("min is above max on the ") + "xyz"[axis] + " axis");
    for (int corner = 0; corner < 8; ++corner) {
        bool at_high_x = corner % 4 == 1 || corner % 4 == 2;
        bool at_high_y = corner % 4 >= 2;
        bool at_high_z = corner >= 4;
        body.vertices.push_back({at_high_x ? high[0] : low[0], at_high_y ? high[1] : low[1], at_high_z ? high[2] : low[2]});
    }
    body.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    body.faces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    body.face_holes.assign(body.faces.size(), {});
}

/* Edges walked from the face loops (each face's outer loop, then its holes), each pair
 * of vertices once, in order of first use. */
std::vector<std::pair<int, int>> edges_of_faces(const Body& body)
{
    std::vector<std::pair<int, int>> edges;
    std::set<std::pair<int, int>> seen;
    std::vector<const std::vector<int>*> loops;
    for (size_t f = 0; f < body.faces.size(); ++f) {
        loops.push_back(&body.faces[f]);
        for (const std::vector<int>& hole : body.face_holes[f])
            loops.push_back(&hole);
    }
    for (const std::vector<int>* walked : loops)
        for (size_t i = 0; i < walked->size(); ++i) {
            const std::vector<int>& loop = *walked;
            int from = loop[i];
            int to = loop[(i + 1) % loop.size()];
            if (seen.insert({std::min(from, to), std::max(from, to)}).second)
                edges.emplace_back(from, to);
        }
    return edges;
}

/* Loops of one or two vertices are allowed: they are faults for the body check to find. */
std::vector<int> read_loop(const json& value, const std::string& place, size_t vertex_count)
{
    if (!value.is_array() || value.empty())
        fail(place, "must be a non-empty array of vertex indices");
    std::vector<int> loop;
    loop.reserve(value.size());
    for (size_t j = 0; j < value.size(); ++j)
        loop.push_back(is_index_below(value[j], vertex_count)
                           ? static_cast<int>(value[j].get<std::uint64_t>())
                           : read_index(value[j], index_place(place, j), vertex_count, "vertex"));
    return loop;
}

void read_explicit_topology(const json& value, const std::string& place, double metres_per_unit, Body& body)
{
    std::string vertices_place = member_place(place, "vertices");
    expect_array(value["vertices"], vertices_place);
    for (size_t i = 0; i < value["vertices"].size(); ++i)
        body.vertices.push_back(read_point(value["vertices"][i], index_place(vertices_place, i), metres_per_unit));
    if (value.contains("edges")) {
        std::string edges_place = member_place(place, "edges");
        expect_array(value["edges"], edges_place);
        for (size_t i = 0; i < value["edges"].size(); ++i) {
            const json& edge = value["edges"][i];
            std::string edge_place = index_place(edges_place, i);
            if (!edge.is_array() || edge.size() != 2)
                fail(edge_place, "must be an array of two vertex indices");
            int from = read_index(edge[0], edge_place, body.vertices.size(), "vertex");
            int to = read_index(edge[1], edge_place, body.vertices.size(), "vertex");
            body.edges.emplace_back(from, to);
        }
    }
    if (value.contains("faces")) {
        std::string faces_place = member_place(place, "faces");
        expect_array(value["faces"], faces_place);
        for (size_t i = 0; i < value["faces"].size(); ++i) {
            const json& face = value["faces"][i];
            std::string face_place = index_place(faces_place, i);
            body.face_holes.emplace_back();
            if (!face.is_object()) {
                body.faces.push_back(read_loop(face, face_place, body.vertices.size()));
                continue;
            }
            check_members(face, face_place, {"outer", "inner"});
            if (!face.contains("outer"))
                fail(face_place, "has no outer loop");
            body.faces.push_back(read_loop(face["outer"], member_place(face_place, "outer"), body.vertices.size()));
            if (face.contains("inner")) {
                std::string inner_place = member_place(face_place, "inner");
                expect_array(face["inner"], inner_place);
                for (size_t j = 0; j < face["inner"].size(); ++j)
                    body.face_holes.back().push_back(
                        read_loop(face["inner"][j], index_place(inner_place, j), body.vertices.size()));
            }
        }
        if (!value.contains("edges"))
            body.edges = edges_of_faces(body);
    }
}

void read_topology_attributes(Reading& reading, const json& body_value, const char* list_key, const char* index_key,
                              size_t count, const std::string& body_place, std::vector<TopologyAttributes>& out)
{
    if (!body_value.contains(list_key))
        return;
    std::string list_place = member_place(body_place, list_key);
    expect_array(body_value[list_key], list_place);
    for (size_t i = 0; i < body_value[list_key].size(); ++i) {
        const json& entry = body_value[list_key][i];
        TopologyAttributes topology;
        topology.place = index_place(list_place, i);
        expect_object(entry, topology.place);
        check_members(entry, topology.place, {index_key, "name", "colour", "layer", "attributes"});
        if (!entry.contains(index_key))
            fail(topology.place, std::string("has no ") + index_key);
        topology.index = read_index(entry[index_key], member_place(topology.place, index_key), count, index_key);
        read_attribute_members(reading, entry, topology.place, topology.attributes);
        out.push_back(std::move(topology));
    }
}

Body read_body(Reading& reading, const json& value, const std::string& place)
{
    expect_object(value, place);
    check_members(value, place,
                  {"type", "box", "vertices", "edges", "faces", "name", "colour", "layer", "attributes",
                   "face_attributes", "edge_attributes", "nonmanifold"});
    Body body;
    body.place = place;
    body.body_type = value.contains("type") ? read_body_type(value["type"], member_place(place, "type")) : BM_BODY_type_solid;
    if (value.contains("box")) {
        for (const char* explicit_key : {"vertices", "edges", "faces"})
            if (value.contains(explicit_key))
                fail(place, std::string("has both box and ") + explicit_key);
        expand_box(value["box"], member_place(place, "box"), reading.metres_per_unit, body);
    } else if (value.contains("vertices")) {
        read_explicit_topology(value, place, reading.metres_per_unit, body);
    } else {
        fail(place, "has neither box nor vertices");
    }
    read_attribute_members(reading, value, place, body.attributes);
    read_topology_attributes(reading, value, "face_attributes", "face", body.faces.size(), place, body.face_attributes);
    read_topology_attributes(reading, value, "edge_attributes", "edge", body.edges.size(), place, body.edge_attributes);
    if (value.contains("nonmanifold"))
        body.nonmanifold = read_bool(value["nonmanifold"], member_place(place, "nonmanifold"));
    return body;
}

/* The value of an object whose one member is an array: a part's bodies, an assembly's instances. */
const json& sole_array_member(const json& value, const std::string& place, const char* key)
{
    expect_object(value, place);
    check_members(value, place, {key});
    if (!value.contains(key))
        fail(place, std::string("has no ") + key);
    const json& array = value[key];
    expect_array(array, member_place(place, key));
    return array;
}

/* The readers of parts and assemblies let go of each piece of the document once it is
 * read, so that the document and the model it becomes are never both whole. */
void read_parts(Reading& reading, json& parts, Model& model)
{
    expect_object(parts, "parts");
    for (auto item = parts.begin(); item != parts.end(); ++item) {
        std::string place = member_place("parts", item.key());
        const json& bodies = sole_array_member(item.value(), place, "bodies");
        std::string bodies_place = member_place(place, "bodies");
        Part& part = model.parts[item.key()];
        for (size_t i = 0; i < bodies.size(); ++i)
            part.bodies.push_back(read_body(reading, bodies[i], index_place(bodies_place, i)));
        item.value() = nullptr;
    }
}

void rotation_about_z(double degrees, double& cosine, double& sine)
{
    /* Quarter turns come out exact, so a model turned by 90 degrees carries no 6e-17 noise. */
    double turn = std::fmod(degrees, 360.0);
    if (turn < 0)
        turn += 360.0;
    if (turn == 0.0 || turn == 90.0 || turn == 180.0 || turn == 270.0) {
        static const double quarter_cosines[] = {1.0, 0.0, -1.0, 0.0};
        int quarter = static_cast<int>(turn / 90.0);
        cosine = quarter_cosines[quarter];
        sine = quarter_cosines[(quarter + 3) % 4];
        return;
    }
    double radians = turn * std::acos(-1.0) / 180.0;
    cosine = std::cos(radians);
    sine = std::sin(radians);
}

/* A point given as it should be (three finite numbers), read without spelling out its place. */
bool is_point(const json& value)
{
    return value.is_array() && value.size() == 3 && is_finite_number(value[0]) && is_finite_number(value[1]) &&
           is_finite_number(value[2]);
}

/* instance_place is the instance's: the transform's own place is spelt out only when it
 * is wrong, as every instance of a large assembly has one. */
void read_transform(Reading& reading, const json& value, const std::string& instance_place, Instance& instance)
{
    auto place = [&] { return member_place(instance_place, "transform"); };
    double (&m)[4][4] = instance.matrix;
    instance.has_transform = true;
    if (value.is_array()) {
        if (value.size() != 16)
            fail(place(), "must hold 16 numbers, row by row (found " + std::to_string(value.size()) + ")");
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                m[row][column] = read_number(value[static_cast<size_t>(row * 4 + column)],
                                             index_place(place(), static_cast<size_t>(row * 4 + column)));
        if (m[3][3] == 0.0)
            fail(place(), "has 0 in its bottom-right element");
    } else if (value.is_object()) {
        auto rotation = value.find("rotate_z_deg");
        auto translation = value.find("translate");
        if (value.size() != static_cast<size_t>(rotation != value.end()) + static_cast<size_t>(translation != value.end()))
            check_members(value, place(), {"rotate_z_deg", "translate"});
        double degrees = rotation != value.end() ? read_number(*rotation, member_place(place(), "rotate_z_deg")) : 0.0;
        double c = 1.0;
        double s = 0.0;
        rotation_about_z(degrees, c, s);
        double rows[4][4] = {{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                m[row][column] = rows[row][column];
        if (translation != value.end()) {
            /* read_point converts; the general matrix below is converted separately. */
            const json& shift_value = *translation;
            std::array<double, 3> shift = is_point(shift_value)
                                              ? std::array<double, 3>{shift_value[0].get<double>(), shift_value[1].get<double>(),
                                                                      shift_value[2].get<double>()}
                                              : read_point(shift_value, member_place(place(), "translate"), 1.0);
            for (int row = 0; row < 3; ++row)
                m[row][3] = shift[static_cast<size_t>(row)];
        }
    } else {
        fail(place(), "must be an array of 16 numbers or an object with rotate_z_deg and translate" + found(value));
    }
    for (int row = 0; row < 3; ++row)
        m[row][3] *= reading.metres_per_unit;
}

void read_assemblies(Reading& reading, json& assemblies, Model& model)
{
    expect_object(assemblies, "assemblies");
    for (auto item = assemblies.begin(); item != assemblies.end(); ++item) {
        std::string place = member_place("assemblies", item.key());
        if (model.parts.count(item.key()))
            fail(place, "uses the id of a part; parts and assemblies share one set of ids");
        sole_array_member(item.value(), place, "instances");
        json& instances = item.value().at("instances");
        std::string instances_place = member_place(place, "instances");
        Assembly& assembly = model.assemblies[item.key()];
        assembly.instances.reserve(instances.size());
        for (size_t i = 0; i < instances.size(); ++i) {
            Instance instance;
            instance.place = index_place(instances_place, i);
            const json& value = instances[i];
            expect_object(value, instance.place);
            check_members(value, instance.place, {"name", "ref", "transform", "attributes"});
            if (!value.contains("ref"))
                fail(instance.place, "has no ref");
            const json& ref = value["ref"];
            instance.ref = ref.is_string() ? ref.get_ref<const std::string&>()
                                           : read_string(ref, member_place(instance.place, "ref"));
            auto transform = value.find("transform");
            if (transform != value.end())
                read_transform(reading, *transform, instance.place, instance);
            read_attribute_members(reading, value, instance.place, instance.attributes);
            assembly.instances.push_back(std::move(instance));
            instances[i] = nullptr;
        }
        item.value() = nullptr;
    }
}

void check_references(const Model& model)
{
    for (const auto& assembly : model.assemblies)
        for (const Instance& instance : assembly.second.instances) {
            auto ref_place = [&] { return member_place(instance.place, "ref"); };
            auto part = model.parts.find(instance.ref);
            if (part != model.parts.end()) {
                if (part->second.bodies.size() != 1)
                    fail(ref_place(), "part " + in_quotes(instance.ref) + " has " + std::to_string(part->second.bodies.size()) +
                                        " bodies; an instance needs a part of exactly one body");
            } else if (!model.assemblies.count(instance.ref)) {
                fail(ref_place(), "names " + in_quotes(instance.ref) + ", which is neither a part nor an assembly");
            }
        }
}

/* Depth-first walk that refuses a sub-assembly containing itself. */
void check_nesting(const Model& model, const std::string& id, std::map<std::string, int>& state,
                   std::vector<std::string>& chain)
{
    state[id] = 1; /* on the current chain */
    chain.push_back(id);
    if (static_cast<int>(chain.size()) > max_assembly_depth)
        fail(member_place("assemblies", id), "sub-assemblies nest more than " + std::to_string(max_assembly_depth) + " levels deep");
    for (const Instance& instance : model.assemblies.at(id).instances) {
        if (!model.assemblies.count(instance.ref))
            continue;
        int seen = state[instance.ref];
        if (seen == 1) {
            std::string cycle;
            bool in_cycle = false;
            for (const std::string& link : chain) {
                in_cycle = in_cycle || link == instance.ref;
                if (in_cycle)
                    cycle += link + " -> ";
            }
            fail(member_place(instance.place, "ref"), "assembly " + in_quotes(instance.ref) + " contains itself (" + cycle + instance.ref + ")");
        }
        if (seen == 0)
            check_nesting(model, instance.ref, state, chain);
    }
    chain.pop_back();
    state[id] = 2; /* checked */
}

void read_reader(const json& reader, Model& model)
{
    expect_object(reader, "reader");
    check_members(reader, "reader", {"result", "progress", "log"});
    if (reader.contains("result"))
        model.result = read_result_code(reader["result"], "reader.result");
    if (reader.contains("progress")) {
        model.progress = read_numbers(reader["progress"], "reader.progress");
        for (size_t i = 0; i < model.progress.size(); ++i)
            if (model.progress[i] < 0.0 || model.progress[i] > 1.0)
                fail(index_place("reader.progress", i), "must lie between 0 and 1");
    }
    if (reader.contains("log")) {
        expect_array(reader["log"], "reader.log");
        for (size_t i = 0; i < reader["log"].size(); ++i)
            model.log.push_back(read_string(reader["log"][i], index_place("reader.log", i)));
    }
}

void read_top(const json& top, Model& model)
{
    expect_array(top, "top");
    std::set<std::string> listed;
    for (size_t i = 0; i < top.size(); ++i) {
        std::string place = index_place("top", i);
        const std::string& id = read_string(top[i], place);
        if (!model.parts.count(id) && !model.assemblies.count(id))
            fail(place, "names " + in_quotes(id) + ", which is neither a part nor an assembly");
        if (!listed.insert(id).second)
            fail(place, "lists " + in_quotes(id) + " a second time");
        model.top.push_back(id);
    }
}

void read_model(json& root, Model& model)
{
    if (!root.is_object())
        fail("", "not a model: the file holds a JSON " + std::string(root.type_name()) + ", not an object");
    if (!root.contains("format"))
        fail("format", "is missing: not a model file");
    if (!root["format"].is_string() || root["format"].get_ref<const std::string&>() != format_name)
        fail("format", std::string("is not ") + in_quotes(format_name) + ": not a model file");
    if (!root.contains("version"))
        fail("version", "is missing");
    int version = read_int(root["version"], "version");
    if (version != format_version)
        fail("version", "is " + std::to_string(version) + "; this reader reads version " + std::to_string(format_version));
    check_members(root, "", {"format", "version", "units", "reader", "parts", "assemblies", "top"});

    Reading reading;
    if (root.contains("units")) {
        const std::string& units = read_string(root["units"], "units");
        if (units == "m")
            reading.metres_per_unit = 1.0;
        else if (units == "mm")
            reading.metres_per_unit = 0.001;
        else if (units == "in")
            reading.metres_per_unit = 0.0254;
        else
            fail("units", "unknown unit " + in_quotes(units) + " (expected \"m\", \"mm\" or \"in\")");
    }
    if (root.contains("reader"))
        read_reader(root["reader"], model);
    if (root.contains("parts"))
        read_parts(reading, root["parts"], model);
    if (root.contains("assemblies"))
        read_assemblies(reading, root["assemblies"], model);
    check_references(model);
    std::map<std::string, int> state;
    for (const auto& assembly : model.assemblies)
        if (state[assembly.first] == 0) {
            std::vector<std::string> chain;
            check_nesting(model, assembly.first, state, chain);
        }
    if (!root.contains("top"))
        fail("top", "is missing: a model lists its top-level parts and assemblies");
    read_top(root["top"], model);
}

/* "line L, column C" of a byte offset, counted as an editor would. */
std::string text_position(const std::string& text, size_t byte)
{
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

bool parse_model(const std::string& text, Model& model, Problem& problem)
{
    model = Model{};
    ArenaScope arena;
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& error) {
        /* The JSON library's text repeats the position; keep only what it says is wrong. */
        std::string what = error.what();
        size_t said = what.find(": ", what.find("parse error"));
        problem.place = text_position(text, error.byte == 0 ? 0 : error.byte - 1);
        problem.what = "not JSON: " + (said == std::string::npos ? what : what.substr(said + 2));
        return false;
    } catch (const json::exception& error) {
        /* A number too large for a double, for one; the JSON library gives no position. */
        std::string what = error.what();
        size_t said = what.find("] ");
        problem.place = "the document";
        problem.what = "not JSON: " + (said == std::string::npos ? what : what.substr(said + 2));
        return false;
    }
    try {
        read_model(root, model);
    } catch (const Malformed& malformed) {
        problem.place = malformed.place.empty() ? std::string("the document") : malformed.place;
        problem.what = malformed.what;
        model = Model{};
        return false;
    }
    return true;
}

} // namespace bvproe_model
