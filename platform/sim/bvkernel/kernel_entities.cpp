/* Platform calls of the stand-in kernel on entities in general: class, copy, delete,
 * attribute definitions and attributes, transforms, assemblies and instances. */
#include <algorithm>
#include <cstring>
#include <utility>
#include "kernel_store.h"

using namespace bvk::store;

BM_error_t BM_ENTITY_ask_class(BM_ENTITY_t entity, int* entity_class)
{
    // The calls in this file share an order: an injected failure first, then the output pointers,
    // then the entities and values, and the results last. A call that fails in these tests
    // therefore leaves its outputs unwritten.
    Call call("BM_ENTITY_ask_class");
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_output(entity_class, "the class"))
        return code;
    // Class 0 stands for no live entity. The lookup is tried first, and call.need is used only to
    // produce the error.
    int found_class = live_class(entity);
    if (found_class == 0)
        return call.need(entity, 0); // fails, as for any entity not alive
    *entity_class = found_class;
    return BM_ERROR_none;
}

BM_error_t BM_ENTITY_copy(BM_ENTITY_t entity, BM_ENTITY_t* copy)
{
    Call call("BM_ENTITY_copy");
    if (BM_error_t code = call.injected())
        return code;
    Entity* found = nullptr;
    if (BM_error_t code = call.need_output(copy, "the copy"))
        return code;
    if (BM_error_t code = call.need(entity, 0, &found))
        return code;
    // Just these three classes can be copied on their own. A face or an edge, for example, falls
    // to the default and gives BM_ERROR_wrong_class.
    switch (found->entity_class) {
    case BM_CLASS_body:
        *copy = copy_body(entity);
        return BM_ERROR_none;
    case BM_CLASS_assembly:
        *copy = copy_assembly(entity);
        return BM_ERROR_none;
    case BM_CLASS_transf:
        *copy = copy_transf(entity);
        return BM_ERROR_none;
    default:
        return call.fail(BM_ERROR_wrong_class, describe(entity) + " is not a body, assembly or transf");
    }
}

BM_error_t BM_ENTITY_delete(int n_entities, const BM_ENTITY_t* entities)
{
    Call call("BM_ENTITY_delete");
    if (BM_error_t code = call.injected())
        return code;
    // Everything is checked before anything goes, so a refused call deletes nothing.
    std::vector<Entity*> found_all;
    if (BM_error_t code = call.need_list(n_entities, entities, &found_all))
        return code;
    // A repeat is a tag named at an earlier place: sorted with their places, every tag
    // but the first of a run of equal ones.  (A hash set would cost a node a tag.)
    std::vector<bool> repeated(static_cast<size_t>(n_entities), false);
    // With argument checking off, repeated stays false throughout, so a tag named twice is not
    // refused further down.
    if (check_arguments() && n_entities > 1) {
        std::vector<std::pair<BM_ENTITY_t, int>> by_tag;
        by_tag.reserve(static_cast<size_t>(n_entities));
        // Pairs sort by tag and then by place, so the earliest mention leads its run. For tags 9,
        // 4, 9 the sorted pairs are (4, 1), (9, 0), (9, 2), and place 2 is marked.
        for (int i = 0; i < n_entities; ++i)
            by_tag.emplace_back(entities[i], i);
        std::sort(by_tag.begin(), by_tag.end());
        for (size_t k = 1; k < by_tag.size(); ++k)
            if (by_tag[k].first == by_tag[k - 1].first)
                repeated[static_cast<size_t>(by_tag[k].second)] = true;
    }
    // The tests run in the order of the caller's list, so the error names the first entity that
    // fails. This is why repeats are marked beforehand and reported here, not during the sort.
    for (int i = 0; i < n_entities; ++i) {
        Entity* found = found_all[i];
        if (!deletable_class(found->entity_class))
            return call.fail(BM_ERROR_wrong_class, describe(entities[i]) + " goes only with its body");
        // The link is looked up rather than compared with null: a transform whose instance is no
        // longer alive may be deleted, while one in use would leave its instance without a
        // position.
        if (Transf* transf = payload_as<Transf>(*found))
            if (find(transf->instance))
                return call.fail(BM_ERROR_bad_argument, describe(entities[i]) + " belongs to an instance");
        if (repeated[static_cast<size_t>(i)])
            return call.fail(BM_ERROR_bad_argument, describe(entities[i]) + " is named twice");
    }
    // Without the argument checks a repeat, or an entity that went with an earlier
    // one, is simply gone already.
    for (int i = 0; i < n_entities; ++i)
        destroy(entities[i]);
    return BM_ERROR_none;
}

