/* Losses of an import (import_losses.h). */
#include "import_losses.h"

#include <algorithm>
#include <map>
#include "quennic/part.h"
#include "report_formatting.h"
#include "sim/sim.h"

namespace {

/* Why the host did not save a part, from its own journal; "" when it never tried. */
std::string save_failure(const ImportObservation& seen, tag_t part)
{
    // The colon after the tag ends the match, so part 12 does not pick up the line of part 123.
    std::string prefix = "part: save failed " + std::to_string(part) + ": ";
    // Overwritten by each matching line, so the latest failure in the journal is the one reported.
    std::string reason;
    for (const std::string& line : seen.journal)
        if (line.compare(0, prefix.size(), prefix) == 0)
            reason = line.substr(prefix.size());
    return reason;
}

// An exact string comparison: the name must be spelt as the host's part record spells it, before
// any conversion to a native path.
bool was_saved(const ImportObservation& seen, const std::string& file_name)
{
    return std::find(seen.saved.begin(), seen.saved.end(), file_name) != seen.saved.end();
}

// The reason is optional; when it is empty the line ends at "was not saved", without a colon.
std::string not_saved(const char* what, const std::string& file_name, const std::string& reason)
{
    return std::string(what) + " " + sim::native_path(file_name) + " was not saved" +
           (reason.empty() ? "" : ": " + reason);
}

std::string body_label(const BodyFate& fate)
{
    const SourceAttributes& body = fate.source->attributes;
    return "body " + (body.has_name ? body.name : "(no name)") + " (" + fate.source->place + ")";
}

/* Names, colours and layers of a body that reached the host but did not come with it.
 * Shortened names and colours with no palette colour near enough follow the host's
 * rules: they are no losses. */
void attribute_losses(const ImportObservation& seen, const BodyFate& fate, std::vector<std::string>* losses)
{
    // Both pointers are followed without a test, so this may be called only for a body whose fate
    // has a host body; import_losses reports the others itself.
    const SourceBody& source = *fate.source;
    const qsim::BodyRecord& host = *fate.host;
    if (source.attributes.has_name && host.name.empty())
        losses->push_back("the name of " + body_label(fate) + " was not set");
    // One loop serves both kinds: the first letter selects the source map and the host list that
    // belong together.
    for (const char* kind : {"face", "edge"}) {
        const std::map<int, SourceAttributes>& entries = kind[0] == 'f' ? source.faces : source.edges;
        const std::vector<qsim::FaceRecord>& entities = kind[0] == 'f' ? host.faces : host.edges;
        for (const auto& entry : entries) {
            // The map key is an index into the host's list. An index outside it has no host entity
            // to compare with, so it yields no line.
            if (entry.first < 0 || entry.first >= static_cast<int>(entities.size()))
                continue;
            const qsim::FaceRecord& entity = entities[static_cast<size_t>(entry.first)];
            std::string what = std::string(kind) + " " + std::to_string(entry.first) + " of " + body_label(fate);
            // Any non-empty host name passes, which is how a shortened name avoids being counted.
            if (entry.second.has_name && entity.name.empty())
                losses->push_back("the name of " + what + " was not set");
            if (entry.second.has_colour && entity.color == 0) {
                // Colour 0 on the host is a loss only if a palette colour lay within 0.5 of the
                // wanted one. At a distance of 0.7, for example, nothing is reported.
                NearestColour nearest = nearest_palette_colour(entry.second.colour);
                if (nearest.number != 0 && nearest.distance <= 0.5)
                    losses->push_back("the colour of " + what + " was not applied");
            }
        }
    }
    // Layers are compared only in layer mode 1, and against the number host_layer_for maps the
    // model's layer to, so a layer the mapping changes is not a loss in itself.
    if (seen.options.layer_mode == 1 && source.attributes.has_layer &&
        host.layer != host_layer_for(source.attributes.layer))
        losses->push_back("the layer of " + body_label(fate) + " was not set (" +
                          std::to_string(source.attributes.layer) + " in the model, " + std::to_string(host.layer) +
                          " in the host)");
}

} // namespace

std::vector<std::string> import_losses(const ImportObservation& seen, const ImportAlignment& alignment)
{
    std::vector<std::string> losses;
    if (!seen.succeeded)
        return losses;
    // This error did not stop the import, so it is listed as a loss beside the others.
    if (seen.summary[3] != 0)
        losses.push_back("the library caught error " + std::to_string(seen.summary[3]) + " and went on");
    for (const InstanceFate& fate : alignment.instances)
        if (fate.host == nullptr)
            losses.push_back("instance " + (fate.source->attributes.has_name ? fate.source->attributes.name : "(no name)") +
                             " of model part " + fate.source->ref + " (" + fate.source->place + "): " + fate.outcome);
    for (const BodyFate& fate : alignment.bodies) {
        if (fate.host == nullptr)
            losses.push_back(body_label(fate) + ": " + fate.outcome);
        else
            attribute_losses(seen, fate, &losses);
    }
    // For an unsaved target the checks on written files are left out; the lines gathered so far
    // still count.
    if (is_unsaved_target(seen.target))
        return losses;
    // The top part is passed over here because it gets its own wording below. Each tree tag must
    // have a record in parts_after, since the result of find_part is used untested.
    for (tag_t tag : alignment.tree_parts) {
        const qsim::PartRecord* part = find_part(seen.parts_after, tag);
        if (tag != alignment.top_part && !was_saved(seen, part->file_name))
            losses.push_back(not_saved("component part", part->file_name, save_failure(seen, tag)));
    }
    // Tag 0 means the pairing found no top part. A part bearing the target's file name may still
    // exist, and its journal entry then gives the best reason.
    if (alignment.top_part == 0) {
        std::string reason;
        for (const qsim::PartRecord& part : seen.parts_after)
            if (part.file_name == seen.target)
                reason = save_failure(seen, part.tag);
        // With no reason in the journal, the host's own name check chooses between the two general
        // explanations.
        if (reason.empty())
            reason = PART_validate_name_for_creation(seen.target.c_str()) ? "the host made no part of that name"
                                                                           : "the host refuses that name for a part";
        losses.push_back(not_saved("the top part", seen.target, reason));
    } else if (!was_saved(seen, find_part(seen.parts_after, alignment.top_part)->file_name)) {
        losses.push_back(not_saved("the top part", seen.target, save_failure(seen, alignment.top_part)));
    }
    return losses;
}
