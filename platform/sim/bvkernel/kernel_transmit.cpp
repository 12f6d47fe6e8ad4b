/* The stand-in kernel's transmit file: a text dump of parts (bodies with their
 * topology and attributes, assemblies with their instances and the parts those
 * reference), written by BM_PART_transmit.  The layout is described in
 * docs/transmit-format.md. */
#include <charconv>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include "kernel_store.h"

namespace bvk {
namespace store {
namespace {

/* The shortest text that reads back as the same double. */
std::string number(double value)
{
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so 32 are enough and the result's error code need not be looked at. to_chars writes no
    // terminating zero, which is why the string is built from the two pointers.
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string point(const Point& p) { return "(" + number(p.x) + " " + number(p.y) + " " + number(p.z) + ")"; }

// Keeps any text on one line and between its quotes: a quote or backslash gets a backslash before
// it, and a control byte becomes a hex escape, so a tab is written as \x09. Bytes from 0x80 up
// pass unchanged, which leaves UTF-8 text readable.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    // The bytes must be unsigned: where char is signed, those from 0x80 up would be negative,
    // count as below 0x20 and be escaped.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* body_type_name(int type)
{
    switch (type) {
    case BM_BODY_type_solid: return "solid";
    case BM_BODY_type_sheet: return "sheet";
    case BM_BODY_type_wire: return "wire";
    case BM_BODY_type_acorn: return "acorn";
    case BM_BODY_type_general: return "general";
    default: return "unknown";
    }
}

// The owner must be a live entity, and its attribute tags must lead to an Attrib with a definition
// that still exists, since none of these lookups is checked. Each attribute takes one line, its
// fields following in stored order.
void write_attribs(std::ostream& out, BM_ENTITY_t owner, const std::string& indent)
{
    for (BM_ENTITY_t tag : find(owner)->attribs) {
        const Attrib* attrib = find_as<Attrib>(tag);
        out << indent << "attrib " << tag << " " << quoted(find_as<Attdef>(attrib->definition)->name);
        for (const Field& field : attrib->fields) {
            switch (field.type) {
            case BM_ATTRIB_field_integer:
                // The count comes before the values so that a reader knows where the next field
                // starts; an empty field is written as "ints 0".
                out << " ints " << field.ints.get().size();
                for (int value : field.ints.get())
                    out << " " << value;
                break;
            case BM_ATTRIB_field_double:
                out << " doubles " << field.doubles.get().size();
                for (double value : field.doubles.get())
                    out << " " << number(value);
                break;
            // Every other field type is written from its text.
            default:
                out << " string " << quoted(field.text);
                break;
            }
        }
        out << "\n";
    }
}

// An empty list still gets its label and a zero: "weights 0" marks a spline without weights, which
// the evaluation treats as having weight 1 at each pole.
void write_numbers(std::ostream& out, const char* label, const std::vector<double>& values)
{
    out << " " << label << " " << values.size();
    for (double value : values)
        out << " " << number(value);
}

void write_points(std::ostream& out, const char* label, const std::vector<Point>& points)
{
    out << " " << label << " " << points.size();
    for (const Point& p : points)
        out << " " << point(p);
}

// Ends without a newline, because the same text stands on a line of its own under an edge and in
// the middle of a surface's line as its profile. The caller ends the line.
void write_curve(std::ostream& out, const Curve& curve)
{
    // Indexed by the kind's value, so the names must stay in the order of the enumeration, and a
    // new kind needs a name here.
    static const char* const kinds[] = {"none", "line", "ellipse", "spline"};
    out << "curve " << kinds[curve.kind] << " range " << number(curve.start) << " " << number(curve.end);
    if (curve.kind == Curve::line || curve.kind == Curve::ellipse)
        out << " origin " << point(curve.origin) << " axes " << point(curve.x_axis) << " " << point(curve.y_axis);
    if (curve.kind == Curve::ellipse)
        out << " semi-axes " << number(curve.major) << " " << number(curve.minor);
    if (curve.kind == Curve::spline) {
        out << " degree " << curve.degree;
        write_points(out, "poles", curve.poles);
        write_numbers(out, "weights", curve.weights);
        write_numbers(out, "knots", curve.knots);
    }
}

void write_surface(std::ostream& out, const Surface& surface)
{
    // As with curves, the position of each name must match the value of its kind.
    static const char* const kinds[] = {"none",      "plane",     "cylinder", "cone",   "sphere",
                                        "torus",     "revolution", "extrusion", "spline", "unknown"};
    out << "      surface " << kinds[surface.kind] << " " << (surface.same_sense ? "same" : "opposite");
    if (surface.kind == Surface::unknown)
        out << " " << quoted(surface.type);
    // These kinds share one fixed set of fields, whether or not the kind uses them all: a plane
    // also gets its radii and angle.
    if (surface.kind != Surface::spline && surface.kind != Surface::unknown)
        out << " origin " << point(surface.origin) << " axes " << point(surface.x_axis) << " "
            << point(surface.y_axis) << " " << point(surface.z_axis) << " radii " << number(surface.radius) << " "
            << number(surface.minor_radius) << " angle " << number(surface.semi_angle);
    // Written only when it isn't zero, so a surface line without the word has offset 0.
    if (surface.offset != 0)
        out << " offset " << number(surface.offset);
    if (surface.kind == Surface::revolution || surface.kind == Surface::extrusion) {
        out << " profile ";
        write_curve(out, surface.profile);
    }
    if (surface.kind == Surface::spline) {
        out << " degrees " << surface.u_degree << " " << surface.v_degree << " grid " << surface.u_count << " "
            << surface.v_count;
        write_points(out, "poles", surface.poles);
        write_numbers(out, "weights", surface.weights);
        write_numbers(out, "u-knots", surface.u_knots);
        write_numbers(out, "v-knots", surface.v_knots);
    }
    out << "\n";
}

void write_face_bounds(std::ostream& out, const Face& face)
{
    for (const auto& hole : face.holes) {
        out << "      hole";
        for (BM_ENTITY_t vertex : hole)
            out << " " << vertex;
        out << "\n";
    }
    for (size_t l = 0; l < face.loop_edges.size(); ++l) {
        out << "      loop " << l << " edges";
        for (const Coedge& coedge : face.loop_edges[l]) {
            // The sign after the edge's tag tells the direction in which the loop runs along it:
            // 17+ is edge 17 taken forward, 17- the same edge taken backward.
            out << " " << coedge.edge << (coedge.forward ? "+" : "-");
            if (!coedge.pcurve.empty()) {
                out << " pcurve " << coedge.pcurve.size();
                for (const Point2& p : coedge.pcurve)
                    out << " (" << number(p.u) << " " << number(p.v) << ")";
            }
        }
        out << "\n";
    }
    // A face without a surface gets no surface line at all, rather than one of kind "none".
    if (face.surface.get().kind != Surface::none)
        write_surface(out, face.surface.get());
}

// The tag must be that of a body, as the result of the lookup is used unchecked. Vertices come
// first, then the edges that name them, then the faces that name both.
void write_body(std::ostream& out, BM_ENTITY_t tag)
{
    const Body& body = *find_as<Body>(tag);
    out << "body " << tag << " " << body_type_name(body.type) << " " << body.type << "\n";
    write_attribs(out, tag, "  ");
    out << "  vertices " << body.vertices.size() << "\n";
    for (BM_ENTITY_t vertex : body.vertices) {
        out << "    vertex " << vertex << " " << point(find_as<Vertex>(vertex)->at) << "\n";
        write_attribs(out, vertex, "      ");
    }
    out << "  edges " << body.edges.size() << "\n";
    for (BM_ENTITY_t edge_tag : body.edges) {
        const Edge& edge = *find_as<Edge>(edge_tag);
        out << "    edge " << edge_tag << " " << edge.from << " " << edge.to;
        // The polyline and the curve are tested separately, so an edge may have either, both or
        // neither in the text.
        if (!edge.polyline.get().empty()) {
            out << " polyline " << edge.polyline.get().size();
            for (const Point& p : edge.polyline.get())
                out << " " << point(p);
        }
        out << "\n";
        if (edge.curve.get().kind != Curve::none) {
            out << "      ";
            write_curve(out, edge.curve.get());
            out << "\n";
        }
        write_attribs(out, edge_tag, "      ");
    }
    out << "  faces " << body.faces.size() << "\n";
    for (BM_ENTITY_t face_tag : body.faces) {
        out << "    face " << face_tag << " loop";
        for (BM_ENTITY_t vertex : find_as<Face>(face_tag)->loop)
            out << " " << vertex;
        out << "\n";
        write_face_bounds(out, *find_as<Face>(face_tag));
        write_attribs(out, face_tag, "      ");
    }
    out << "end body " << tag << "\n";
}

// An instance names its part by tag only; the part's own content goes into a block of its own, so
// a part placed ten times is still written once.
void write_assembly(std::ostream& out, BM_ENTITY_t tag)
{
    const Assembly& assembly = *find_as<Assembly>(tag);
    out << "assembly " << tag << "\n";
    write_attribs(out, tag, "  ");
    out << "  instances " << assembly.instances.size() << "\n";
    for (BM_ENTITY_t instance_tag : assembly.instances) {
        const Instance& instance = *find_as<Instance>(instance_tag);
        out << "    instance " << instance_tag << " part " << instance.part << " transf " << instance.transf << "\n";
        write_attribs(out, instance_tag, "      ");
        // When the transform tag leads to no Transf, the rows are left out, though the instance
        // line above still shows the tag.
        if (const Transf* transf = find_as<Transf>(instance.transf))
            for (int row = 0; row < 4; ++row) {
                out << "      row";
                for (int column = 0; column < 4; ++column)
                    out << " " << number(transf->matrix[row][column]);
                out << "\n";
            }
    }
    out << "end assembly " << tag << "\n";
}

/* The named parts, then every part an instance reaches that was not named, once each. */
std::vector<BM_ENTITY_t> parts_reached(const std::vector<BM_ENTITY_t>& named)
{
    std::vector<BM_ENTITY_t> order;
    std::set<BM_ENTITY_t> seen;
    std::vector<BM_ENTITY_t> pending = named;
    // The list grows while it is walked, so the loop goes by index: push_back may move the
    // elements and invalidate iterators. With A and B named, and A holding instances of B and C,
    // pending becomes A, B, B, C and the order A, B, C.
    for (size_t i = 0; i < pending.size(); ++i) {
        // Skipping a part already seen also ends the walk should assemblies refer to each other in
        // a circle.
        if (!seen.insert(pending[i]).second)
            continue;
        order.push_back(pending[i]);
        if (const Assembly* assembly = find_as<Assembly>(pending[i]))
            for (BM_ENTITY_t instance : assembly->instances)
                if (find(find_as<Instance>(instance)->part))
                    pending.push_back(find_as<Instance>(instance)->part);
    }
    return order;
}

} // namespace

// Gives the text of one part without the parts it refers to. An entity that is neither a body nor
// an assembly gives an empty string.
std::string transmit_block(BM_ENTITY_t entity)
{
    std::ostringstream out;
    if (find_as<Body>(entity))
        write_body(out, entity);
    else if (find_as<Assembly>(entity))
        write_assembly(out, entity);
    return out.str();
}

} // namespace store
} // namespace bvk

using namespace bvk::store;

BM_error_t BM_PART_transmit(int n_parts, const BM_ENTITY_t* parts, const char* key, const BM_PART_transmit_o_t* options)
{
    Call call("BM_PART_transmit");
    // An injected error comes before the checks of the arguments, so it is returned even when
    // those are wrong too.
    if (BM_error_t code = call.injected())
        return code;
    if (!options)
        return call.fail(BM_ERROR_bad_argument, "no options given");
    // The version is checked before the other options are read.
    if (options->version != 3)
        return call.fail(BM_ERROR_bad_version, "transmit options version " + std::to_string(options->version));
    if (!key || !*key)
        return call.fail(BM_ERROR_bad_argument, "no file name given");
    std::vector<Entity*> entities;
    if (BM_error_t code = call.need_list(n_parts, parts, &entities))
        return code;
    std::vector<BM_ENTITY_t> named;
    // With every class checked here, the writers below start from bodies and assemblies only.
    for (int i = 0; i < n_parts; ++i) {
        const Entity* entity = entities[i];
        if (entity->entity_class != BM_CLASS_body && entity->entity_class != BM_CLASS_assembly)
            return call.fail(BM_ERROR_wrong_class, describe(parts[i]) + " is not a part");
        named.push_back(parts[i]);
    }
    // The whole text is made before the file is touched, so a refused call leaves any
    // earlier file as it was.
    std::ostringstream text;
    text << "BVKERNEL TRANSMIT 1\n";
    text << "format " << options->format << " user_fields " << (options->with_user_fields ? 1 : 0) << "\n";
    // This counts the parts named in the call, repeats included, not the blocks that follow: one
    // assembly with instances of two different bodies gives "parts 1" and three blocks.
    text << "parts " << n_parts;
    for (BM_ENTITY_t part : named)
        text << " " << part;
    text << "\n";
    for (BM_ENTITY_t part : parts_reached(named))
        text << "\n" << transmit_block(part);
    text << "\nend transmit\n";

    std::string path = sim::native_path(key);
    std::string refusal;
    // This must come before the file is opened, because opening it with trunc already empties it.
    if (!sim::may_write_file(path, &refusal))
        return call.fail(BM_ERROR_file, std::string(key) + " is " + refusal + ", not a file the transmit may replace");
    // Binary mode keeps each newline a single byte on Windows too, so the text is the same on each
    // platform.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return call.fail(BM_ERROR_file, "cannot write " + std::string(key));
    file << text.str();
    // Closing flushes what is still buffered, so a full disk may show only now; the stream is
    // therefore tested after the close.
    file.close();
    if (!file) {
        // A half-written file is removed rather than left to be taken for a whole one. The earlier
        // content is gone by this point.
        std::remove(path.c_str());
        return call.fail(BM_ERROR_file, "could not finish writing " + std::string(key));
    }
    return BM_ERROR_none;
}
