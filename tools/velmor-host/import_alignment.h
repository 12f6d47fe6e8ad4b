/* Which host part, body and instance came from which part, body and instance of the
 * model file, so that the report can set what the model asked for beside what the host
 * now holds.
 *
 * A part file's bodies pair with the host bodies that the import handed back, in read
 * order.  An assembly is walked as the import builds it: depth first from the top-level
 * host part, each model instance pairing with the next host instance of its parent when
 * that instance carries the matrix the model gives it; a model instance with no such
 * host instance is a component that was not made. */
#ifndef VELMOR_HOST_IMPORT_ALIGNMENT_H
#define VELMOR_HOST_IMPORT_ALIGNMENT_H

#include <map>
#include <string>
#include <vector>
#include "host_report.h"
#include "host_rules.h"
#include "source_model.h"

struct BodyFate {
    const SourceBody* source = nullptr;
    tag_t host_part = 0;                   /* the part the body went to; 0 when none */
    const qsim::BodyRecord* host = nullptr; /* null: no host body came of it */
    std::string outcome;                   /* in words, for the page */
};

struct InstanceFate {
    const SourceInstance* source = nullptr;
    std::string assembly; /* the model assembly holding it */
    tag_t host_parent = 0;
    const qsim::InstanceRecord* host = nullptr; /* null: not made */
    std::string outcome;
};

struct ImportAlignment {
    bool assembly = false;
    tag_t top_part = 0; /* the import's top-level part in the host now; 0 when there is none */
    std::vector<tag_t> tree_parts; /* the top part and the parts its instances reach, each once, as first met */
    std::map<tag_t, std::string> source_of_part; /* host part -> model part or assembly id */
    std::vector<BodyFate> bodies;
    std::vector<InstanceFate> instances;
};

ImportAlignment align_import(const ImportObservation& seen, const SourceModel& source);

const qsim::PartRecord* find_part(const std::vector<qsim::PartRecord>& parts, tag_t tag);

#endif
