/* The stand-in kernel's entity store: the tag table, creation and destruction with
 * the deletion log, deep and shallow copies, partitions, the kernel's own allocator
 * and the error reporting shared by every platform call. */
#include "kernel_store.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace bvk {
namespace store {
namespace {

// The tag and the cached record pointer must change together: create_record adds members through
// current_record without looking it up. A tag of 0 means no partition is current, and the next
// creation then makes one.
void make_current(BM_ENTITY_t partition)
{
    state().partitions.current = partition;
    state().partitions.current_record = find_as<Partition>(partition);
}

// create_record exempts partitions from needing a current partition, which keeps this from calling
// itself when the very first entity is made.
BM_ENTITY_t new_partition()
{
    // A part's partition holds a few dozen entities: room for some saves the first
    // few growths.
    Partition partition;
    partition.members.reserve(16);
    BM_ENTITY_t made = create(std::move(partition));
    // Kept in order of creation, because destroying the current partition falls back on the last
    // one in this list.
    state().partitions.live.push_back(made);
    make_current(made);
    return made;
}

// Gives the target its own attribute entities with the same definitions. The fields are passed by
// value, so the two sides share nothing afterwards.
void copy_attribs(BM_ENTITY_t from, BM_ENTITY_t to)
{
    const Entity* source = find(from);
    if (!source || source->attribs.empty()) // most entities have none
        return;
    // Attaching to another entity leaves this list and its records where they are:
    // records never move.
    for (BM_ENTITY_t tag : source->attribs)
        if (const Attrib* attrib = find_as<Attrib>(tag))
            attach_attrib(to, attrib->definition, attrib->fields);
}

// Removes the first match and keeps the order of the rest. An absent tag leaves the list as it
// was.
void unlink(std::vector<BM_ENTITY_t>& list, BM_ENTITY_t tag)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == tag) {
            list.erase(it);
            return;
        }
}

} // namespace

// Null until make_state runs. reset empties this object in place rather than replacing it.
State* the_state = nullptr;

State& make_state()
{
    the_state = new State;
    return *the_state;
}

// The half-open range from first_tag to end_tag covers the tags handed out since the last reset,
// dead ones included.
BM_ENTITY_t first_tag() { return state().base; }
BM_ENTITY_t end_tag() { return state().next_tag; }

// Records are reused but tags are not: a tag is an ever-growing number whose offset from base
// indexes slot_of_tag and class_of_tag. The payload is left for the caller to fill.
Entity& create_record(int entity_class, BM_ENTITY_t* tag)
{
    State& s = state();
    // Definitions and partitions get partition 0 and join no member list, so deleting a partition
    // does not take definitions with it.
    bool session_wide = entity_class == BM_CLASS_attdef || entity_class == BM_CLASS_partition;
    if (!session_wide && s.partitions.current == 0)
        new_partition();
    uint32_t index = 0;
    // The free list stores record index plus one, so that 0 can mean "none free". With
    // first_free_record at 6, record 5 is reused.
    if (s.first_free_record == 0) {
        // A new block is needed only when the earlier ones are full. Existing blocks are not
        // reallocated, which is what lets callers keep Entity pointers across creations.
        if (s.n_records % State::records_per_block == 0)
            s.record_blocks.emplace_back(new Entity[State::records_per_block]);
        index = s.n_records++;
    } else {
        index = s.first_free_record - 1;
        // A dead record keeps the link to the next free one in its partition field, so the link
        // must be read before that field is overwritten below.
        s.first_free_record = static_cast<uint32_t>(s.record(index).partition);
    }
    Entity& entity = s.record(index);
    entity.alive = true;
    entity.partition = session_wide ? 0 : s.partitions.current;
    *tag = s.next_tag++;
    // Both tables grow by exactly one entry per tag, or offsets would no longer match tags. The
    // slot is index plus one, as 0 marks a destroyed entity.
    s.slot_of_tag.push_back(index + 1);
    s.class_of_tag.push_back(static_cast<std::int16_t>(entity_class));
    if (!session_wide)
        s.partitions.current_record->members.push_back(*tag);
    return entity;
}

