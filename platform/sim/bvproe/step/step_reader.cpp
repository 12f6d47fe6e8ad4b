/* The kernel side of the STEP module: a checked neutral model becomes kernel entities.
 * One kernel entity per component, however many usages place it: a component of one
 * body is that body, any other component an assembly.  Everything made is recorded, so
 * a refusal by the kernel takes it all away again. */
#include "step_reader.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include "sim/bvkernel_sim.h"
#include "step_model.h"
#include "step_parser.h"

namespace stepread {
namespace {

// Names go on bodies, faces and instances, colours on faces and edges as three doubles, and the
// layer on bodies as one integer.
const char* const name_attribute = "KRD/TYSA_NAME";
const char* const colour_attribute = "KRD/TYSA_COLOUR";
const char* const layer_attribute = "ATTRIB_XBEVLAR_LAYER";

// Unwinds from any depth of the component recursion to build(), which removes what was made and
// passes the message on.
struct Refused {
    std::string message;
};

// Works for one build. top() walks the roots, component() recurses through usages, and body()
// makes the geometry. It keeps a reference to the model, which must outlive it, and one tag slot
// per body and component.
struct Builder {
    const Model& model;
    bool attributes;
    // This is the undo list: build() hands it to the kernel in reverse when something is refused.
    std::vector<BM_ENTITY_t> made; /* bodies, assemblies and transforms, in order of making */
    std::vector<BM_ENTITY_t> body_tags;
    std::vector<BM_ENTITY_t> component_tags;
    // True for the components on the current recursion path; this is how a cycle is noticed.
    std::vector<bool> in_progress;

    Builder(const Model& m, bool with_attributes)
        : model(m), attributes(with_attributes), body_tags(m.bodies.size(), BM_ENTITY_null),
          component_tags(m.components.size(), BM_ENTITY_null), in_progress(m.components.size(), false)
    {
    }

    // Static so that the checks made before a Builder exists can refuse in the same way. A record
    // of 0 leaves the record part out.
    [[noreturn]] static void refuse(const std::string& file, long long record, const std::string& what)
    {
        throw Refused{file + (record ? ", record #" + std::to_string(record) : std::string()) + ": " + what};
    }

    void name(BM_ENTITY_t owner, const std::string& text, const std::string& file, long long record)
    {
        if (!attributes || text.empty())
            return;
        if (bvk::add_string_attrib(owner, name_attribute, text) == BM_ENTITY_null)
            refuse(file, record, "the kernel refused the name attribute");
    }

    // Makes a body on first request and returns the same tag afterwards, so a part placed four
    // times gets four instances of one body.
    BM_ENTITY_t body(int index)
    {
        // A reference into body_tags, so storing the new tag also fills the cache. The vector gets
        // its full size in the constructor and is not resized, which keeps the reference valid.
        BM_ENTITY_t& tag = body_tags[static_cast<size_t>(index)];
        if (tag != BM_ENTITY_null)
            return tag;
        const Body& b = model.bodies[static_cast<size_t>(index)];
        bvk::BodySpec spec;
        spec.body_type = b.solid ? BM_BODY_type_solid : BM_BODY_type_sheet;
        for (const Point3& p : b.vertices)
            spec.vertices.push_back({p.x, p.y, p.z});
        spec.edges = b.edges;
        spec.faces = b.faces;
        spec.face_holes = b.face_holes;
        spec.face_loop_edges = b.face_loop_edges;
        spec.face_surfaces = b.face_surfaces;
        spec.edge_curves = b.edge_curves;
        for (const auto& line : b.edge_polylines) {
            spec.edge_polylines.emplace_back();
            for (const Point3& p : line)
                spec.edge_polylines.back().push_back({p.x, p.y, p.z});
        }
        tag = bvk::make_body(spec);
        if (tag == BM_ENTITY_null)
            refuse(b.file, b.record, "the kernel refused the body");
        // Recorded before any attribute is added, so a refused attribute still leads to the body
        // being removed.
        made.push_back(tag);
        name(tag, b.name, b.file, b.record);
        if (!attributes)
            return tag;
        if (b.has_layer && bvk::add_ints_attrib(tag, layer_attribute, {b.layer}) == BM_ENTITY_null)
            refuse(b.file, b.record, "the kernel refused the layer attribute");
        bvk::BodyGeometry made_geometry = bvk::body_geometry(tag);
        const std::vector<BM_ENTITY_t>& faces = made_geometry.face_tags;
        // Names and colours are matched to the kernel's faces by position, so a different count
        // would put them on the wrong faces or run past the lists. face_names and face_colours
        // must have one entry per face.
        if (faces.size() != b.faces.size())
            refuse(b.file, b.record, "the kernel made " + std::to_string(faces.size()) + " faces of " +
                                         std::to_string(b.faces.size()));
        for (size_t i = 0; i < faces.size(); ++i) {
            name(faces[i], b.face_names[i], b.file, b.record);
            const Rgb& c = b.face_colours[i];
            // A face without a colour of its own gets no attribute, which keeps it distinct from
            // one coloured black.
            if (c.set && bvk::add_doubles_attrib(faces[i], colour_attribute, {c.r, c.g, c.b}) == BM_ENTITY_null)
                refuse(b.file, b.record, "the kernel refused the colour attribute");
        }
        const std::vector<BM_ENTITY_t>& edges = made_geometry.edge_tags;
        // Unlike faces, the edge counts need not agree: the loop stops at the shorter list, and an
        // empty edge_colours means no edge is coloured.
        for (size_t i = 0; i < b.edge_colours.size() && i < edges.size(); ++i) {
            const Rgb& c = b.edge_colours[i];
            if (c.set && bvk::add_doubles_attrib(edges[i], colour_attribute, {c.r, c.g, c.b}) == BM_ENTITY_null)
                refuse(b.file, b.record, "the kernel refused the colour attribute");
        }
        return tag;
    }