/* The live entity whose attributes of one definition a call asks for, once both are checked. */
static BM_error_t need_owner_and_attdef(const Call& call, BM_ENTITY_t entity, BM_ENTITY_t attdef, Entity** owner)
{
    if (BM_error_t code = call.need(entity, 0, owner))
        return code;
    // A missing definition gets its own message here, before the general test for a live entity of
    // the definition class.
    if (attdef == BM_ENTITY_null)
        return call.fail(BM_ERROR_bad_tag, "no attribute definition given");
    return call.need(attdef, BM_CLASS_attdef);
}

BM_error_t BM_ENTITY_ask_first_attrib(BM_ENTITY_t entity, BM_ENTITY_t attdef, BM_ENTITY_t* attrib)
{
    Call call("BM_ENTITY_ask_first_attrib");
    if (BM_error_t code = call.injected())
        return code;
    Entity* owner = nullptr;
    if (BM_error_t code = call.need_output(attrib, "the attribute"))
        return code;
    if (BM_error_t code = need_owner_and_attdef(call, entity, attdef, &owner))
        return code;
    *attrib = BM_ENTITY_null;
    // Takes the first match in the order of the owner's list. Finding none is not an error: the
    // output stays BM_ENTITY_null and the call succeeds.
    for (BM_ENTITY_t tag : owner->attribs)
        if (find_as<Attrib>(tag)->definition == attdef) {
            *attrib = tag;
            break;
        }
    return BM_ERROR_none;
}

// Deletes the entity's attributes of one definition and reports how many there were. Having none
// is a success with a count of 0; the definition itself stays.
BM_error_t BM_ENTITY_delete_attribs(BM_ENTITY_t entity, BM_ENTITY_t attdef, int* n_deleted)
{
    Call call("BM_ENTITY_delete_attribs");
    if (BM_error_t code = call.injected())
        return code;
    Entity* owner = nullptr;
    if (BM_error_t code = call.need_output(n_deleted, "the count"))
        return code;
    if (BM_error_t code = need_owner_and_attdef(call, entity, attdef, &owner))
        return code;
    // Listed first: each one destroyed leaves the owner's list.
    std::vector<BM_ENTITY_t> doomed;
    for (BM_ENTITY_t tag : owner->attribs)
        if (find_as<Attrib>(tag)->definition == attdef)
            doomed.push_back(tag);
    // The loop runs over the separate list because destroying an attribute changes owner->attribs,
    // which would upset a loop running over it.
    for (BM_ENTITY_t tag : doomed)
        destroy(tag);
    *n_deleted = static_cast<int>(doomed.size());
    return BM_ERROR_none;
}

BM_error_t BM_ATTDEF_find(const char* name, BM_ENTITY_t* attdef)
{
    Call call("BM_ATTDEF_find");
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_output(attdef, "the definition"))
        return code;
    // A missing name is an error, but a name that no definition has is not: the call then succeeds
    // and hands back the null tag from find_attdef.
    if (!name)
        return call.fail(BM_ERROR_bad_argument, "no name given");
    *attdef = find_attdef(name);
    return BM_ERROR_none;
}

// These are the same three types that ensure_attdef accepts, so a type added to one has to be
// added to the other.
static bool known_field_type(int type)
{
    return type == BM_ATTRIB_field_integer || type == BM_ATTRIB_field_double || type == BM_ATTRIB_field_string;
}