// Faces, edges and vertices are left out because they go with their body, and definitions because
// they belong to the session. destroy itself does not consult this.
bool deletable_class(int entity_class)
{
    return entity_class == BM_CLASS_body || entity_class == BM_CLASS_assembly || entity_class == BM_CLASS_instance ||
           entity_class == BM_CLASS_transf || entity_class == BM_CLASS_attrib || entity_class == BM_CLASS_partition;
}

namespace {

void destroy_found(Entity& entity, BM_ENTITY_t tag, bool holder_going);

/* A dependent of an entity going now (a body's face, an assembly's instance, an
 * instance's transf, an entity's attribute): its holder is no longer found, so there is
 * nothing to unlink it from, and the search for the holder is spared. */
void destroy_dependent(BM_ENTITY_t tag)
{
    if (Entity* entity = find(tag))
        destroy_found(*entity, tag, true);
}

// The order is: retire the tag, destroy the dependents, unlink from the holder, empty the record.
// holder_going skips the unlinking, which also keeps a holder's list from changing while it is
// being walked.
void destroy_found(Entity& entity, BM_ENTITY_t tag, bool holder_going)
{
    // Take the tag out first: destroying dependents must not see it alive.  The record
    // itself is read in place and emptied last: records never move, and nothing is
    // made (so no record reused) while dependents go.
    entity.alive = false;
    State& s = state();
    size_t offset = static_cast<size_t>(tag - s.base);
    uint32_t& slot = s.slot_of_tag[offset];
    // Pushes the record onto the free list. With first_free_record 3 and slot 8, the partition
    // field becomes 3, the head becomes 8 and the slot 0; the next creation takes record 7 and
    // puts the head back to 3.
    entity.partition = static_cast<int>(s.first_free_record);
    s.first_free_record = slot;
    slot = 0;
    s.class_of_tag[offset] = 0;
    // Logged before the dependents go, so a holder precedes them in the log: a body 10 with a face
    // 11 gives 10, then 11.
    s.deleted.push_back(tag);

    if (!entity.attribs.empty()) {
        TagList attribs = std::move(entity.attribs);
        for (BM_ENTITY_t attrib : attribs)
            destroy_dependent(attrib);
    }
    Payload& record = entity.payload;
    switch (entity.entity_class) {
    case BM_CLASS_body: {
        const Body& body = *record.as<Body>()->get();
        for (BM_ENTITY_t face : body.faces)
            destroy_dependent(face);
        for (BM_ENTITY_t edge : body.edges)
            destroy_dependent(edge);
        for (BM_ENTITY_t vertex : body.vertices)
            destroy_dependent(vertex);
        break;
    }
    case BM_CLASS_assembly:
        for (BM_ENTITY_t instance : record.as<Assembly>()->instances)
            destroy_dependent(instance);
        break;
    // The transform belongs to the instance and goes with it. The part is only referred to and
    // stays.
    case BM_CLASS_instance: {
        const Instance& instance = *record.as<Instance>();
        destroy_dependent(instance.transf);
        if (!holder_going)
            if (Assembly* parent = find_as<Assembly>(instance.assembly))
                unlink(parent->instances, tag);
        break;
    }
    // An attribute deleted on its own must leave its owner's list, or the owner would keep a dead
    // tag.
    case BM_CLASS_attrib:
        if (!holder_going)
            if (Entity* owner = find(record.as<Attrib>()->owner))
                owner->attribs.erase(tag);
        break;
    case BM_CLASS_face:
        if (!holder_going)
            if (Body* parent = find_as<Body>(record.as<Face>()->get()->body))
                unlink(parent->faces, tag);
        break;
    case BM_CLASS_edge:
        if (!holder_going)
            if (Body* parent = find_as<Body>(record.as<Edge>()->body))
                unlink(parent->edges, tag);
        break;
    case BM_CLASS_vertex:
        if (!holder_going)
            if (Body* parent = find_as<Body>(record.as<Vertex>()->body))
                unlink(parent->vertices, tag);
        break;
    // The instance outlives its transform and is left with 0 in its place.
    case BM_CLASS_transf:
        if (!holder_going)
            if (Instance* user = find_as<Instance>(record.as<Transf>()->instance))
                user->transf = 0;
        break;
    // Entities destroyed earlier stay in the member list, since nothing prunes it. destroy passes
    // over those tags, and they cannot name a newer entity because tags are not reused.
    case BM_CLASS_partition:
        // Its members may hang from entities of other partitions: each is unlinked.
        for (BM_ENTITY_t member : record.as<Partition>()->members)
            destroy(member);
        // Must come before the fallback below, or back() could pick the partition that is going.
        // With live partitions 1, 40 and 90, destroying the current 90 makes 40 current; with none
        // left, current becomes 0.
        unlink(s.partitions.live, tag);
        // The partition made before it becomes current again, as an undo stack would have it.
        if (s.partitions.current == tag)
            make_current(s.partitions.live.empty() ? 0 : s.partitions.live.back());
        break;
    default:
        break;
    }
    entity.empty();
}

} // namespace

