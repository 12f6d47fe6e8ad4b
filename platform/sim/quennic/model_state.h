/* Private state of the stand-in host model: parts, host objects (bodies, faces, edges),
 * instances, layer selection, the undo history and what the host model records.  Shared
 * by the model's own files (model, parts, parts_file, undo, display, names, zrmgr);
 * nothing outside platform/sim/quennic includes this.
 *
 * Everything that an undo mark restores lives in ModelState, so a mark is a plain copy
 * of it.  What survives undo (files written, the saves recorded, database parts, the
 * test hooks, the tag counter) lives beside it in HostModel. */
#ifndef QUENNIC_MODEL_STATE_H
#define QUENNIC_MODEL_STATE_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "quennic/quennic.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

namespace qmodel {

enum class ObjectKind { body, face, edge };

/* Tags made one after another: a body's faces, and then its edges, are made right after
 * the body, in the kernel's order, so a range of tags names them without a list apiece. */
struct TagRange {
    tag_t first = NULL_TAG;
    tag_t count = 0;

    struct iterator {
        tag_t tag;
        tag_t operator*() const { return tag; }
        iterator& operator++()
        {
            ++tag;
            return *this;
        }
        bool operator!=(const iterator& other) const { return tag != other.tag; }
    };
    iterator begin() const { return {first}; }
    iterator end() const { return {first + count}; }
    size_t size() const { return count; }
    tag_t operator[](size_t i) const { return first + static_cast<tag_t>(i); }
    /* Takes in the next tag made; a tag out of turn is a fault of the model's own code. */
    void add(tag_t tag)
    {
        if (count == 0)
            first = tag;
        else if (tag != first + count)
            throw std::logic_error("host object tags out of turn");
        ++count;
    }
};

/* A host object's name, held outside it: most faces and edges have none, and a large
 * import makes nineteen objects per component.  Copies copy the text. */
class ObjectName {
public:
    ObjectName() = default;
    ObjectName(const ObjectName& other) : text_(other.text_ ? new std::string(*other.text_) : nullptr) {}
    ObjectName& operator=(const ObjectName& other)
    {
        text_.reset(other.text_ ? new std::string(*other.text_) : nullptr);
        return *this;
    }
    ObjectName(ObjectName&&) noexcept = default;
    ObjectName& operator=(ObjectName&&) noexcept = default;
    const std::string& get() const
    {
        static const std::string none;
        return text_ ? *text_ : none;
    }
    void set(std::string text) { text_.reset(text.empty() ? nullptr : new std::string(std::move(text))); }

private:
    std::unique_ptr<std::string> text_;
};

/* A host object standing for one kernel body, face or edge. */
struct HostObject {
    ObjectKind kind = ObjectKind::body;
    int bv_entity = 0;
    tag_t part = NULL_TAG;  /* the part that holds the body */
    tag_t body = NULL_TAG;  /* the owning host body (itself for a body) */
    ObjectName name;
    int color = 0;          /* palette number, 0: none (a face or edge shows its body's) */
    int layer = 1;
    TagRange faces; /* body only, in the kernel's order */
    TagRange edges;
};

/* Host objects by tag: in blocks that never move (an object found stays where it is
 * while others are made), a slot per tag to find them; a map node apiece would cost
 * half as much again as the objects, and a large import makes nineteen per component.
 * Objects are never removed one by one.  A copy (an undo mark) is a plain copy. */
class ObjectTable {
public:
    HostObject* find(tag_t tag)
    {
        if (tag >= slot_of_tag_.size() || slot_of_tag_[tag] == 0)
            return nullptr;
        std::uint32_t slot = slot_of_tag_[tag] - 1;
        return &blocks_[slot / block_size][slot % block_size];
    }
    void add(tag_t tag, HostObject&& object)
    {
        if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
            blocks_.emplace_back(); // a block copied by an undo mark is full as it is: never grown in place
            blocks_.back().reserve(block_size);
        }
        std::vector<HostObject>& block = blocks_.back();
        // Tags come nearly in turn: a slot or two at a time, where resize takes its
        // general path (a call and a fill) for every object.
        while (tag >= slot_of_tag_.size())
            slot_of_tag_.push_back(0);
        slot_of_tag_[tag] = static_cast<std::uint32_t>((blocks_.size() - 1) * block_size + block.size() + 1);
        block.push_back(std::move(object));
    }

private:
    static constexpr size_t block_size = 1024;
    std::vector<std::vector<HostObject>> blocks_;
    std::vector<std::uint32_t> slot_of_tag_; /* slot + 1, 0: no object of that tag */
};

