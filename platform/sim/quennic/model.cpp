/* The stand-in host's model store: the one host model of the process with its work
 * part, host bodies made from kernel bodies (es7008) and found again from kernel tags
 * (pxlook), and the observers of the control header (parts, work and displayed part,
 * saves, the canonical dump).  Parts and their files, undo, names, display and the
 * database manager have files of their own. */
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include "host_core_internal.h"
#include "model_state.h"
#include "sim/bvkernel_sim.h"
#include "sim/sim.h"

namespace qmodel {

namespace {

std::string default_database_folder()
{
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error)
        temp = ".";
    return sim::host_path((temp / "velmor-zrmgr").string());
}

void start_fresh(HostModel& host_model)
{
    bool active = host_model.zrmanager_active;
    host_model = HostModel{};
    host_model.zrmanager_active = active;
    host_model.database_folder = default_database_folder();
    reset_layers(host_model.model.layers);
    tag_t work = add_part("work_part", PART_UNITS_MILLIMETRES);
    host_model.model.work_part = work;
    host_model.model.displayed_part = work;
}


std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string number_text(double value)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

qsim::FaceRecord face_record(tag_t tag, const HostObject& object)
{
    return qsim::FaceRecord{tag, object.bv_entity, object.name.get(), object.color};
}

} // namespace

HostModel* the_host = nullptr;

HostModel& first_host()
{
    the_host = new HostModel;
    start_fresh(*the_host);
    return *the_host;
}

tag_t new_tag() { return host().next_tag++; }

tag_t add_part(const std::string& file_name, int units)
{
    tag_t tag = new_tag();
    Part part;
    part.file_name = file_name;
    part.units = units;
    ModelState& state = model();
    state.parts.add(tag, std::move(part));
    state.last_lookup.known = false;
    state.part_of_folded_name.add(folded_file_name(file_name), tag);
    std::string number, revision;
    if (parse_database_spec(file_name, &number, &revision)) {
        state.database_part_of_folded_file.emplace(folded_file_name(number + "_" + revision + ".prt"), tag);
        state.database_part_of_number.emplace(number, tag);
    }
    return tag;
}

Part* find_part(tag_t part) { return model().parts.find(part); }

const std::string& child_file_of(const Instance& instance)
{
    static const std::string none;
    if (!instance.read_child_file.empty())
        return instance.read_child_file;
    const Part* child = find_part(instance.child);
    return child ? child->file_name : none;
}

HostObject* find_object(tag_t object)
{
    return model().objects.find(object);
}

tag_t add_body(tag_t part_tag, int bv_body)
{
    Part* part = find_part(part_tag);
    if (!part || bvk::class_of(bv_body) != BM_CLASS_body)
        return NULL_TAG;
    std::vector<BM_ENTITY_t> face_tags, edge_tags;
    bvk::body_members(bv_body, &face_tags, &edge_tags);
    ModelState& state = model();
    tag_t body_tag = new_tag();
    HostObject body;
    body.kind = ObjectKind::body;
    body.bv_entity = bv_body;
    body.part = part_tag;
    body.body = body_tag;
    body.color = default_body_colour();
    auto add_member = [&](ObjectKind kind, int bv_entity) {
        tag_t tag = new_tag();
        HostObject member;
        member.kind = kind;
        member.bv_entity = bv_entity;
        member.part = part_tag;
        member.body = body_tag;
        member.layer = body.layer;
        state.objects.add(tag, std::move(member));
        state.object_of_kernel.set(bv_entity, tag);
        return tag;
    };
    for (BM_ENTITY_t face : face_tags)
        body.faces.add(add_member(ObjectKind::face, face));
    for (BM_ENTITY_t edge : edge_tags)
        body.edges.add(add_member(ObjectKind::edge, edge));
    state.objects.add(body_tag, std::move(body));
    state.object_of_kernel.set(bv_body, body_tag);
    part->bodies.push_back(body_tag);
    return body_tag;
}

bool same_file_name(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && folded_file_name(a) == folded_file_name(b);
}