// A tag that is not live is ignored. There is no check on the class, so a single face or edge can
// be destroyed too and is then unlinked from its body.
void destroy(BM_ENTITY_t tag)
{
    if (Entity* entity = find(tag))
        destroy_found(*entity, tag, false);
}

// Copies vertices, then edges, then faces, because each kind refers to tags of the kinds before
// it. The copy lands in the current partition, which need not be the original's. A tag that is not
// a body gives 0.
BM_ENTITY_t copy_body(BM_ENTITY_t tag)
{
    Body* original = find_as<Body>(tag);
    if (!original)
        return 0;
    // The table grows below, but records never move, and a copy leaves its original be.
    const Body& source = *original;
    // Made first and empty, because the topology below needs the new body's tag.
    BM_ENTITY_t copy = create(Body{source.type, {}, {}, {}});
    // Collects the new tags and is moved into the record at the end. Until then the copy reads as
    // a body without topology.
    Body made{source.type, {}, {}, {}};
    made.vertices.reserve(source.vertices.size());
    made.edges.reserve(source.edges.size());
    made.faces.reserve(source.faces.size());
    // Nearly no topology has attributes: whether any has is seen on the way.
    bool any_attribs = false;
    TagMap vertex_of;
    vertex_of.reserve(source.vertices.size());
    for (BM_ENTITY_t vertex : source.vertices) {
        Entity& from = *find(vertex);
        any_attribs = any_attribs || !from.attribs.empty();
        BM_ENTITY_t fresh = create(Vertex{copy, payload_as<Vertex>(from)->at});
        vertex_of.add(vertex, fresh);
        made.vertices.push_back(fresh);
    }
    // Sorted once, after the last add and before the first lookup; keep that order if the passes
    // change.
    vertex_of.sort();
    TagMap edge_of;
    edge_of.reserve(source.edges.size());
    for (BM_ENTITY_t edge : source.edges) {
        Entity& from = *find(edge);
        any_attribs = any_attribs || !from.attribs.empty();
        // The edge is copied whole and only its tags are rewritten. If vertices 11 and 12 became
        // 31 and 32, an edge from 11 to 12 now runs from 31 to 32.
        Edge fresh = *payload_as<Edge>(from);
        fresh.body = copy;
        fresh.from = vertex_of[fresh.from];
        fresh.to = vertex_of[fresh.to];
        BM_ENTITY_t made_edge = create(std::move(fresh));
        edge_of.add(edge, made_edge);
        made.edges.push_back(made_edge);
    }
    edge_of.sort();
    for (BM_ENTITY_t face : source.faces) {
        Entity& from = *find(face);
        any_attribs = any_attribs || !from.attribs.empty();
        // Outer loop, holes and coedges are remapped in place, so their order carries over to the
        // copy. A tag missed here would leave the copy pointing into the original body.
        Face fresh = *payload_as<Face>(from);
        fresh.body = copy;
        for (BM_ENTITY_t& vertex : fresh.loop)
            vertex = vertex_of[vertex];
        for (auto& hole : fresh.holes)
            for (BM_ENTITY_t& vertex : hole)
                vertex = vertex_of[vertex];
        for (auto& coedges : fresh.loop_edges)
            for (Coedge& coedge : coedges)
                coedge.edge = edge_of[coedge.edge];
        made.faces.push_back(create(std::move(fresh)));
    }
    copy_attribs(tag, copy);
    if (any_attribs) {
        // Index i names the same item in both lists, because the new ones were filled in source
        // order without skipping.
        for (size_t i = 0; i < source.vertices.size(); ++i)
            copy_attribs(source.vertices[i], made.vertices[i]);
        for (size_t i = 0; i < source.edges.size(); ++i)
            copy_attribs(source.edges[i], made.edges[i]);
        for (size_t i = 0; i < source.faces.size(); ++i)
            copy_attribs(source.faces[i], made.faces[i]);
    }
    *find_as<Body>(copy) = std::move(made);
    return copy;
}