BM_error_t BM_ATTDEF_create(const BM_ATTDEF_sf_t* sf, BM_ENTITY_t* attdef)
{
    Call call("BM_ATTDEF_create");
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_output(attdef, "the definition"))
        return code;
    // These tests do not depend on check_arguments, because the code below reads the name and both
    // arrays and could not do so without them.
    if (!sf || !sf->name || !*sf->name)
        return call.fail(BM_ERROR_bad_argument, "a definition needs a name");
    // A null array is accepted when its count is 0; the assign calls below then copy an empty
    // range.
    if (sf->n_owner_types < 0 || sf->n_fields < 0 || (sf->n_owner_types > 0 && !sf->owner_types) ||
        (sf->n_fields > 0 && !sf->field_types))
        return call.fail(BM_ERROR_bad_argument, "owner classes or field types missing");
    // Names are unique. Where ensure_attdef hands back the existing definition, this call refuses,
    // even if the fields are the same.
    if (find_attdef(sf->name))
        return call.fail(BM_ERROR_bad_argument, std::string("a definition named ") + sf->name + " exists");
    // With checking off, an unknown class or field type is stored as given. The owner classes are
    // stored without a test in both cases.
    if (check_arguments()) {
        if (sf->attdef_class != BM_ATTDEF_class_01)
            return call.fail(BM_ERROR_bad_argument, "unknown definition class " + std::to_string(sf->attdef_class));
        for (int i = 0; i < sf->n_fields; ++i)
            if (!known_field_type(sf->field_types[i]))
                return call.fail(BM_ERROR_bad_argument, "unknown field type " + std::to_string(sf->field_types[i]));
    }
    Attdef definition;
    definition.name = sf->name; // the caller keeps and frees its own copy
    definition.attdef_class = sf->attdef_class;
    // Both arrays are copied as well, so the definition does not depend on the caller's memory
    // after the call.
    definition.owner_types.assign(sf->owner_types, sf->owner_types + sf->n_owner_types);
    definition.field_types.assign(sf->field_types, sf->field_types + sf->n_fields);
    *attdef = create_attdef(std::move(definition));
    return BM_ERROR_none;
}

/* The field of an attribute, checked for its index and type. */
static BM_error_t need_field(const Call& call, BM_ENTITY_t attrib, int field, int field_type, const Field** out)
{
    if (BM_error_t code = call.need(attrib, BM_CLASS_attrib))
        return code;
    const Attrib* found = find_as<Attrib>(attrib);
    // Fields count from 0: an attribute with two fields accepts 0 and 1. The range must be tested
    // before the type on the next line is read.
    if (field < 0 || field >= static_cast<int>(found->fields.size()))
        return call.fail(BM_ERROR_bad_field, "attribute has no field " + std::to_string(field));
    // The type has to match exactly, with no conversion, so asking for doubles from an integer
    // field fails. The result points into the attribute itself and is good only while that
    // attribute lives, so callers use it at once.
    if (found->fields[field].type != field_type)
        return call.fail(BM_ERROR_bad_field, "field " + std::to_string(field) + " is of type " +
                                                 std::to_string(found->fields[field].type));
    *out = &found->fields[field];
    return BM_ERROR_none;
}

BM_error_t BM_ATTRIB_ask_string(BM_ENTITY_t attrib, int field, char** string)
{
    Call call("BM_ATTRIB_ask_string");
    if (BM_error_t code = call.injected())
        return code;
    const Field* value = nullptr;
    if (BM_error_t code = call.need_output(string, "the string"))
        return code;
    if (BM_error_t code = need_field(call, attrib, field, BM_ATTRIB_field_string, &value))
        return code;
    void* block = nullptr;
    // The extra byte is for the closing zero: the text abc needs 4 bytes. The caller gets a
    // separate block, not a pointer into the attribute, so the string outlasts a later deletion of
    // the attribute.
    if (BM_error_t code = allocate(value->text.size() + 1, &block))
        return call.fail(code, "out of memory");
    std::memcpy(block, value->text.c_str(), value->text.size() + 1);
    *string = static_cast<char*>(block);
    return BM_ERROR_none;
}