namespace {

/* ASCII letters only, whatever the locale.  Eight bytes at a time, as the host folds a
 * name a few times for every instance placed: in each byte of a word, the high bit of
 * capital says its byte is an ASCII capital (at least 'A', at most 'Z', high bit clear;
 * no sum carries into the next byte), and that bit moved down to 0x20 makes it small.
 * A zero byte stays zero, so a name's last bytes fold as a word padded with zeros. */
std::uint64_t folded_word(std::uint64_t word)
{
    const std::uint64_t ones = 0x0101010101010101ull, high_bits = 0x8080808080808080ull;
    std::uint64_t low_bits = word & ~high_bits;
    std::uint64_t from_a = low_bits + ones * (0x80 - 'A');
    std::uint64_t past_z = low_bits + ones * (0x80 - 'Z' - 1);
    std::uint64_t capital = from_a & ~past_z & ~word & high_bits;
    return word | capital >> 2;
}

/* The name hash of FoldedNameIndex, eight bytes at a time: each word mixed in by a
 * multiply (odd, from the golden ratio) and a fold of the high half down; a last mix
 * spreads every byte into the low bits, the ones that pick a slot.  The last bytes are
 * a word padded with zeros. */
const std::uint64_t hash_multiplier = 0x9e3779b97f4a7c15ull;

std::uint64_t hash_start(size_t size) { return size * hash_multiplier; }

std::uint64_t hash_step(std::uint64_t hash, std::uint64_t word)
{
    hash = (hash ^ word) * hash_multiplier;
    return hash ^ hash >> 32;
}

std::uint32_t hash_end(std::uint64_t hash)
{
    hash ^= hash >> 29;
    hash *= 0xbf58476d1ce4e5b9ull;
    hash ^= hash >> 32;
    return static_cast<std::uint32_t>(hash);
}

/* The name hash of size bytes at text, eight at a time, each word first given to
 * change, which returns the word to hash (and may write it back at its place, at its
 * bytes): the one walk behind both FoldedNameIndex::hash_of and fold_and_hash, so that a
 * name entered and a name looked up always hash alike. */
template <typename Change>
std::uint32_t hash_words(const char* text, size_t size, Change change)
{
    std::uint64_t hash = hash_start(size);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        hash = hash_step(hash, change(word, i, size_t{8}));
    }
    if (i < size) {
        std::uint64_t word = 0;
        std::memcpy(&word, text + i, size - i);
        hash = hash_step(hash, change(word, i, size - i));
    }
    return hash_end(hash);
}

/* Folds the name in place and returns FoldedNameIndex::hash_of the folded name: one
 * pass over the bytes where folding and hashing apart cost two. */
std::uint32_t fold_and_hash(std::string& name)
{
    return hash_words(name.data(), name.size(), [&name](std::uint64_t word, size_t at, size_t bytes) {
        word = folded_word(word);
        std::memcpy(&name[at], &word, bytes);
        return word;
    });
}

void fold_file_name(std::string& name) { fold_and_hash(name); }

/* The part of that file name, given as size bytes at text. */
tag_t part_of_file_name(const char* text, size_t size)
{
    // The part of the smallest tag whose file name, or whose database file
    // (database_file_of: the database folder, a backslash, "number_revision.prt"), is
    // the same file name; both through the indexes kept by add_part.  The folded name
    // is made in one string kept for the purpose: the host asks for a part by name a few
    // times for every instance placed, and a string apiece would be an allocation each.
    ModelState& state = model();
    PartLookup& last = state.last_lookup;
    bool no_database_parts = state.database_part_of_folded_file.empty();
    if (no_database_parts && last.known && last.asked.size() == size && std::memcmp(last.asked.data(), text, size) == 0)
        return last.found;
    static std::string& folded = *new std::string;
    folded.assign(text, size);
    tag_t found = state.part_of_folded_name.find(folded, fold_and_hash(folded));
    if (no_database_parts) {
        last.asked.assign(text, size);
        last.found = found;
        last.known = true;
        return found;
    }
    std::string folder = folded_file_name(host().database_folder + "\\");
    if (folded.size() > folder.size() && folded.compare(0, folder.size(), folder) == 0) {
        auto by_file = state.database_part_of_folded_file.find(folded.substr(folder.size()));
        if (by_file != state.database_part_of_folded_file.end() && (found == NULL_TAG || by_file->second < found))
            found = by_file->second;
    }
    return found;
}

} // namespace