BM_ENTITY_t copy_transf(BM_ENTITY_t tag)
{
    Transf* original = find_as<Transf>(tag);
    if (!original)
        return 0;
    Transf copy = *original;
    // The copy belongs to no instance yet; copy_assembly sets this once the new instance has a
    // tag.
    copy.instance = 0;
    BM_ENTITY_t made = create(std::move(copy));
    copy_attribs(tag, made);
    return made;
}

// Shallow: instances and their transforms are copied, while the parts they refer to are shared
// with the original.
BM_ENTITY_t copy_assembly(BM_ENTITY_t tag)
{
    Assembly* original = find_as<Assembly>(tag);
    if (!original)
        return 0;
    // The table grows below, but records never move, and a copy leaves its original be.
    const std::vector<BM_ENTITY_t>& instances = original->instances;
    BM_ENTITY_t copy = create(Assembly{});
    Assembly* made_assembly = find_as<Assembly>(copy);
    made_assembly->instances.reserve(instances.size());
    copy_attribs(tag, copy);
    for (BM_ENTITY_t instance : instances) {
        Instance old = *find_as<Instance>(instance);
        // The transform is made first because the instance stores its tag; the link back can only
        // be set once the instance exists. An instance without a transform gets 0 here and is
        // copied without one.
        BM_ENTITY_t transf = copy_transf(old.transf);
        BM_ENTITY_t made = create(Instance{copy, old.part, transf});
        if (Transf* owned = find_as<Transf>(transf))
            owned->instance = made;
        made_assembly->instances.push_back(made);
        // The shared part now has one more instance referring to it. Only parts that are
        // assemblies are counted here.
        if (Assembly* sub_assembly = find_as<Assembly>(old.part))
            sub_assembly->times_instanced += 1;
        copy_attribs(instance, made);
    }
    return copy;
}

BM_ENTITY_t create_attdef(Attdef definition)
{
    BM_ENTITY_t made = create(std::move(definition));
    // The name is read from the stored record, not from the argument, which has been moved from:
    // the index's keys point into the record. Defining a name again makes the index give the newer
    // tag.
    state().attdefs[find_as<Attdef>(made)->name] = made;
    return made;
}

BM_ENTITY_t find_attdef(std::string_view name)
{
    auto it = state().attdefs.find(name);
    return it == state().attdefs.end() ? 0 : it->second;
}