BM_error_t BM_ATTRIB_ask_nth_int(BM_ENTITY_t attrib, int field, int n, int* value)
{
    Call call("BM_ATTRIB_ask_nth_int");
    if (BM_error_t code = call.injected())
        return code;
    const Field* found = nullptr;
    if (BM_error_t code = call.need_output(value, "the value"))
        return code;
    if (BM_error_t code = need_field(call, attrib, field, BM_ATTRIB_field_integer, &found))
        return code;
    // n is the place within the field's list and is apart from field, which selects the list. A
    // field holding three integers accepts 0 to 2, and an empty one refuses any n.
    if (n < 0 || n >= static_cast<int>(found->ints.get().size()))
        return call.fail(BM_ERROR_bad_field, "field holds no integer " + std::to_string(n));
    *value = found->ints.get()[n];
    return BM_ERROR_none;
}

// Where BM_ATTRIB_ask_nth_int gives one value by its place, this hands out the field's whole list
// with its length.
BM_error_t BM_ATTRIB_ask_doubles(BM_ENTITY_t attrib, int field, int* n_doubles, double** doubles)
{
    Call call("BM_ATTRIB_ask_doubles");
    if (BM_error_t code = call.injected())
        return code;
    const Field* found = nullptr;
    if (BM_error_t code = call.need_outputs(n_doubles, "the count", doubles, "the doubles"))
        return code;
    if (BM_error_t code = need_field(call, attrib, field, BM_ATTRIB_field_double, &found))
        return code;
    return call.hand_out(found->doubles.get(), n_doubles, doubles);
}

BM_error_t BM_TRANSF_create(const BM_TRANSF_sf_t* sf, BM_ENTITY_t* transf)
{
    Call call("BM_TRANSF_create");
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_output(transf, "the transform"))
        return code;
    // The pointer is tested separately because the matrix test below reads through it.
    if (!sf)
        return call.fail(BM_ERROR_bad_argument, "no matrix given");
    // A broken matrix would scatter every vertex it touches, so it is refused whatever
    // the argument checking switch says.
    if (!transf_is_valid(sf->matrix))
        return call.fail(BM_ERROR_bad_argument, "matrix not finite or its [3][3] element is 0");
    // The new transform is not tied to an instance here. add_instance makes that link, and until
    // then BM_ENTITY_delete accepts it.
    Transf made;
    made.matrix.set(sf->matrix);
    *transf = create(std::move(made));
    return BM_ERROR_none;
}

BM_error_t BM_TRANSF_ask(BM_ENTITY_t transf, BM_TRANSF_sf_t* sf)
{
    // ask_record is given the call's name, the expected class and the caller's struct; the lambda
    // supplies just the copying of the matrix.
    return ask_record<Transf>("BM_TRANSF_ask", transf, BM_CLASS_transf, sf, [](const Transf& record, BM_TRANSF_sf_t& out) {
        record.matrix.get(out.matrix);
    });
}

BM_error_t BM_ASSEMBLY_ask_instances(BM_ENTITY_t assembly, int* n_instances, BM_ENTITY_t** instances)
{
    // The member pointer tells the shared function which list of the assembly to hand out.
    // add_instance appends to this list, so a newly placed part comes last.
    return ask_member_list<Assembly>("BM_ASSEMBLY_ask_instances", assembly, BM_CLASS_assembly, &Assembly::instances,
                                     n_instances, instances);
}

BM_error_t BM_INSTANCE_ask(BM_ENTITY_t instance, BM_INSTANCE_sf_t* sf)
{
    return ask_record<Instance>("BM_INSTANCE_ask", instance, BM_CLASS_instance, sf,
                                [](const Instance& record, BM_INSTANCE_sf_t& out) {
                                    out.type = 0; // the one kind of instance there is: a placed part
                                    // These are tags of live links, not copies of the entities.
                                    // The transform may differ from the one passed to
                                    // add_instance, which makes an identity when none is given and
                                    // a copy when another instance owns it.
                                    out.assembly = record.assembly;
                                    out.part = record.part;
                                    out.transf = record.transf;
                                });
}
