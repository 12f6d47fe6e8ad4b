/* The stand-in kernel's entity store: records of every entity class, the tag table,
 * partitions, the deletion log, the kernel's allocator and the error reporting that
 * every platform call shares.  Private to platform/sim/bvkernel. */
#ifndef BVKERNEL_KERNEL_STORE_H
#define BVKERNEL_KERNEL_STORE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <type_traits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include "sim/bvkernel_sim.h"
#include "sim/sim.h"

/* The store is the kernel library's own: its calls among themselves go straight to one
 * another rather than through the dynamic linker's tables, as every find and create
 * would otherwise pay.  (ELF only: a DLL calls its own functions directly anyway.) */
#if defined(__ELF__)
#pragma GCC visibility push(hidden)
#endif

namespace bvk {
namespace store {

/* Whether a held value is the default one, which is held as nothing. */
template <class T> bool is_default_held(const T& value) { return value.kind == T::none; }
template <class T> bool is_default_held(const std::vector<T>& list) { return list.empty(); }

/* A value that most records leave at its default (an edge's curve and polyline, a face's
 * surface, an entity's attributes), held outside the record: a record is as large as the
 * largest class it may hold, and a surface inline (with its profile curve) would make
 * every record four times as large, while nearly every face of a model is a plain one.
 * Empty stands for the default value (kind none, an empty list); copies copy what is held. */
template <class T> class Held {
public:
    Held() = default;
    Held(const Held& other) : value_(other.value_ ? new T(*other.value_) : nullptr) {}
    Held& operator=(const Held& other)
    {
        value_.reset(other.value_ ? new T(*other.value_) : nullptr);
        return *this;
    }
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) noexcept = default;
    Held& operator=(T value)
    {
        if (is_default_held(value))
            value_.reset();
        else if (value_)
            *value_ = std::move(value);
        else
            value_.reset(new T(std::move(value)));
        return *this;
    }
    const T& get() const
    {
        static const T default_value{};
        return value_ ? *value_ : default_value;
    }

private:
    std::unique_ptr<T> value_;
};

/* Slots of one size in blocks of their own, the free ones of a block linked through
 * themselves: for what nearly every instance, attribute or part needs one of (a
 * transform's matrix, an entity's short attribute list, an attribute's field, a face or
 * body record), where a heap block
 * apiece would cost more than the rest of making it.  A block whose slots are all free
 * again goes back to the heap, so that what the store no longer holds serves whatever
 * comes next (a model's first instances go once copied); the store's reset releases the
 * rest once the records have given their slots back. */
class SlotPool {
public:
    SlotPool(size_t slot_size, size_t slots_per_block) : slot_size_(slot_size), slots_per_block_(slots_per_block) {}
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;
    void* take()
    {
        if (!open_ || !open_->free)
            open_ = block_with_room();
        Free* slot = open_->free;
        open_->free = slot->next;
        ++open_->in_use;
        return slot;
    }
    void give(void* slot)
    {
        // Inline for the common case: back to the open block, or to the last one given to
        // while others of its slots stay in use, it needs only the link.
        Block* home = open_ && holds(open_, slot) ? open_ : last_given_ && holds(last_given_, slot) ? last_given_ : nullptr;
        if (home && (home == open_ || (home->has_room_listed && home->in_use > 1))) {
            home->free = new (slot) Free{home->free};
            --home->in_use;
            return;
        }
        give_elsewhere(slot);
    }
    void release();

private:
    struct Free {
        Free* next;
    };
    struct Block {
        std::unique_ptr<unsigned char[]> slots;
        Free* free = nullptr;
        size_t in_use = 0;
        bool has_room_listed = false;
    };
    Block* block_with_room();
    void give_elsewhere(void* slot);
    bool holds(const Block* block, const void* slot) const
    {
        auto at = reinterpret_cast<std::uintptr_t>(slot), first = reinterpret_cast<std::uintptr_t>(block->slots.get());
        return at >= first && at - first < slot_size_ * slots_per_block_;
    }
    size_t slot_size_, slots_per_block_;
    /* By where their slots begin, the last first: lower_bound finds a slot's block. */
    std::map<const unsigned char*, Block, std::greater<>> blocks_;
    std::vector<Block*> with_room_; /* the blocks, but the open one, with free slots */
    Block* open_ = nullptr;         /* where slots are taken from */
    Block* last_given_ = nullptr;   /* slots mostly come back by the run, as their records go */
};

/* The pools of the store (defined with State below). */
inline SlotPool& matrix_pool();
inline SlotPool& short_list_pool();
inline SlotPool& field_pool();
inline SlotPool& face_pool();
inline SlotPool& body_pool();

/* The allocator of a vector that nearly always holds one T (an attribute's fields): a
 * block of one from the pool, a larger one from the heap. */
template <class T, SlotPool& (*pool)()> struct SinglesInPool {
    using value_type = T;
    template <class U> struct rebind {
        using other = SinglesInPool<U, pool>;
    };
    SinglesInPool() = default;
    template <class U> SinglesInPool(const SinglesInPool<U, pool>&) {}
    T* allocate(size_t n) { return n == 1 ? static_cast<T*>(pool().take()) : std::allocator<T>().allocate(n); }
    void deallocate(T* block, size_t n)
    {
        if (n == 1)
            pool().give(block);
        else
            std::allocator<T>().deallocate(block, n);
    }
    bool operator==(const SinglesInPool&) const { return true; }
    bool operator!=(const SinglesInPool&) const { return false; }
};

/* A short list of tags in one block (its length and room first, then the tags),
 * nothing when empty: an entity's attributes.  Few entities have any, and those that have
 * (every instance has its name) have one or two, where a vector held outside the record
 * would cost two heap blocks.  A list of up to short_room tags lives in a slot of the
 * store's pool, a longer one on the heap.  Copies copy the tags. */
class TagList {
public:
    TagList() = default;
    TagList(const TagList& other) { *this = other; }
    TagList& operator=(const TagList& other)
    {
        if (this != &other) {
            clear();
            for (BM_ENTITY_t tag : other)
                push_back(tag);
        }
        return *this;
    }
    TagList(TagList&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    TagList& operator=(TagList&& other) noexcept
    {
        std::swap(block_, other.block_);
        return *this;
    }
    ~TagList() { clear(); }

    const BM_ENTITY_t* begin() const { return block_ ? block_ + header : nullptr; }
    const BM_ENTITY_t* end() const { return block_ ? block_ + header + block_[0] : nullptr; }
    bool empty() const { return block_ == nullptr; }
    void push_back(BM_ENTITY_t tag)
    {
        int size = block_ ? block_[0] : 0;
        int room = block_ ? block_[1] : 0;
        if (size == room)
            grow(room);
        block_[header + size] = tag;
        block_[0] = size + 1;
    }
    /* Takes the first tag equal to tag out, keeping the order of the rest. */
    void erase(BM_ENTITY_t tag)
    {
        BM_ENTITY_t* first = block_ ? block_ + header : nullptr;
        BM_ENTITY_t* last = first ? first + block_[0] : nullptr;
        BM_ENTITY_t* found = std::find(first, last, tag);
        if (found == last)
            return;
        std::copy(found + 1, last, found);
        if (--block_[0] == 0)
            clear();
    }

    static constexpr int header = 2; /* length, room */
    static constexpr int short_room = 4;
    static constexpr size_t short_block_size = sizeof(BM_ENTITY_t) * (header + short_room);

private:
    void grow(int room)
    {
        if (room == 0) {
            block_ = static_cast<BM_ENTITY_t*>(short_list_pool().take());
            block_[1] = short_room;
            return;
        }
        int grown = 2 * room;
        size_t size = sizeof(BM_ENTITY_t) * (header + grown);
        auto* block = static_cast<BM_ENTITY_t*>(room == short_room ? std::malloc(size) : std::realloc(block_, size));
        if (block == nullptr)
            throw std::bad_alloc();
        if (room == short_room) {
            std::memcpy(block, block_, short_block_size);
            short_list_pool().give(block_);
        }
        block_ = block;
        block_[1] = grown;
    }
    void clear()
    {
        if (!block_) // most entities have no attributes
            return;
        if (block_[1] == short_room)
            short_list_pool().give(block_);
        else
            std::free(block_);
        block_ = nullptr;
    }
    BM_ENTITY_t* block_ = nullptr;
};

struct Vertex {
    static constexpr int entity_class = BM_CLASS_vertex;
    BM_ENTITY_t body = 0;
    Point at{0, 0, 0};
};

struct Edge {
    static constexpr int entity_class = BM_CLASS_edge;
    BM_ENTITY_t body = 0;
    BM_ENTITY_t from = 0, to = 0; /* vertex tags */
    Held<std::vector<Point>> polyline; /* empty: the straight segment */
    Held<Curve> curve;                 /* kind none: only the polyline is known */
};

/* An edge as a face loop runs along it (BodySpec's EdgeUse with the edge's tag). */
struct Coedge {
    BM_ENTITY_t edge = 0;
    bool forward = true;
    std::vector<Point2> pcurve;
};

struct Face {
    static constexpr int entity_class = BM_CLASS_face;
    BM_ENTITY_t body = 0;
    std::vector<BM_ENTITY_t> loop; /* vertex tags, in order round the face */
    std::vector<std::vector<BM_ENTITY_t>> holes;  /* inner loops, vertex tags */
    std::vector<std::vector<Coedge>> loop_edges; /* empty, or outer loop then each hole */
    Held<Surface> surface;
};

struct Body {
    static constexpr int entity_class = BM_CLASS_body;
    int type = BM_BODY_type_solid;
    std::vector<BM_ENTITY_t> vertices, edges, faces; /* creation order */
};

struct Assembly {
    static constexpr int entity_class = BM_CLASS_assembly;
    std::vector<BM_ENTITY_t> instances;
    /* Instances made of this assembly (never lowered): one that none references is held
     * by no other assembly, so the instance-loop check need not walk the new part. */
    int times_instanced = 0;
};

struct Instance {
    static constexpr int entity_class = BM_CLASS_instance;
    BM_ENTITY_t assembly = 0, part = 0, transf = 0;
};

/* A transform's 4x4 matrix, held outside the entity record: a record is as large as the
 * largest class it may hold, and sixteen doubles in it would make every vertex, edge,
 * face and instance record half as large again.  It lives in a slot of the store's
 * matrix pool.  A matrix is only ever set whole, so copies share the slot (an
 * assembly's copy would otherwise hold a second matrix per instance), and setting a
 * shared one gives it a slot of its own first. */
class Matrix4 {
public:
    Matrix4() : shared_(take()) { std::memset(shared_->rows, 0, sizeof shared_->rows); }
    Matrix4(const Matrix4& other) : shared_(other.shared_) { ++shared_->users; }
    Matrix4& operator=(const Matrix4& other)
    {
        Matrix4 copy(other);
        std::swap(shared_, copy.shared_);
        return *this;
    }
    /* A move takes the matrix along: records move it several times on the way in. */
    Matrix4(Matrix4&& other) noexcept : shared_(other.shared_) { other.shared_ = nullptr; }
    Matrix4& operator=(Matrix4&& other) noexcept
    {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Matrix4() { leave(); }
    void set(const double (*rows)[4])
    {
        if (!shared_ || shared_->users > 1) { // moved from, or shared
            Shared* own = take();
            leave();
            shared_ = own;
        }
        std::memcpy(shared_->rows, rows, sizeof shared_->rows);
    }
    void get(double (*rows)[4]) const { std::memcpy(rows, shared_->rows, sizeof shared_->rows); }
    const double* operator[](int row) const { return shared_->rows[row]; }
    const double (*rows() const)[4] { return shared_->rows; }

    struct Shared {
        double rows[4][4];
        std::uint32_t users;
    };

private:
    static Shared* take()
    {
        auto* made = static_cast<Shared*>(matrix_pool().take());
        made->users = 1;
        return made;
    }
    void leave()
    {
        if (shared_ && --shared_->users == 0) // else moved from, or still shared
            matrix_pool().give(shared_);
        shared_ = nullptr;
    }
    Shared* shared_;
};

struct Transf {
    static constexpr int entity_class = BM_CLASS_transf;
    Matrix4 matrix;
    BM_ENTITY_t instance = 0; /* the instance that owns it, 0 when free-standing */
};

struct Attdef {
    static constexpr int entity_class = BM_CLASS_attdef;
    std::string name;
    int attdef_class = 0;
    std::vector<int> owner_types, field_types;
};

/* An attribute field: a field holds only the values of its type (a name or a colour,
 * nearly always), so the lists of the other types are held outside it. */
struct Field {
    int type = 0;
    Held<std::vector<int>> ints;
    Held<std::vector<double>> doubles;
    std::string text;
};

using Fields = std::vector<Field, SinglesInPool<Field, field_pool>>;

struct Attrib {
    static constexpr int entity_class = BM_CLASS_attrib;
    BM_ENTITY_t owner = 0, definition = 0;
    Fields fields;
};

/* A partition owns the entities made while it is current (Entity::partition). */
struct Partition {
    static constexpr int entity_class = BM_CLASS_partition;
    std::vector<BM_ENTITY_t> members; /* creation order, alive or not */
};

/* A record of a class larger than the rest, held outside the entity record: faces and
 * bodies are a few per part, while instances, transforms, attributes, vertices and edges
 * are the many, and every record is as large as the largest class held in it.  Faces
 * and bodies live in slots of the store's pools, made and gone by the part, where a heap
 * block apiece cost as much as the rest of making the record; the few definitions, each
 * living until a reset, on the heap. */
template <class T> class Boxed {
public:
    Boxed(T value) : value_(new (take()) T(std::move(value)))
    {
        static_assert(std::is_nothrow_move_constructible_v<T>, "a failed move would lose the slot");
    }
    Boxed(const Boxed&) = delete;
    Boxed& operator=(const Boxed&) = delete;
    Boxed(Boxed&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
    Boxed& operator=(Boxed&& other) noexcept
    {
        std::swap(value_, other.value_);
        return *this;
    }
    ~Boxed()
    {
        if (!value_) // moved from
            return;
        value_->~T();
        give(value_);
    }
    T* get() const { return value_; }

private:
    static void* take()
    {
        if constexpr (std::is_same_v<T, Face>)
            return face_pool().take();
        else if constexpr (std::is_same_v<T, Body>)
            return body_pool().take();
        else
            return ::operator new(sizeof(T));
    }
    static void give(void* slot)
    {
        if constexpr (std::is_same_v<T, Face>)
            face_pool().give(slot);
        else if constexpr (std::is_same_v<T, Body>)
            body_pool().give(slot);
        else
            ::operator delete(slot);
    }
    T* value_;
};

/* Whether a record of class T is held boxed, and the type that holds it. */
template <class T>
constexpr bool is_boxed = std::is_same_v<T, Face> || std::is_same_v<T, Body> || std::is_same_v<T, Attdef>;
template <class T> using Stored = std::conditional_t<is_boxed<T>, Boxed<T>, T>;

/* Room for the largest record an entity may hold.  Which one it holds its entity class
 * says (each record class names its own), so the record carries no index of its own, as
 * a std::variant would: that would make every entity record a word larger. */
template <class... T> struct RecordRoom {
    alignas(Stored<T>...) unsigned char bytes[std::max({sizeof(Stored<T>)...})];
    template <class U> Stored<U>* as() { return std::launder(reinterpret_cast<Stored<U>*>(bytes)); }
    /* Destroys the record of entity_class held here, if any. */
    void destroy(int entity_class) { ((entity_class == T::entity_class && (std::destroy_at(as<T>()), true)) || ...); }
};
using Payload = RecordRoom<Vertex, Edge, Face, Body, Assembly, Instance, Transf, Attdef, Attrib, Partition>;

struct Entity {
    std::int16_t entity_class = 0; /* BM_CLASS_*, all below 32768; 0: the record holds nothing */
    bool alive = false;
    int partition = 0;                /* 0: session-wide (attribute definitions, partitions); see
                                       * State::first_free_record for a destroyed record's */
    TagList attribs; /* attached to this entity, creation order */
    Payload payload; /* the record of entity_class */

    Entity() = default;
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;
    ~Entity() { empty(); }
    /* Takes record in, as the record of its class (the entity holds none yet). */
    template <class T> void hold(Stored<T>&& record)
    {
        new (payload.bytes) Stored<T>(std::move(record));
        entity_class = static_cast<std::int16_t>(T::entity_class);
    }
    /* Destroys the record held, if any. */
    void empty()
    {
        payload.destroy(entity_class);
        entity_class = 0;
    }
};

/* The entity's record as one of class T, or null when it holds another. */
template <class T> T* payload_as(Entity& entity)
{
    if (entity.entity_class != T::entity_class)
        return nullptr;
    if constexpr (is_boxed<T>)
        return entity.payload.template as<T>()->get();
    else
        return entity.payload.template as<T>();
}

struct Partitions {
    std::vector<BM_ENTITY_t> live; /* creation order */
    BM_ENTITY_t current = 0;
    /* The current one's record (null when there is none), set with current by
     * make_current: every entity made joins it, and records never move. */
    Partition* current_record = nullptr;
};

/* Everything the kernel holds.  It lives here rather than in kernel_store.cpp so that
 * find, which nearly every call makes several times, compiles inline in each caller. */
struct State {
    /* Tags keep increasing across resets, so a tag held from before a reset is never
     * mistaken for a new entity. */
    BM_ENTITY_t next_tag = 1;
    BM_ENTITY_t base = 1;
    /* Records are reused: a destroyed entity's record goes on the free list and holds the
     * next entity made, under a new tag.  slot_of_tag (index: tag - base) gives the record
     * of a live tag, 0 for one destroyed.  Records live in blocks that never move, so the
     * store grows without copying records or keeping more than one block unused. */
    std::vector<std::unique_ptr<Entity[]>> record_blocks;
    uint32_t n_records = 0;
    /* The free list runs through the destroyed records themselves (Entity::partition
     * holds the next one's index + 1, 0 ending it): a list beside them would cost a
     * push and a pop per entity and grow with every deletion until the reset. */
    uint32_t first_free_record = 0; /* index + 1, 0: none */
    std::vector<uint32_t> slot_of_tag; /* record index + 1 */
    /* Beside it, each tag's class (0 once destroyed): asking an entity's class, as the
     * library does for every instance's part, then reads two bytes of a dense array
     * instead of a record somewhere among millions. */
    std::vector<std::int16_t> class_of_tag;
    std::deque<BM_ENTITY_t> deleted; /* it only grows until a reset: grown without copying */
    /* Keyed by the definition's own name: definitions are boxed and live until a reset. */
    std::unordered_map<std::string_view, BM_ENTITY_t> attdefs;
    Partitions partitions;
    std::unordered_map<void*, size_t> own_blocks;
    /* Blocks of a few pages: a model has a transform per instance, an attribute list
     * per instance or part, and a body and its faces per part. */
    SlotPool matrices{sizeof(Matrix4::Shared), 256};
    SlotPool short_lists{TagList::short_block_size, 1024};
    SlotPool fields{sizeof(Field), 512};
    SlotPool faces{sizeof(Face), 128};
    SlotPool bodies{sizeof(Body), 64};
    /* Kept across resets, as a running session keeps them. */
    BM_MEMORY_alloc_f_t alloc_fn = nullptr;
    BM_MEMORY_free_f_t free_fn = nullptr;
    BM_ERROR_handler_f_t handler = nullptr;
    bool check_arguments = true;

    static constexpr uint32_t records_per_block = 4096;
    Entity& record(uint32_t index) const { return record_blocks[index / records_per_block][index % records_per_block]; }
};

/* Made on first use and never destroyed: the library's unload hook may reach the kernel
 * after static destructors ran.  A plain pointer (constant-initialised) rather than a
 * function-local static, whose guard and call every find would pay. */
extern State* the_state;
State& make_state();
inline State& state() { return the_state ? *the_state : make_state(); }
inline SlotPool& matrix_pool() { return state().matrices; }
inline SlotPool& short_list_pool() { return state().short_lists; }
inline SlotPool& field_pool() { return state().fields; }
inline SlotPool& face_pool() { return state().faces; }
inline SlotPool& body_pool() { return state().bodies; }

/* Whether tag was handed out since the last reset, and *offset its index in slot_of_tag
 * and class_of_tag. */
inline bool tag_offset(const State& s, BM_ENTITY_t tag, uint32_t* offset)
{
    // One comparison for both ends: a tag below the base wraps round beyond the end.
    *offset = static_cast<uint32_t>(tag) - static_cast<uint32_t>(s.base);
    return *offset < static_cast<uint32_t>(s.next_tag - s.base);
}
/* The live entity of that tag, or null. */
inline Entity* find(BM_ENTITY_t tag)
{
    const State& s = state();
    uint32_t offset = 0;
    if (!tag_offset(s, tag, &offset))
        return nullptr;
    uint32_t slot = s.slot_of_tag[offset];
    return slot == 0 ? nullptr : &s.record(slot - 1);
}
/* The class of the live entity of that tag, or 0. */
inline int live_class(BM_ENTITY_t tag)
{
    const State& s = state();
    uint32_t offset = 0;
    return tag_offset(s, tag, &offset) ? s.class_of_tag[offset] : 0;
}
template <class T> T* find_as(BM_ENTITY_t tag)
{
    Entity* entity = find(tag);
    return entity ? payload_as<T>(*entity) : nullptr;
}
/* Every tag handed out since the last reset, alive or not, in creation order. */
BM_ENTITY_t first_tag();
BM_ENTITY_t end_tag();

/* A new entity's record in the current partition (attdefs and partitions:
 * session-wide), holding nothing yet; *tag gets its tag. */
Entity& create_record(int entity_class, BM_ENTITY_t* tag);
/* A new entity holding record (a Vertex, a Body, ...), of the class of that record. */
template <class T> BM_ENTITY_t create(T record)
{
    BM_ENTITY_t tag = 0;
    if constexpr (is_boxed<T>) {
        Stored<T> held(std::move(record)); // boxed before a tag is handed out: a failure makes no entity
        create_record(T::entity_class, &tag).template hold<T>(std::move(held));
    } else { // moved straight in: the moves of the unboxed records cannot fail
        static_assert(std::is_nothrow_move_constructible_v<T>);
        create_record(T::entity_class, &tag).template hold<T>(std::move(record));
    }
    return tag;
}
/* Removes the entity with everything that depends on it (sub-entities, attributes,
 * instances and their transfs, a partition's entities), logs every removal and unlinks
 * it from its parent. */
void destroy(BM_ENTITY_t tag);
/* Whether BM_ENTITY_delete may name an entity of this class. */
bool deletable_class(int entity_class);

BM_ENTITY_t copy_body(BM_ENTITY_t body);
BM_ENTITY_t copy_assembly(BM_ENTITY_t assembly);
BM_ENTITY_t copy_transf(BM_ENTITY_t transf);

BM_ENTITY_t create_attdef(Attdef definition);
BM_ENTITY_t find_attdef(std::string_view name);
BM_ENTITY_t attach_attrib(BM_ENTITY_t owner, BM_ENTITY_t definition, Fields fields);
bool transf_is_valid(const double matrix[4][4]);

double session_precision();
bool check_arguments();
void set_check_arguments(bool on);

/* Memory: the registered pair, else the kernel's own tracked allocator. */
BM_error_t allocate(size_t size, void** block);
/* 0, or BM_ERROR_bad_argument for a block that is neither the kernel's own nor
 * releasable through a registered free callback. */
BM_error_t release(void* block);
void release_own_blocks();

/* One platform call of the kernel: counts and faults it, and reports its failures
 * through the registered error handler (which may raise) before returning the code. */
class Call {
public:
    explicit Call(const char* name) : name_(name), scope_(name) {}
    /* The checks below are inline, their failures not: every call makes them and
     * nearly all pass. */
    /* 0, or the injected fault's code after reporting it. */
    BM_error_t injected() const { return scope_.fault ? fail_injected() : BM_ERROR_none; }
    BM_error_t fail(int code, const std::string& message) const;
    /* 0 when tag is a live entity of entity_class (any class when 0), else fails. */
    BM_error_t need(BM_ENTITY_t tag, int entity_class, Entity** entity = nullptr) const
    {
        Entity* found = find(tag);
        if (!found || (entity_class != 0 && found->entity_class != entity_class))
            return fail_need(tag, entity_class);
        if (entity)
            *entity = found;
        return BM_ERROR_none;
    }
    BM_error_t need_output(const void* pointer, const char* what) const
    {
        return pointer ? BM_ERROR_none : fail_no_place(what);
    }
    /* 0 when n tags are given and each is a live entity; *entities gets them in order. */
    BM_error_t need_list(int n, const BM_ENTITY_t* tags, std::vector<Entity*>* entities) const;
    /* need_output for each (pointer, what) pair in turn. */
    template <class... More>
    BM_error_t need_outputs(const void* pointer, const char* what, More... more) const
    {
        if (BM_error_t code = need_output(pointer, what))
            return code;
        if constexpr (sizeof...(more) > 0)
            return need_outputs(more...);
        return BM_ERROR_none;
    }
    /* Hands items out in kernel memory: *n and *array (NULL when there are none). */
    template <class T> BM_error_t hand_out(const std::vector<T>& items, int* n, T** array) const
    {
        T* block = nullptr;
        if (!items.empty()) {
            void* raw = nullptr;
            if (BM_error_t code = allocate(items.size() * sizeof(T), &raw))
                return fail(code, "out of memory");
            block = static_cast<T*>(raw);
            for (size_t i = 0; i < items.size(); ++i)
                block[i] = items[i];
        }
        *n = static_cast<int>(items.size());
        *array = block;
        return BM_ERROR_none;
    }
    const char* name() const { return name_; }

private:
    BM_error_t fail_injected() const;
    BM_error_t fail_need(BM_ENTITY_t tag, int entity_class) const;
    BM_error_t fail_no_place(const char* what) const;
    const char* name_;
    sim::CallScope scope_;
};

/* A platform call that hands out one tag list of an entity (a body's faces, an
 * assembly's instances): *n and *array, NULL when the list is empty. */
template <class Record>
BM_error_t ask_member_list(const char* name, BM_ENTITY_t tag, int entity_class,
                           std::vector<BM_ENTITY_t> Record::*list, int* n, BM_ENTITY_t** array)
{
    Call call(name);
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_outputs(n, "the count", array, "the list"))
        return code;
    if (BM_error_t code = call.need(tag, entity_class))
        return code;
    return call.hand_out(find_as<Record>(tag)->*list, n, array);
}

/* A platform call that answers from one entity's record: fill(record, *out). */
template <class Record, class Out, class Fill>
BM_error_t ask_record(const char* name, BM_ENTITY_t tag, int entity_class, Out* out, Fill fill)
{
    Call call(name);
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_output(out, "the answer"))
        return code;
    if (BM_error_t code = call.need(tag, entity_class))
        return code;
    fill(*find_as<Record>(tag), *out);
    return BM_ERROR_none;
}

/* A platform call that answers with one session value. */
template <class T> BM_error_t ask_session(const char* name, T* out, T value)
{
    Call call(name);
    if (BM_error_t code = call.injected())
        return code;
    if (BM_error_t code = call.need_output(out, "the answer"))
        return code;
    *out = value;
    return BM_ERROR_none;
}

/* A platform call that cannot fail but by an injected fault. */
template <class Action> BM_error_t session_call(const char* name, Action action)
{
    Call call(name);
    if (BM_error_t code = call.injected())
        return code;
    action();
    return BM_ERROR_none;
}

/* Tags to tags (or to indices), sorted by the key: a body's copy or its geometry looks
 * up each of its vertices and edges a few times, and a hash node apiece cost more than
 * the copy itself. */
class TagMap {
public:
    void add(BM_ENTITY_t from, BM_ENTITY_t to) { pairs_.push_back({from, to}); }
    void sort()
    {
        // Tags made in order are added in order: most maps are sorted already.
        if (!std::is_sorted(pairs_.begin(), pairs_.end()))
            std::sort(pairs_.begin(), pairs_.end());
    }
    /* What from maps to, 0 when it has nothing (a tag from outside the body). */
    BM_ENTITY_t operator[](BM_ENTITY_t from) const
    {
        auto found = std::lower_bound(pairs_.begin(), pairs_.end(), std::make_pair(from, BM_ENTITY_t(0)));
        return found != pairs_.end() && found->first == from ? found->second : 0;
    }
    void reserve(size_t n) { pairs_.reserve(n); }

private:
    std::vector<std::pair<BM_ENTITY_t, BM_ENTITY_t>> pairs_;
};

/* Tag lists in text form for messages. */
std::string describe(BM_ENTITY_t tag);

/* The transmit text of one part (body or assembly); "" for anything else. */
std::string transmit_block(BM_ENTITY_t entity);

} // namespace store
} // namespace bvk

#if defined(__ELF__)
#pragma GCC visibility pop
#endif

#endif