// Returns 0 and makes nothing unless the owner is live and the definition is an attribute
// definition. The attribute joins the current partition, even when its owner lives in another.
BM_ENTITY_t attach_attrib(BM_ENTITY_t owner, BM_ENTITY_t definition, Fields fields)
{
    if (!find(owner) || !find_as<Attdef>(definition))
        return 0;
    BM_ENTITY_t attrib = create(Attrib{owner, definition, std::move(fields)});
    find(owner)->attribs.push_back(attrib);
    return attrib;
}

// Prefers the block listed last and makes a new one only when none is listed. Popping it clears
// the flag, so the block can be listed again later.
SlotPool::Block* SlotPool::block_with_room()
{
    if (!with_room_.empty()) {
        Block* block = with_room_.back();
        with_room_.pop_back();
        block->has_room_listed = false;
        return block;
    }
    // The free list lives inside the unused slots themselves. Filling it backwards leaves slot 0
    // at its head: with four slots, 3, 2, 1 and 0 are pushed and 0 is handed out first.
    std::unique_ptr<unsigned char[]> slots(new unsigned char[slot_size_ * slots_per_block_]);
    Block& block = blocks_[slots.get()];
    block.slots = std::move(slots);
    // Handed out from the front of the block, as the records are.
    for (size_t i = slots_per_block_; i-- > 0;)
        block.free = new (block.slots.get() + i * slot_size_) Free{block.free};
    return &block;
}

// The slot must come from this pool. The open block and the one given to last are tried first,
// which spares the map search when neighbouring slots come back together.
void SlotPool::give_elsewhere(void* slot)
{
    Block* home = open_ && holds(open_, slot) ? open_ : last_given_;
    // This relies on blocks_ being ordered from high address to low: lower_bound then finds the
    // highest start not above the slot. With starts 9000, 5000 and 1000, a slot at 5064 belongs to
    // 5000.
    if (!home || !holds(home, slot))
        home = last_given_ = &blocks_.lower_bound(static_cast<const unsigned char*>(slot))->second;
    Block& block = *home;
    block.free = new (slot) Free{block.free};
    --block.in_use;
    // The open block is neither listed nor freed here, even when its last slot comes back.
    if (&block == open_)
        return;
    // Every pointer to the block must be dropped before it is erased, since the erase destroys it.
    if (block.in_use == 0) {
        // Listed when its first slot came back, most likely of late: searched from the end.
        auto listed = std::find(with_room_.rbegin(), with_room_.rend(), &block);
        // next(listed).base() turns the reverse iterator into a forward one to the same element. A
        // block whose first returned slot was also its last in use was never listed, hence the
        // test.
        if (listed != with_room_.rend())
            with_room_.erase(std::next(listed).base());
        if (last_given_ == &block)
            last_given_ = nullptr;
        blocks_.erase(block.slots.get());
    } else if (!block.has_room_listed) {
        // The flag keeps a block from being listed twice, which would leave a dangling pointer
        // behind once it is erased.
        with_room_.push_back(&block);
        block.has_room_listed = true;
    }
}

// Frees the raw slots without running destructors on their contents, so whatever lives in them
// must be gone first.
void SlotPool::release()
{
    open_ = last_given_ = nullptr;
    sim::release_storage(with_room_);
    blocks_.clear();
}

// Accepts a matrix whose 16 entries are all finite and whose homogeneous scale is not zero, as it
// is a divisor. Whether the rest is a rotation is not tested.
bool transf_is_valid(const double matrix[4][4])
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            if (!std::isfinite(matrix[row][column]))
                return false;
    return matrix[3][3] != 0.0;
}

double session_precision() { return 1e-8; }
bool check_arguments() { return state().check_arguments; }
void set_check_arguments(bool on) { state().check_arguments = on; }

// Blocks from malloc are recorded so that release can tell them from those of a registered
// allocator. On failure the caller's pointer is left untouched.
BM_error_t allocate(size_t size, void** block)
{
    State& s = state();
    void* made = nullptr;
    if (s.alloc_fn) {
        made = s.alloc_fn(size);
    } else {
        // malloc may return null for a size of 0, which would look like running out of memory, so
        // one byte is asked for instead.
        made = std::malloc(size ? size : 1);
        if (made)
            s.own_blocks[made] = size;
    }
    if (!made)
        return BM_ERROR_no_memory;
    *block = made;
    return BM_ERROR_none;
}