/* Host objects by kernel entity, in one open-addressed array (linear probing): a map
 * node apiece would cost twice the entries, and a large import makes nineteen per
 * component.  Kernel tags are never 0 and entries are never removed one by one.  A copy
 * (an undo mark) is a plain copy. */
class KernelObjectIndex {
public:
    tag_t find(int kernel_entity) const
    {
        if (slots_.empty() || kernel_entity == 0)
            return NULL_TAG;
        for (size_t i = home(kernel_entity);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].kernel_entity == kernel_entity)
                return slots_[i].object;
            if (slots_[i].kernel_entity == 0)
                return NULL_TAG;
        }
    }
    void set(int kernel_entity, tag_t object)
    {
        if (2 * (count_ + 1) > slots_.size())
            grow();
        size_t i = free_or_own_slot(kernel_entity);
        if (slots_[i].kernel_entity == 0)
            ++count_;
        slots_[i] = {kernel_entity, object};
    }

private:
    struct Slot {
        int kernel_entity = 0;
        tag_t object = NULL_TAG;
    };
    /* Eight tags in a row share a home run of eight slots (64 bytes), the runs scattered:
     * a body's faces and edges are made one after the other, so entering a component's
     * nineteen entries touches three lines of a table long out of the cache, not nineteen. */
    size_t home(int kernel_entity) const
    {
        std::uint32_t tag = static_cast<std::uint32_t>(kernel_entity);
        std::uint64_t run = (static_cast<std::uint64_t>(tag >> 3) * 0x9E3779B97F4A7C15ull) >> run_shift_;
        return static_cast<size_t>(run << 3) | (tag & 7u);
    }
    size_t free_or_own_slot(int kernel_entity) const
    {
        size_t i = home(kernel_entity);
        while (slots_[i].kernel_entity != 0 && slots_[i].kernel_entity != kernel_entity)
            i = (i + 1) & (slots_.size() - 1);
        return i;
    }
    /* Twice the slots; the entries, all different, move without the checks of set. */
    void grow()
    {
        std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
        old.swap(slots_);
        run_shift_ = 64 + 3;
        for (size_t size = slots_.size(); size > 1; size /= 2)
            --run_shift_; /* 64 less the bits of a run's number */
        for (const Slot& slot : old)
            if (slot.kernel_entity != 0)
                slots_[free_or_own_slot(slot.kernel_entity)] = slot;
    }
    std::vector<Slot> slots_; /* a power of two long, at least 64, at most half full */
    size_t count_ = 0;
    int run_shift_ = 64; /* the top bits of the product number a run of slots_ */
};

struct Instance {
    tag_t tag = NULL_TAG;
    tag_t child = NULL_TAG;  /* NULL_TAG: the component is not loaded */
    /* The component's file name as a part file read gave it; empty for an instance made
     * here, whose component's file name is its part's own (child_file_of): a large
     * assembly holds one instance of the same few names for every component placed. */
    std::string read_child_file;
    double matrix[16] = {};
};

/* A part's instances in the order added, in blocks that never grow once full: an
 * assembly's instances are added one by one, up to many thousands in one part, and a
 * vector would move all it holds to fresh pages at each doubling.  The blocks start
 * small and double up to a limit, and a part with none holds no block: most parts
 * instance nothing, and a deque made a map and a block for every part, and again for
 * every copy and move of one.  A copy (an undo mark) is a plain copy. */
