/* Pairing the model file's parts, bodies and instances with what the host holds after
 * the import (see import_alignment.h for the rules). */
#include "import_alignment.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

/* Host file names compare as Windows compares them: ASCII case aside. */
bool same_file_name(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

const qsim::BodyRecord* find_body(const std::vector<qsim::PartRecord>& parts, tag_t tag, tag_t* part_tag)
{
    for (const qsim::PartRecord& part : parts)
        for (const qsim::BodyRecord& body : part.bodies)
            if (body.tag == tag) {
                *part_tag = part.tag;
                return &body;
            }
    return nullptr;
}

bool transferred_type(int body_type)
{
    return body_type == 5601 || body_type == 5602;
}

/* What became of a body that has no host body. */
std::string missing_body_outcome(int body_type, bool import_failed)
{
    if (body_type == 5603 || body_type == 5604)
        return "skipped: a body of type " + std::to_string(body_type) +
               " (wire or acorn) is left in the kernel and gets no host body";
    if (!transferred_type(body_type))
        return "deleted: a body of type " + std::to_string(body_type) + " is deleted from the kernel by the transfer";
    return import_failed ? "not transferred: the import failed and the host model was rolled back"
                         : "not transferred: its part was made, but the transfer failed";
}

/* The matrix the host instance carries for a model instance: translation in the part
 * unit, everything else as the model gives it. */
bool matrix_matches(const double model[16], const double host[16], bool inch_units)
{
    for (int i = 0; i < 16; ++i) {
        double expected = model[i];
        if (i == 3 || i == 7 || i == 11)
            expected *= inch_units ? 1000.0 / 25.4 : 1000.0;
        if (std::fabs(expected - host[i]) > 1e-6 * std::fmax(1.0, std::fabs(expected)))
            return false;
    }
    return true;
}

struct AssemblyWalk {
    const ImportObservation& seen;
    const SourceModel& source;
    ImportAlignment& alignment;
    std::map<std::string, tag_t> host_of_source; /* model id -> host part */
    std::set<std::string> walking;
    std::set<std::string> bodies_noted; /* model part ids whose body has a fate */

    void note_body(const std::string& part_id, tag_t host_part)
    {
        auto part = source.parts.find(part_id);
        if (part == source.parts.end() || part->second.empty() || !bodies_noted.insert(part_id).second)
            return;
        BodyFate fate;
        fate.source = &part->second.front();
        const qsim::PartRecord* host = find_part(seen.parts_after, host_part);
        if (host != nullptr && !host->bodies.empty()) {
            fate.host_part = host_part;
            fate.host = &host->bodies.front();
            fate.outcome = "transferred";
        } else if (host != nullptr) {
            fate.host_part = host_part;
            fate.outcome = missing_body_outcome(fate.source->body_type, false);
        } else {
            fate.outcome = "not imported: no host part was made for it";
        }
        alignment.bodies.push_back(fate);
    }

    void walk(const std::string& assembly_id, tag_t host_part)
    {
        auto assembly = source.assemblies.find(assembly_id);
        const qsim::PartRecord* parent = find_part(seen.parts_after, host_part);
        if (assembly == source.assemblies.end() || parent == nullptr || !walking.insert(assembly_id).second)
            return;
        size_t next = 0;
        for (const SourceInstance& instance : assembly->second) {
            InstanceFate fate;
            fate.source = &instance;
            fate.assembly = assembly_id;
            fate.host_parent = host_part;
            auto part = source.parts.find(instance.ref);
            bool left_out = part != source.parts.end() && !part->second.empty() &&
                            !source_body_is_read(part->second.front(), seen.options.nonmanifold);
            auto known = host_of_source.find(instance.ref);
            bool paired = !left_out && next < parent->instances.size() &&
                          matrix_matches(instance.matrix, parent->instances[next].matrix, seen.options.inch_units) &&
                          (known == host_of_source.end() || known->second == parent->instances[next].child);
            if (left_out)
                fate.outcome = "left out by the reader: its part's only body is non-manifold";
            else if (paired)
                fate.outcome = "made";
            else
                fate.outcome = "not made: the host holds no instance for it";
            if (paired)
                fate.host = &parent->instances[next++];
            alignment.instances.push_back(fate);
            if (!paired)
                continue;
            tag_t child = fate.host->child;
            bool first_use = known == host_of_source.end();
            host_of_source[instance.ref] = child;
            alignment.source_of_part[child] = instance.ref;
            if (first_use && source.assemblies.count(instance.ref) != 0)
                walk(instance.ref, child);
            else if (part != source.parts.end())
                note_body(instance.ref, child);
        }
        walking.erase(assembly_id);
    }

    /* Bodies of model parts that no instance reached. */
    void note_unreached_parts()
    {
        for (const InstanceFate& fate : alignment.instances)
            if (fate.host == nullptr && source.parts.count(fate.source->ref) != 0 &&
                host_of_source.count(fate.source->ref) == 0)
                note_body(fate.source->ref, 0);
    }
};

void align_part_path(const ImportObservation& seen, const SourceModel& source, ImportAlignment* alignment)
{
    size_t entity = 0;
    for (const std::string& id : source.top) {
        auto part = source.parts.find(id);
        if (part == source.parts.end())
            continue;
        for (const SourceBody& body : part->second) {
            BodyFate fate;
            fate.source = &body;
            if (!source_body_is_read(body, seen.options.nonmanifold)) {
                fate.outcome = "left out by the reader: a non-manifold body (the option is off)";
                alignment->bodies.push_back(fate);
                continue;
            }
            tag_t host_body = entity < seen.bodies.size() ? seen.bodies[entity] : 0;
            ++entity;
            if (host_body != 0)
                fate.host = find_body(seen.parts_after, host_body, &fate.host_part);
            fate.outcome = fate.host != nullptr ? "transferred" : missing_body_outcome(body.body_type, !seen.succeeded);
            alignment->bodies.push_back(fate);
        }
    }
}

void collect_tree(const std::vector<qsim::PartRecord>& parts, tag_t tag, std::vector<tag_t>* tree)
{
    const qsim::PartRecord* record = find_part(parts, tag);
    if (record == nullptr || std::find(tree->begin(), tree->end(), tag) != tree->end())
        return;
    tree->push_back(tag);
    for (const qsim::InstanceRecord& instance : record->instances)
        collect_tree(parts, instance.child, tree);
}

} // namespace

