/* The model builder: a checked model to kernel entities, through the kernel's building
 * functions (never through platform calls, so a read is one platform call however big
 * the model).  Parts and assemblies are built once and shared by every instance that
 * names them.  The caller owns the partition everything is built in. */
#include "model_file.h"

#include <utility>

#include "sim/bvkernel_sim.h"
#include "sim/sim.h"

namespace bvproe_model {
namespace {

struct Refused {
    std::string place;
    std::string what;
};

[[noreturn]] void refuse(const std::string& place, const std::string& what) { throw Refused{place, what}; }

struct Building {
    Model& model;
    BuildOptions options;
    /* The model's parts and assemblies by number, as instances name them once resolved. */
    std::vector<std::pair<const std::string, Part>*> parts;
    std::vector<const std::pair<const std::string, Assembly>*> assemblies;
    /* Each part's bodies as built (skipped bodies left out), and each assembly's tag
     * (BM_ENTITY_null until it is built). */
    std::vector<std::vector<BM_ENTITY_t>> part_bodies;
    std::vector<bool> part_built;
    /* Each built part's first body (BM_ENTITY_null when it has none), side by side: every
     * instance of a part asks for it, and a part's own list lies wherever the heap put it. */
    std::vector<BM_ENTITY_t> part_first_body;
    std::vector<BM_ENTITY_t> assembly_tags;
    /* The description each body is built from in turn, its vertex list kept from one body to the next. */
    bvk::BodySpec spec;
};

/* owner_place spells the owner's place, which only a refusal needs. */
template <class OwnerPlace>
void attach(const Attribute& attribute, BM_ENTITY_t owner, const OwnerPlace& owner_place)
{
    BM_ENTITY_t attrib = BM_ENTITY_null;
    if (attribute.field_type == BM_ATTRIB_field_integer)
        attrib = bvk::add_ints_attrib(owner, attribute.definition, attribute.ints);
    else if (attribute.field_type == BM_ATTRIB_field_double)
        attrib = bvk::add_doubles_attrib(owner, attribute.definition, attribute.doubles);
    else /* the model file's UTF-8, as the reader hands text to its host */
        attrib = bvk::add_string_attrib(owner, attribute.definition, sim::narrow_of_utf8(attribute.text));
    if (attrib == BM_ENTITY_null)
        refuse(attribute_place(owner_place(), attribute), "the kernel refused the attribute (its definition \"" + attribute.definition +
                                    "\" may already hold another field type)");
}

template <class OwnerPlace>
void attach_all(const Building& building, AttributeRange attributes, BM_ENTITY_t owner, const OwnerPlace& owner_place)
{
    if (!building.options.transfer_attributes)
        return;
    for (size_t i = 0; i < attributes.count; ++i)
        attach(building.model.attributes[attributes.first + i], owner, owner_place);
}

void attach_to_topology(const Building& building, const std::vector<TopologyAttributes>& entries,
                        const std::vector<BM_ENTITY_t>& tags)
{
    for (const TopologyAttributes& entry : entries) {
        if (entry.index < 0 || static_cast<size_t>(entry.index) >= tags.size())
            refuse(entry.place, "the kernel made " + std::to_string(tags.size()) + " of these, not " +
                                    std::to_string(entry.index + 1));
        attach_all(building, entry.attributes, tags[static_cast<size_t>(entry.index)], [&] { return entry.place; });
    }
}

/* A body, or BM_ENTITY_null when the options leave it out.  Its lists of edges and
 * faces go over to the kernel's description rather than being copied: a body is built
 * once, and nothing reads them after. */
BM_ENTITY_t build_body(Building& building, Body& body)
{
    if (body.nonmanifold && !building.options.export_nonmanifold_faces)
        return BM_ENTITY_null;
    bvk::BodySpec& spec = building.spec;
    spec.body_type = body.body_type;
    spec.vertices.clear();
    spec.vertices.reserve(body.vertices.size());
    for (const auto& vertex : body.vertices)
        spec.vertices.push_back({vertex[0], vertex[1], vertex[2]});
    spec.edges = std::move(body.edges);
    spec.faces = std::move(body.faces);
    spec.face_holes = std::move(body.face_holes);
    BM_ENTITY_t tag = bvk::make_body(spec);
    if (tag == BM_ENTITY_null)
        refuse(body.place, "the kernel refused the body (type " + std::to_string(body.body_type) + ")");
    attach_all(building, body.attributes, tag, [&] { return body.place; });
    if (building.options.transfer_attributes && (!body.face_attributes.empty() || !body.edge_attributes.empty())) {
        std::vector<BM_ENTITY_t> faces, edges;
        bvk::body_members(tag, &faces, &edges);
        attach_to_topology(building, body.face_attributes, faces);
        attach_to_topology(building, body.edge_attributes, edges);
    }
    return tag;
}

const std::vector<BM_ENTITY_t>& build_part(Building& building, size_t number)
{
    std::vector<BM_ENTITY_t>& bodies = building.part_bodies[number];
    if (building.part_built[number])
        return bodies;
    building.part_built[number] = true;
    for (Body& body : building.parts[number]->second.bodies) {
        BM_ENTITY_t tag = build_body(building, body);
        if (tag != BM_ENTITY_null)
            bodies.push_back(tag);
    }
    building.part_first_body[number] = bodies.empty() ? BM_ENTITY_null : bodies.front();
    return bodies;
}

/* The entity an instance references: an assembly, or the one body of a part
 * (BM_ENTITY_null when that body is left out). */
BM_ENTITY_t build_reference(Building& building, const Instance& instance);

BM_ENTITY_t build_assembly(Building& building, size_t number)
{
    if (building.assembly_tags[number] != BM_ENTITY_null)
        return building.assembly_tags[number];
    const std::string& id = building.assemblies[number]->first;
    BM_ENTITY_t assembly = bvk::make_assembly();
    if (assembly == BM_ENTITY_null)
        refuse("assemblies." + id, "the kernel refused the assembly");
    building.assembly_tags[number] = assembly;
    const std::vector<Instance>& instances = building.assemblies[number]->second.instances;
    for (size_t i = 0; i < instances.size(); ++i) {
        const Instance& instance = instances[i];
        auto place = [&] { return instance_place(id, i); };
        BM_ENTITY_t part = build_reference(building, instance);
        if (part == BM_ENTITY_null)
            continue; /* its only body is left out, so there is nothing to place */
        BM_ENTITY_t transf = BM_ENTITY_null;
        if (instance.placing != Placing::in_place) {
            transf = bvk::make_transf(instance_matrix(building.model, instance).m);
            if (transf == BM_ENTITY_null)
                refuse(place() + ".transform", "the kernel refused the transform");
        }
        BM_ENTITY_t tag = bvk::add_instance(assembly, part, transf);
        if (tag == BM_ENTITY_null)
            refuse(place(), "the kernel refused the instance");
        attach_all(building, instance.attributes, tag, place);
    }
    return assembly;
}

BM_ENTITY_t build_reference(Building& building, const Instance& instance)
{
    if (instance.ref_is_assembly)
        return build_assembly(building, instance.ref_number);
    if (!building.part_built[instance.ref_number])
        build_part(building, instance.ref_number);
    return building.part_first_body[instance.ref_number];
}

} // namespace

bool build_model(Model& model, const BuildOptions& options, std::vector<int>& top, Problem& problem)
{
    top.clear();
    Building building{model, options, {}, {}, {}, {}, {}, {}, {}};
    for (auto& part : model.parts)
        building.parts.push_back(&part);
    for (const auto& assembly : model.assemblies)
        building.assemblies.push_back(&assembly);
    building.part_bodies.resize(model.parts.size());
    building.part_built.assign(model.parts.size(), false);
    building.part_first_body.assign(model.parts.size(), BM_ENTITY_null);
    building.assembly_tags.assign(model.assemblies.size(), BM_ENTITY_null);
    try {
        for (const std::string& id : model.top) {
            auto assembly = model.assemblies.find(id);
            if (assembly != model.assemblies.end()) {
                top.push_back(build_assembly(building, assembly->second.number));
            } else {
                const std::vector<BM_ENTITY_t>& bodies = build_part(building, model.parts.at(id).number);
                top.insert(top.end(), bodies.begin(), bodies.end());
            }
        }
    } catch (const Refused& refused) {
        problem.place = refused.place;
        problem.what = refused.what;
        top.clear();
        return false;
    }
    return true;
}

} // namespace bvproe_model