BM_error_t release(void* block)
{
    State& s = state();
    if (!block)
        return BM_ERROR_none;
    // The kernel's own blocks are looked up first: one handed out before callbacks were registered
    // must still go to std::free, not to the registered function.
    auto own = s.own_blocks.find(block);
    if (own != s.own_blocks.end()) {
        s.own_blocks.erase(own);
        std::free(block);
        return BM_ERROR_none;
    }
    if (!s.free_fn)
        return BM_ERROR_bad_argument;
    s.free_fn(block);
    return BM_ERROR_none;
}

// Callers' pointers to these blocks dangle afterwards. Blocks from a registered allocator are not
// in the table and are not freed here.
void release_own_blocks()
{
    for (auto& block : state().own_blocks)
        std::free(block.first);
    state().own_blocks.clear();
}

BM_error_t Call::fail_injected() const { return fail(scope_.fault, "injected fault"); }

// Tells the registered handler, if there is one, and hands the code back so that callers can
// report and return in one statement. Without a handler the message is dropped.
BM_error_t Call::fail(int code, const std::string& message) const
{
    if (BM_ERROR_handler_f_t handler = state().handler)
        handler(name_, code, message.c_str());
    return code;
}

// Looks the tag up again to tell a dead tag from a live entity of the wrong class.
BM_error_t Call::fail_need(BM_ENTITY_t tag, int entity_class) const
{
    Entity* found = find(tag);
    if (!found)
        return fail(BM_ERROR_bad_tag, describe(tag) + " is not a live entity");
    return fail(BM_ERROR_wrong_class, describe(tag) + " is of class " + std::to_string(found->entity_class) +
                                          ", not " + std::to_string(entity_class));
}

BM_error_t Call::fail_no_place(const char* what) const
{
    return fail(BM_ERROR_bad_argument, std::string("no place given for ") + what);
}

// Appends to the list without clearing it and stops at the first bad tag, leaving the entities
// found before it in place. A count of 0 is accepted even with a null pointer.
BM_error_t Call::need_list(int n, const BM_ENTITY_t* tags, std::vector<Entity*>* entities) const
{
    if (n < 0)
        return fail(BM_ERROR_bad_argument, "negative count");
    if (n > 0 && !tags)
        return fail(BM_ERROR_bad_argument, "no tags given");
    entities->reserve(entities->size() + static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Entity* found = nullptr;
        if (BM_error_t code = need(tags[i], 0, &found))
            return code;
        entities->push_back(found);
    }
    return BM_ERROR_none;
}

std::string describe(BM_ENTITY_t tag) { return "tag " + std::to_string(tag); }

} // namespace store

/* ---- control: partitions, observation, reset -------------------------------- */

using namespace store;

int partition_create() { return new_partition(); }

// Makes a partition when none is current, so asking can itself change the state.
int partition_current()
{
    if (state().partitions.current == 0)
        new_partition();
    return state().partitions.current;
}

// An unknown partition is ignored and the current one stays.
void partition_set_current(int partition)
{
    if (partition_exists(partition))
        make_current(partition);
}

bool partition_exists(int partition) { return find_as<Partition>(partition) != nullptr; }

void partition_delete(int partition)
{
    // The check matters because destroy takes any class: without it, a body's tag passed here
    // would delete the body.
    if (partition_exists(partition))
        store::destroy(partition);
}

std::vector<BM_ENTITY_t> partition_bodies(int partition)
{
    std::vector<BM_ENTITY_t> bodies;
    if (const Partition* found = find_as<Partition>(partition))
        for (BM_ENTITY_t tag : found->members)
            if (live_class(tag) == BM_CLASS_body)
                bodies.push_back(tag);
    return bodies;
}