class InstanceList {
public:
    class const_iterator {
    public:
        const Instance& operator*() const { return (*block_)[at_]; }
        const Instance* operator->() const { return &(*block_)[at_]; }
        const_iterator& operator++()
        {
            if (++at_ == block_->size()) {
                ++block_;
                at_ = 0;
            }
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return block_ != other.block_ || at_ != other.at_; }
        bool operator==(const const_iterator& other) const { return !(*this != other); }

    private:
        friend class InstanceList;
        const_iterator(const std::vector<Instance>* block, size_t at) : block_(block), at_(at) {}
        const std::vector<Instance>* block_;
        size_t at_;
    };
    const_iterator begin() const { return {blocks_.data(), 0}; }
    const_iterator end() const { return {blocks_.data() + blocks_.size(), 0}; }
    bool empty() const { return blocks_.empty(); }
    /* All or nothing: a new block is filled before it joins, so none is ever empty. */
    template <typename... Args> Instance& emplace_back(Args&&... args)
    {
        if (blocks_.empty() || blocks_.back().size() == block_size(blocks_.size() - 1)) {
            std::vector<Instance> block;
            block.reserve(block_size(blocks_.size()));
            block.emplace_back(std::forward<Args>(args)...);
            blocks_.push_back(std::move(block));
        } else {
            blocks_.back().emplace_back(std::forward<Args>(args)...);
        }
        return blocks_.back().back();
    }
    void push_back(const Instance& instance) { emplace_back(instance); }

private:
    /* The room of block i: 8, 16 ... up to 256 instances (43 KB).  Even the first is
     * larger than the blocks malloc keeps aside per thread once freed, which would
     * stay counted as in use after a reset. */
    static size_t block_size(size_t i) { return size_t{8} << std::min<size_t>(i, 5); }
    std::vector<std::vector<Instance>> blocks_; /* none empty */
};

struct Part {
    std::string file_name;
    int units = PART_UNITS_MILLIMETRES;
    std::vector<tag_t> bodies;
    InstanceList instances;
};

/* Parts by tag.  Tags only grow and parts are never removed one by one, so the tags in
 * the order made are sorted and a binary search of them finds a part; the parts sit in a
 * deque, which never moves one while others are made (a map node apiece would cost a
 * tree walk of scattered nodes for every look-up).  A copy (an undo mark) is a plain
 * copy. */
class PartTable {
public:
    Part* find(tag_t tag)
    {
        size_t at = place_of(tag);
        return at == tags_.size() ? nullptr : &parts_[at];
    }
    /* Instances of part tag in other parts (0 for a tag that is no part): a part that
     * none instances is held by no other part, so the assembly-cycle check need not
     * walk the new child's tree.  Kept beside the parts rather than in them: every
     * instance placed counts one for its component, and in a large assembly the
     * component's record is long out of the cache. */
    int times_instanced(tag_t tag)
    {
        size_t at = place_of(tag);
        return at == tags_.size() ? 0 : times_instanced_[at];
    }
    void count_instance_of(tag_t tag)
    {
        size_t at = place_of(tag);
        if (at != tags_.size())
            times_instanced_[at] += 1;
    }
    /* Takes in the part of the newest tag; a tag out of turn is a fault of the model's own code. */
    void add(tag_t tag, Part part)
    {
        if (!tags_.empty() && tag <= tags_.back())
            throw std::logic_error("part tags out of turn");
        tags_.push_back(tag);
        try {
            times_instanced_.push_back(0);
            try {
                parts_.push_back(std::move(part));
            } catch (...) {
                times_instanced_.pop_back();
                throw;
            }
        } catch (...) {
            tags_.pop_back();
            throw;
        }
    }
    /* In tag order. */
    size_t size() const { return tags_.size(); }
    tag_t tag(size_t i) const { return tags_[i]; }
    const Part& operator[](size_t i) const { return parts_[i]; }

private:
    /* The place in tags_ of tag, or tags_.size() when it is no part's. */
    size_t place_of(tag_t tag)
    {
        // The two parts found last are looked at first: an instance placed asks for its
        // assembly and then its component, and the assembly is the same every time.
        for (int i = 0; i < 2; ++i) {
            size_t at = recent_[i];
            if (at < tags_.size() && tags_[at] == tag) {
                last_used_ = i;
                return at;
            }
        }
        // Halving without a branch on the comparison, whose outcome is a coin toss.
        size_t first = 0, count = tags_.size();
        while (count > 0) {
            size_t half = count / 2;
            bool above = tags_[first + half] < tag;
            first = above ? first + half + 1 : first;
            count = above ? count - half - 1 : half;
        }
        if (first == tags_.size() || tags_[first] != tag)
            return tags_.size();
        last_used_ = 1 - last_used_; /* the one not used last gives way */
        recent_[last_used_] = first;
        return first;
    }