    BM_ENTITY_t assembly()
    {
        BM_ENTITY_t tag = bvk::make_assembly();
        if (tag == BM_ENTITY_null)
            refuse("", 0, "the kernel refused an assembly");
        made.push_back(tag);
        return tag;
    }

    // Puts part into parent as a named instance. A null matrix means no transform is made and the
    // instance gets the null entity in its place.
    void place(BM_ENTITY_t parent, BM_ENTITY_t part, const double (*matrix)[4], const std::string& text,
               const std::string& file, long long record)
    {
        BM_ENTITY_t transf = BM_ENTITY_null;
        if (matrix) {
            transf = bvk::make_transf(matrix);
            if (transf == BM_ENTITY_null)
                refuse(file, record, "the kernel refused the placement of " + text);
            made.push_back(transf);
        }
        BM_ENTITY_t instance = bvk::add_instance(parent, part, transf);
        if (instance == BM_ENTITY_null)
            refuse(file, record, "the kernel refused the instance of " + text);
        name(instance, text, file, record);
    }

    /* An assembly holding one instance, in place, of each of a component's own bodies. */
    void place_own_bodies(BM_ENTITY_t parent, const Component& c)
    {
        for (int index : c.bodies) {
            const Body& b = model.bodies[static_cast<size_t>(index)];
            // An unnamed body takes the product name of its component, both as instance name and
            // in error messages.
            place(parent, body(index), nullptr, b.name.empty() ? c.product_name : b.name, b.file, b.record);
        }
    }

    // Returns the one kernel entity for a component, making its children first where needed. A
    // component without usages becomes an assembly if it has no body or several.
    BM_ENTITY_t component(int index)
    {
        const Component& c = model.components[static_cast<size_t>(index)];
        // This case needs no component tag, since body() keeps its own cache.
        if (c.usages.empty() && c.bodies.size() == 1)
            return body(c.bodies.front());
        BM_ENTITY_t& tag = component_tags[static_cast<size_t>(index)];
        if (tag != BM_ENTITY_null)
            return tag;
        // With A holding B and B holding A, the second visit to A finds no tag yet but the flag
        // set. Without this test the recursion would not end.
        if (in_progress[static_cast<size_t>(index)])
            refuse(c.file, c.record, c.product_name + " is placed inside itself (a cycle of sub-assemblies)");
        in_progress[static_cast<size_t>(index)] = true;
        BM_ENTITY_t made_tag = assembly();
        for (const Usage& u : c.usages)
            place(made_tag, component(u.child), u.matrix, u.name, u.file, u.record);
        place_own_bodies(made_tag, c);
        in_progress[static_cast<size_t>(index)] = false;
        // The tag is stored only when the assembly is complete, so a cached tag always means a
        // finished component.
        return tag = made_tag;
    }