std::uint32_t FoldedNameIndex::hash_of(std::string_view folded)
{
    return hash_words(folded.data(), folded.size(), [](std::uint64_t word, size_t, size_t) { return word; });
}

size_t FoldedNameIndex::place_of(std::string_view folded, std::uint32_t hash) const
{
    size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.tag == NULL_TAG)
            return i;
        if (slot.hash == hash && slot.size == folded.size()
            && std::memcmp(names_.data() + slot.at, folded.data(), folded.size()) == 0)
            return i;
    }
}

void FoldedNameIndex::grow()
{
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.tag == NULL_TAG)
            continue;
        size_t i = static_cast<size_t>(slot.hash) & mask;
        while (slots_[i].tag != NULL_TAG)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void FoldedNameIndex::add(std::string_view folded, tag_t tag)
{
    if (2 * (count_ + 1) > slots_.size())
        grow();
    std::uint32_t hash = hash_of(folded);
    Slot& slot = slots_[place_of(folded, hash)];
    if (slot.tag != NULL_TAG)
        return;
    slot.hash = hash;
    slot.at = static_cast<std::uint32_t>(names_.size());
    slot.size = static_cast<std::uint32_t>(folded.size());
    slot.tag = tag;
    names_.insert(names_.end(), folded.begin(), folded.end());
    ++count_;
}

tag_t FoldedNameIndex::find(std::string_view folded, std::uint32_t hash) const
{
    if (slots_.empty())
        return NULL_TAG;
    return slots_[place_of(folded, hash)].tag;
}

std::string folded_file_name(const std::string& name)
{
    std::string folded = name;
    fold_file_name(folded);
    return folded;
}

tag_t part_of_file_name(const std::string& file_name) { return part_of_file_name(file_name.data(), file_name.size()); }

tag_t part_of_file_name(const char* file_name) { return part_of_file_name(file_name, std::strlen(file_name)); }

void refuse(const char* call, int code, const std::string& what)
{
    ERROR_raise(__FILE__, __LINE__, code, "%s: %s", call, what.c_str());
}

void raise_on_fault(const char* call, const sim::CallScope& scope)
{
    if (scope.fault)
        refuse(call, scope.fault, "injected fault");
}

} // namespace qmodel

using namespace qmodel;

namespace {
/* The work part exists as soon as the host is loaded, as in a running host. */
const bool host_model_started = (host(), true);
} // namespace

void es7008(int bv_body, tag_t* zr_body, int* error)
{
    sim::CallScope scope("es7008");
    if (!zr_body || !error)
        refuse("es7008", qsim::MODEL_BAD_ARGUMENT, "NULL output argument");
    *zr_body = NULL_TAG;
    *error = 0;
    if (scope.fault) {
        *error = scope.fault;
        return;
    }
    if (bvk::class_of(bv_body) != BM_CLASS_body) {
        *error = qsim::MODEL_NOT_A_BODY;
        return;
    }
    // Asked inside this call, so neither counted nor failed; a live body always answers.
    int body_type = 0;
    BM_BODY_ask_type(bv_body, &body_type);
    if (body_type != BM_BODY_type_solid && body_type != BM_BODY_type_sheet) {
        *error = qsim::MODEL_BODY_TYPE;
        return;
    }
    if (model().object_of_kernel.find(bv_body) != NULL_TAG) {
        *error = qsim::MODEL_HAS_HOST_BODY;
        return;
    }
    *zr_body = add_body(model().work_part, bv_body);
    if (*zr_body == NULL_TAG)
        *error = qsim::MODEL_UNKNOWN_TAG;
    else
        sim::journal("model", "es7008 " + std::to_string(bv_body) + " -> " + std::to_string(*zr_body));
}

void pxlook(const int* bv_entity, tag_t* zr_object)
{
    sim::CallScope scope("pxlook");
    if (!bv_entity || !zr_object)
        refuse("pxlook", qsim::MODEL_BAD_ARGUMENT, "NULL argument");
    *zr_object = NULL_TAG;
    raise_on_fault("pxlook", scope);
    const HostModel& host_model = host();
    if (!host_model.pxlook_misses.empty() && host_model.pxlook_misses.count(*bv_entity))
        return;
    *zr_object = host_model.model.object_of_kernel.find(*bv_entity);
}