    std::vector<tag_t> tags_;
    std::vector<int> times_instanced_; /* beside tags_ */
    std::deque<Part> parts_;
    /* Places in tags_ of the two parts found last (none at first, so checked before
     * use), and which of the two was used last. */
    size_t recent_[2] = {static_cast<size_t>(-1), static_cast<size_t>(-1)};
    int last_used_ = 0;
};

struct LayerState {
    LAYER_mask_t global_selectable = {}; /* bit (layer - 1) of word (layer - 1) / 32 */
    std::set<int> selectable_in_work_view;
};

/* Tags by folded file name, for finding a part by name once per instance placed among
 * thousands of parts.  An open-addressed table of {hash, where the name is, tag}, a
 * power of two at most half full, with every name in one block: a name not there
 * usually costs one slot, a name there one slot and its text, where a node-based map
 * cost a bucket, a node and the key's own block.  A slot is 16 bytes, four to a cache
 * line, and its hash and length are compared before the name's text is touched: in a
 * large model the look-ups are cache misses.  A plain value, so an undo mark's copy is
 * its own.  The first tag entered under a name stays (see ModelState). */
class FoldedNameIndex {
public:
    /* Enters tag under the folded name unless the name is there already. */
    void add(std::string_view folded, tag_t tag);
    /* The tag under the folded name, or NULL_TAG; hash is hash_of(folded). */
    tag_t find(std::string_view folded, std::uint32_t hash) const;
    size_t size() const { return count_; }
    static std::uint32_t hash_of(std::string_view folded);

private:
    struct Slot {
        std::uint32_t hash = 0; /* its low bits pick the home slot */
        std::uint32_t at = 0;   /* the name is names_[at, at + size) */
        std::uint32_t size = 0;
        tag_t tag = NULL_TAG; /* NULL_TAG: an empty slot */
    };
    /* The slot holding the name, or the empty slot where it would go. */
    size_t place_of(std::string_view folded, std::uint32_t hash) const;
    void grow();

    std::vector<Slot> slots_;
    /* A vector, not a string: a fresh model assigned over the old one (a reset) must give
     * this back, and a string moved from an empty one keeps its own storage. */
    std::vector<char> names_;
    size_t count_ = 0;
};

/* The file name last asked for by part_of_file_name and its part, while no database
 * part is loaded (then the answer depends on the database folder too): the library asks
 * whether a name is loaded and then for its part, one call after the other.  add_part
 * forgets it; an undo mark's copy is that state's own answer. */
struct PartLookup {
    std::string asked; /* as given, not folded */
    tag_t found = NULL_TAG;
    bool known = false;
};

/* What an undo mark restores. */
struct ModelState {
    PartTable parts;
    /* Indexes of parts, kept by add_part, so that finding a part by name does not walk
     * every part.  Parts are never removed one by one and tags only grow, so the first
     * tag entered under a key is the smallest, the one a walk in tag order would find. */
    FoldedNameIndex part_of_folded_name;                        /* folded_file_name(file name) */
    std::map<std::string, tag_t> database_part_of_folded_file; /* folded "number_revision.prt" */
    std::map<std::string, tag_t> database_part_of_number;      /* the part number as written */
    PartLookup last_lookup;
    ObjectTable objects;
    KernelObjectIndex object_of_kernel; /* kernel body/face/edge -> host object */
    tag_t work_part = NULL_TAG;
    tag_t displayed_part = NULL_TAG;
    LayerState layers;
    std::vector<int> partitions; /* kernel partitions the host made, in order */
};