    // Chooses the form of the result from the roots together. If no root has usages, their bodies
    // are listed directly; otherwise each root yields one assembly.
    void top(std::vector<int>& out)
    {
        // One root with usages is enough to make this false. With no roots it stays true and
        // nothing is listed.
        bool only_parts = true;
        for (int root : model.roots)
            only_parts = only_parts && model.components[static_cast<size_t>(root)].usages.empty();
        for (int root : model.roots) {
            const Component& c = model.components[static_cast<size_t>(root)];
            if (only_parts) {
                for (int index : c.bodies)
                    out.push_back(body(index));
            } else if (c.usages.empty()) { /* a part beside assemblies: give it an assembly of its own */
                // Built directly because component() would return the bare body for a part with a
                // single one, and the list would then mix bodies with assemblies.
                BM_ENTITY_t wrapper = assembly();
                place_own_bodies(wrapper, c);
                out.push_back(wrapper);
            } else {
                out.push_back(component(root));
            }
        }
    }
};

bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

/* Coordinates that overflowed on their way to metres (a large number in a large unit)
 * are refused before the kernel sees them. */
void refuse_lengths_not_finite(const Model& model)
{
    const char* what = "a coordinate is not a finite length in metres";
    // Vertices and polyline points are checked per body, so the refusal can name the record of the
    // body concerned.
    for (const Body& body : model.bodies) {
        bool all_finite = std::all_of(body.vertices.begin(), body.vertices.end(), finite);
        for (const std::vector<Point3>& polyline : body.edge_polylines)
            all_finite = all_finite && std::all_of(polyline.begin(), polyline.end(), finite);
        if (!all_finite)
            Builder::refuse(body.file, body.record, what);
    }
    // Placements are checked in full, rotation entries as well as offsets, since one infinite or
    // NaN entry spoils the transform.
    for (const Component& component : model.components)
        for (const Usage& usage : component.usages)
            for (const auto& row : usage.matrix)
                if (!std::all_of(std::begin(row), std::end(row), [](double v) { return std::isfinite(v); }))
                    Builder::refuse(usage.file, usage.record, what);
}

// All or nothing: either top lists the finished entities, or it is empty and those recorded in
// made have been handed to destroy. Both top and error may be null.
bool build(const Model& model, bool attributes, std::vector<int>* top, std::string* error)
{
    std::vector<int> local;
    // A caller that wants no list still needs one for the builder to fill, so a local vector
    // stands in.
    std::vector<int>& out = top ? *top : local;
    out.clear();
    Builder builder(model, attributes);
    std::string message;
    try {
        // Comes before the first kernel call, so a refusal here has nothing to undo.
        refuse_lengths_not_finite(model);
        builder.top(out);
        return true;
    } catch (const Refused& refused) {
        message = refused.message;
    } catch (const std::bad_alloc&) {
        message = "out of memory while building the STEP model";
    }
    // Newest first, the reverse of the order of making. Both handlers fall through to this point,
    // so running out of memory is undone like a refusal.
    bvk::destroy(std::vector<BM_ENTITY_t>(builder.made.rbegin(), builder.made.rend()));
    // Roots finished before the failure may already be listed, and their tags no longer stand for
    // anything after the destroy.
    out.clear();
    if (error)
        *error = message;
    return false;
}

} // namespace

// The bytes must reach past the marker to its semicolon; a prefix cut off earlier, or inside a
// leading comment, gives false.
bool looks_like_step(const std::string& first_bytes)
{
    return opens_exchange_structure(first_bytes.data(), first_bytes.size());
}

bool read_into_kernel(const std::string& native_path, bool attributes, std::vector<int>* top, std::string* error)
{
    Model model;
    std::string message;
    // Cleared here as well as in build(), because a file that cannot be read returns before
    // build() is called.
    if (top)
        top->clear();
    if (!read_step_file(native_path, model, message)) {
        if (error)
            *error = message;
        return false;
    }
    return build(model, attributes, top, error);
}

// Same steps as read_into_kernel, with the bytes already at hand; "<memory>" is passed where a
// file name is wanted.
bool read_into_kernel_from_memory(const std::string& bytes, bool attributes, std::vector<int>* top,
                                  std::string* error)
{
    Model model;
    std::string message;
    if (top)
        top->clear();
    if (!read_step_text(bytes, "<memory>", model, message)) {
        if (error)
            *error = message;
        return false;
    }
    return build(model, attributes, top, error);
}

} // namespace stepread
