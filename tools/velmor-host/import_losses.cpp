/* Losses of an import (import_losses.h). */
#include "import_losses.h"

#include <algorithm>
#include "quennic/part.h"
#include "sim/sim.h"

namespace {

/* Why the host did not save a part, from its own journal; "" when it never tried. */
std::string save_failure(const ImportObservation& seen, tag_t part)
{
    std::string prefix = "part: save failed " + std::to_string(part) + ": ";
    std::string reason;
    for (const std::string& line : seen.journal)
        if (line.compare(0, prefix.size(), prefix) == 0)
            reason = line.substr(prefix.size());
    return reason;
}

bool was_saved(const ImportObservation& seen, const std::string& file_name)
{
    return std::find(seen.saved.begin(), seen.saved.end(), file_name) != seen.saved.end();
}

std::string not_saved(const char* what, const std::string& file_name, const std::string& reason)
{
    return std::string(what) + " " + sim::native_path(file_name) + " was not saved" +
           (reason.empty() ? "" : ": " + reason);
}

} // namespace

std::vector<std::string> import_losses(const ImportObservation& seen, const ImportAlignment& alignment)
{
    std::vector<std::string> losses;
    if (!seen.succeeded)
        return losses;
    if (seen.summary[3] != 0)
        losses.push_back("the library caught error " + std::to_string(seen.summary[3]) + " and went on");
    for (const InstanceFate& fate : alignment.instances)
        if (fate.host == nullptr)
            losses.push_back("instance " + (fate.source->attributes.has_name ? fate.source->attributes.name : "(no name)") +
                             " of model part " + fate.source->ref + " (" + fate.source->place + "): " + fate.outcome);
    for (const BodyFate& fate : alignment.bodies)
        if (fate.host == nullptr)
            losses.push_back("body " + (fate.source->attributes.has_name ? fate.source->attributes.name : "(no name)") +
                             " (" + fate.source->place + "): " + fate.outcome);
    if (is_unsaved_target(seen.target))
        return losses;
    for (tag_t tag : alignment.tree_parts) {
        const qsim::PartRecord* part = find_part(seen.parts_after, tag);
        if (tag != alignment.top_part && !was_saved(seen, part->file_name))
            losses.push_back(not_saved("component part", part->file_name, save_failure(seen, tag)));
    }
    if (alignment.top_part == 0) {
        std::string reason;
        for (const qsim::PartRecord& part : seen.parts_after)
            if (part.file_name == seen.target)
                reason = save_failure(seen, part.tag);
        if (reason.empty())
            reason = PART_validate_name_for_creation(seen.target.c_str()) ? "the host made no part of that name"
                                                                           : "the host refuses that name for a part";
        losses.push_back(not_saved("the top part", seen.target, reason));
    } else if (!was_saved(seen, find_part(seen.parts_after, alignment.top_part)->file_name)) {
        losses.push_back(not_saved("the top part", seen.target, save_failure(seen, alignment.top_part)));
    }
    return losses;
}