struct UndoMark {
    int id = 0;
    std::string name;
    ModelState state;
    int kernel_partition = 0; /* the kernel's current partition when the mark was set */
};

struct HostModel {
    ModelState model;
    tag_t next_tag = 1;
    int next_mark = 1;
    std::vector<UndoMark> marks;
    std::vector<std::string> saved_files;
    /* test hooks */
    std::set<int> pxlook_misses;
    int mark_failure = 0;
    std::set<std::string> refused_names;
    /* database manager */
    bool zrmanager_active = false;
    std::map<std::string, tag_t> database_parts; /* part number -> tag */
    std::string database_folder;                 /* host path, ends without a separator */
};

/* The one host model of the process (made at start-up with its work part). */
/* Made on first use and never destroyed, so that nothing depends on the order in which
 * the process tears down its statics.  Found inline: the host's calls ask for it a
 * dozen times for every instance placed. */
extern HostModel* the_host;
HostModel& first_host();
inline HostModel& host() { return the_host ? *the_host : first_host(); }
inline ModelState& model() { return host().model; }
tag_t new_tag();

/* Makes a part in the model (no checks) and returns its tag. */
tag_t add_part(const std::string& file_name, int units);
Part* find_part(tag_t part);
/* The file name of an instance's component. */
const std::string& child_file_of(const Instance& instance);
HostObject* find_object(tag_t object);
/* Makes the host body of a live kernel body in part, with host objects for its faces and
 * edges; NULL_TAG when the kernel body is not alive or not a body. */
tag_t add_body(tag_t part, int bv_body);

/* The part loaded under that file name (compared as the host compares file names:
 * without regard to ASCII case; a database part also answers to its database file),
 * NULL_TAG when none. */
tag_t part_of_file_name(const std::string& file_name);
tag_t part_of_file_name(const char* file_name);
bool same_file_name(const std::string& a, const std::string& b);
/* The name with its ASCII letters in lower case: two names are the same file name
 * (same_file_name) exactly when their folded forms are equal. */
std::string folded_file_name(const std::string& name);

/* Database part specifications "@DB\number\revision". */
/* Narrow text in the host locale (the active ANSI code page on Windows, UTF-8
 * elsewhere): the bytes of the character at text[i] (at least 1), whether every byte
 * belongs to a well-formed character, and the text as UTF-8 (U+FFFD for what does not). */
bool locale_is_utf8();
size_t locale_character_bytes(const std::string& text, size_t i);
bool is_well_formed_locale_text(const std::string& text);
std::string utf8_of_locale(const std::string& text);
/* The same of size bytes of text that hold no NUL, without a string made of them first. */
std::string utf8_of_locale(const char* text, size_t size);

bool parse_database_spec(const std::string& spec, std::string* number, std::string* revision);
/* The host path of the database file that holds the part of that database name. */
std::string database_file_of(const std::string& number, const std::string& revision);
/* Called when a database part was saved: it now exists in the database. */
void database_part_saved(tag_t part);

/* The colour the host gives a new body (a palette number). */
int default_body_colour();

/* The layer state of a fresh host: every layer in the global selectable mask, layer 1
 * selectable in the work view. */
void reset_layers(LayerState& layers);
std::string mask_text(const LAYER_mask_t mask);

/* Part files (parts_file.cpp): the text of a part, and reading one back into the model.
 * read_part_file returns 0 and the new part, or a code and a message. */
int write_part_file(tag_t part, const std::string& native_path, std::string* message);
int read_part_file(const std::string& file_name, const std::string& native_path, tag_t* part,
                   std::string* message);

/* Raises the host error of a refused call: names the call and says what is wrong. */
[[noreturn]] void refuse(const char* call, int code, const std::string& what);
/* Raises the injected fault of a call whose only way to fail is to raise. */
void raise_on_fault(const char* call, const sim::CallScope& scope);

} // namespace qmodel

#endif