const qsim::PartRecord* find_part(const std::vector<qsim::PartRecord>& parts, tag_t tag)
{
    /* The host lists its parts as it made them, so by tag: a binary search finds a part of
     * an assembly of thousands at once; the scan covers any other order. */
    auto by_tag = std::lower_bound(parts.begin(), parts.end(), tag,
                                   [](const qsim::PartRecord& part, tag_t wanted) { return part.tag < wanted; });
    if (by_tag != parts.end() && by_tag->tag == tag)
        return &*by_tag;
    for (const qsim::PartRecord& part : parts)
        if (part.tag == tag)
            return &part;
    return nullptr;
}

ImportAlignment align_import(const ImportObservation& seen, const SourceModel& source)
{
    ImportAlignment alignment;
    if (is_unsaved_target(seen.target)) {
        if (find_part(seen.parts_after, seen.work_part_before) != nullptr)
            alignment.top_part = seen.work_part_before;
    } else {
        for (const qsim::PartRecord& part : seen.parts_after)
            if (same_file_name(part.file_name, seen.target))
                alignment.top_part = part.tag;
    }
    if (alignment.top_part != 0)
        collect_tree(seen.parts_after, alignment.top_part, &alignment.tree_parts);
    alignment.assembly = !source.top.empty() && source.assemblies.count(source.top.front()) != 0;
    if (source.kind != SourceModel::model)
        return alignment;
    if (!alignment.assembly) {
        align_part_path(seen, source, &alignment);
        return alignment;
    }
    AssemblyWalk walk{seen, source, alignment, {}, {}, {}};
    if (alignment.top_part != 0 && seen.succeeded) {
        alignment.source_of_part[alignment.top_part] = source.top.front();
        walk.walk(source.top.front(), alignment.top_part);
    } else {
        for (const auto& assembly : source.assemblies)
            for (const SourceInstance& instance : assembly.second)
                alignment.instances.push_back({&instance, assembly.first, 0, nullptr,
                                               seen.succeeded ? "not made: the host holds no top part to hold it"
                                                              : "not made: the import failed and was rolled back"});
    }
    walk.note_unreached_parts();
    return alignment;
}