bool alive(BM_ENTITY_t entity) { return find(entity) != nullptr; }

int class_of(BM_ENTITY_t entity) { return live_class(entity); }

long alive_count() { return alive_count_of_class(0); }

/* Class 0 counts every entity but the partitions, which only hold the others. */
long alive_count_of_class(int entity_class)
{
    long count = 0;
    // Walks the records rather than the tags, so the cost follows the number of records in use at
    // the peak, not the number of tags ever made.
    for (uint32_t index = 0; index < state().n_records; ++index) {
        const Entity* entity = &state().record(index);
        if (!entity->alive)
            continue;
        if (entity_class == 0 ? entity->entity_class != BM_CLASS_partition : entity->entity_class == entity_class)
            ++count;
    }
    return count;
}

namespace {

/* Each class of the census with its name and its counter. */
struct CensusClass {
    int entity_class;
    const char* name;
    long Census::*count;
};

// The order here is the order of the words in census_text.
const CensusClass census_classes[] = {
    {BM_CLASS_body, "bodies", &Census::bodies},
    {BM_CLASS_face, "faces", &Census::faces},
    {BM_CLASS_edge, "edges", &Census::edges},
    {BM_CLASS_vertex, "vertices", &Census::vertices},
    {BM_CLASS_assembly, "assemblies", &Census::assemblies},
    {BM_CLASS_instance, "instances", &Census::instances},
    {BM_CLASS_transf, "transforms", &Census::transforms},
    {BM_CLASS_partition, "partitions", &Census::partitions},
    {BM_CLASS_attdef, "attribute definitions", &Census::attribute_definitions},
    {BM_CLASS_attrib, "attributes", &Census::attributes},
};

} // namespace

bool Census::operator==(const Census& other) const
{
    for (const CensusClass& kind : census_classes)
        if (this->*kind.count != other.*kind.count)
            return false;
    return true;
}

Census census(const std::vector<int>& leaving_out)
{
    auto left_out = [&](int partition) {
        // The test for 0 keeps definitions and partitions, which have partition 0, in the count
        // even if 0 is in the list.
        return partition != 0 && std::find(leaving_out.begin(), leaving_out.end(), partition) != leaving_out.end();
    };
    Census counted;
    for (BM_ENTITY_t tag = first_tag(); tag < end_tag(); ++tag) {
        Entity* entity = find(tag);
        // With 5 left out, a body in partition 5 is caught by its partition. Partition 5 itself
        // has partition 0 and is caught only by its own tag.
        if (!entity || left_out(entity->partition) || left_out(tag))
            continue;
        for (const CensusClass& kind : census_classes)
            if (entity->entity_class == kind.entity_class)
                ++(counted.*kind.count);
    }
    return counted;
}

// Counters at zero are skipped: two bodies and twelve faces give "bodies 2, faces 12".
std::string census_text(const Census& counted)
{
    std::string text;
    for (const CensusClass& kind : census_classes) {
        if (counted.*kind.count == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::string(kind.name) + " " + std::to_string(counted.*kind.count);
    }
    return text.empty() ? "empty" : text;
}

// A copy of the log since the last reset, so later deletions do not alter it.
std::vector<BM_ENTITY_t> deleted_entities() { return {state().deleted.begin(), state().deleted.end()}; }

long own_blocks_in_use() { return static_cast<long>(state().own_blocks.size()); }

// The registered callbacks and the argument-checking switch are not touched and outlive a reset.
void reset()
{
    State& s = state();
    release_own_blocks();
    // Nothing of the old session is kept, its storage least of all.  The definitions'
    // index goes before the records its keys point into.
    sim::release_storage(s.attdefs);
    sim::release_storage(s.record_blocks);
    s.n_records = 0;
    s.first_free_record = 0;
    // The records held the last slots: the pools go after them.
    s.matrices.release();
    s.short_lists.release();
    s.fields.release();
    s.faces.release();
    s.bodies.release();
    sim::release_storage(s.slot_of_tag);
    sim::release_storage(s.class_of_tag);
    // Numbering goes on instead of restarting, so tags from before the reset fall below base. With
    // next_tag at 58, base becomes 58 and the next entity, tag 58, has offset 0 in the emptied
    // tables.
    s.base = s.next_tag;
    sim::release_storage(s.deleted);
    sim::release_storage(s.partitions.live);
    s.partitions.current = 0;
    s.partitions.current_record = nullptr;
    sim::release_storage(s.own_blocks);
}

} // namespace bvk