namespace qsim {

void reset()
{
    clear_records();
    qcore::release_quarantine();
    bvk::reset();
    start_fresh(qmodel::host());
}

void pxlook_miss(int bv_entity) { qmodel::host().pxlook_misses.insert(bv_entity); }

std::vector<PartRecord> parts()
{
    std::vector<PartRecord> out;
    const qmodel::PartTable& table = qmodel::model().parts;
    for (size_t i = 0; i < table.size(); ++i) {
        const qmodel::Part& part = table[i];
        PartRecord record{table.tag(i), part.file_name, part.units, {}, {}};
        for (tag_t body_tag : part.bodies) {
            const qmodel::HostObject& body = *qmodel::find_object(body_tag);
            BodyRecord body_record{body_tag, body.bv_entity, body.name.get(), body.color, body.layer, {}, {}};
            for (tag_t face : body.faces)
                body_record.faces.push_back(face_record(face, *qmodel::find_object(face)));
            for (tag_t edge : body.edges)
                body_record.edges.push_back(face_record(edge, *qmodel::find_object(edge)));
            record.bodies.push_back(body_record);
        }
        for (const qmodel::Instance& instance : part.instances) {
            InstanceRecord instance_record{instance.tag, instance.child, {}, qmodel::child_file_of(instance)};
            std::copy(instance.matrix, instance.matrix + 16, instance_record.matrix);
            record.instances.push_back(instance_record);
        }
        out.push_back(record);
    }
    return out;
}

tag_t work_part() { return qmodel::model().work_part; }
tag_t displayed_part() { return qmodel::model().displayed_part; }
std::vector<std::string> saved_files() { return qmodel::host().saved_files; }

std::string canonical_dump()
{
    std::ostringstream out;
    auto object_line = [&](const char* kind, tag_t tag, const qmodel::HostObject& object) {
        out << "    " << kind << ' ' << tag << " bv=" << object.bv_entity << " name=" << quoted(object.name.get())
            << " color=" << object.color << " layer=" << object.layer << '\n';
    };
    for (const PartRecord& part : parts()) {
        out << "part " << part.tag << ' ' << quoted(part.file_name)
            << (part.units == PART_UNITS_INCHES ? " inches" : " millimetres") << '\n';
        for (const BodyRecord& body : part.bodies) {
            out << "  body " << body.tag << " bv=" << body.bv_body << " name=" << quoted(body.name)
                << " color=" << body.color << " layer=" << body.layer << '\n';
            const qmodel::HostObject& host_body = *qmodel::find_object(body.tag);
            for (tag_t face : host_body.faces)
                object_line("face", face, *qmodel::find_object(face));
            for (tag_t edge : host_body.edges)
                object_line("edge", edge, *qmodel::find_object(edge));
        }
        for (const InstanceRecord& instance : part.instances) {
            out << "  instance " << instance.tag << " child=" << instance.child << " file="
                << quoted(instance.child_file) << " matrix=";
            for (int i = 0; i < 16; ++i)
                out << (i ? "," : "") << number_text(instance.matrix[i]);
            out << '\n';
        }
    }
    const qmodel::ModelState& state = qmodel::model();
    out << "work_part " << state.work_part << "\ndisplayed_part " << state.displayed_part << '\n';
    out << "global_selectable " << qmodel::mask_text(state.layers.global_selectable) << '\n';
    out << "work_view_selectable";
    for (int layer : state.layers.selectable_in_work_view)
        out << ' ' << layer;
    out << "\npartitions";
    for (int partition : state.partitions)
        out << ' ' << partition;
    out << '\n';
    for (const qmodel::UndoMark& mark : qmodel::host().marks)
        out << "undo_mark " << mark.id << ' ' << quoted(mark.name) << '\n';
    out << "kernel_alive " << bvk::alive_count() << '\n';
    return out.str();
}

std::vector<int> host_partitions() { return qmodel::model().partitions; }

} // namespace qsim