/* ---- platform calls: memory, errors, session ------------------------------- */

using bvk::store::Call;
using bvk::store::ask_session;
using bvk::store::session_call;

BM_error_t BM_MEMORY_ask_callbacks(BM_MEMORY_alloc_f_t* alloc_fn, BM_MEMORY_free_f_t* free_fn)
{
    Call call("BM_MEMORY_ask_callbacks");
    // Tested before the arguments and before anything is written, so an injected fault leaves
    // outputs and state as they were.
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_outputs(alloc_fn, "the allocator", free_fn, "the free function"))
        return code;
    *alloc_fn = bvk::store::state().alloc_fn;
    *free_fn = bvk::store::state().free_fn;
    return BM_ERROR_none;
}

BM_error_t BM_MEMORY_register_callbacks(BM_MEMORY_alloc_f_t alloc_fn, BM_MEMORY_free_f_t free_fn)
{
    Call call("BM_MEMORY_register_callbacks");
    if (BM_error_t code = call.injected())
        return code;
    // Half a pair would hand out blocks nobody can release.
    if ((alloc_fn == nullptr) != (free_fn == nullptr))
        return call.fail(BM_ERROR_bad_argument, "an allocator and a free function go together");
    // A null pair brings back malloc. Blocks that a former pair allocated are released through
    // whichever free function is registered at that time.
    bvk::store::state().alloc_fn = alloc_fn;
    bvk::store::state().free_fn = free_fn;
    return BM_ERROR_none;
}

BM_error_t BM_MEMORY_alloc(size_t size, void** block)
{
    Call call("BM_MEMORY_alloc");
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_output(block, "the block"))
        return code;
    if (BM_error_t code = bvk::store::allocate(size, block))
        return call.fail(code, "out of memory");
    return BM_ERROR_none;
}

BM_error_t BM_MEMORY_free(void* block)
{
    Call call("BM_MEMORY_free");
    if (BM_error_t code = call.injected())
        return code;
    // A null block succeeds without doing anything.
    if (BM_error_t code = bvk::store::release(block))
        return call.fail(code, "the block is not the kernel's and no free function is registered");
    return BM_ERROR_none;
}

BM_error_t BM_ERROR_ask_callbacks(BM_ERROR_handler_f_t* handler)
{
    return ask_session("BM_ERROR_ask_callbacks", handler, bvk::store::state().handler);
}

BM_error_t BM_ERROR_register_callbacks(BM_ERROR_handler_f_t handler)
{
    return session_call("BM_ERROR_register_callbacks", [&] { bvk::store::state().handler = handler; });
}

BM_error_t BM_SESSION_ask_precision(double* precision)
{
    return ask_session("BM_SESSION_ask_precision", precision, bvk::store::session_precision());
}

// Only writes a journal entry; no entity or setting changes.
BM_error_t BM_SESSION_tidy(void)
{
    return session_call("BM_SESSION_tidy", [] { sim::journal("kernel", "tidy"); });
}

BM_error_t BM_SESSION_ask_check_arguments(BM_logical_t* check)
{
    return ask_session("BM_SESSION_ask_check_arguments", check, bvk::store::check_arguments() ? BM_true : BM_false);
}

BM_error_t BM_SESSION_set_check_arguments(BM_logical_t check)
{
    return session_call("BM_SESSION_set_check_arguments", [&] { bvk::store::set_check_arguments(check != BM_false); });
}
