/* What an import promises whatever its model file: it completes or raises a host error,
 * and one that failed leaves the host model as it was, no undo mark of its own, host
 * memory at its baseline, no kernel entity of the read, a sound host heap and the kernel's
 * callbacks the host's again.  Shared by the whole-import fuzz target and the test that
 * reads its kept findings. */
#ifndef TESTS_IMPORT_PROMISES_H
#define TESTS_IMPORT_PROMISES_H

#include <string>
#include "library_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"

struct ImportBaseline {
    std::string host_model;
    long long bytes_in_use = 0;
    long kernel_entities = 0;
};

inline ImportBaseline take_import_baseline()
{
    ImportBaseline baseline;
    baseline.host_model = host_model_dump();
    baseline.bytes_in_use = qsim::bytes_in_use();
    baseline.kernel_entities = kernel_entities_besides_definitions();
    return baseline;
}

enum class ImportOutcome { completed, raised_host_error, raised_something_else };

/* Imports the model (host path) into target with every repair pass on. */
inline ImportOutcome import_model(const std::string& model, const std::string& target)
{
    const double csys[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double origin[3] = {0, 0, 0};
    int n_bodies = 0;
    unsigned int* bodies = nullptr;
    VELMOR_import_o_s options = every_repair_pass();
    ImportOutcome outcome = ImportOutcome::completed;
    try {
        VELMOR_import(model.c_str(), target.c_str(), "", options, IP_ORIG, csys, origin, 1.0, &n_bodies, &bodies);
    } catch (const Quennic::Error::Exception&) {
        outcome = ImportOutcome::raised_host_error;
    } catch (...) {
        outcome = ImportOutcome::raised_something_else;
    }
    SM_free(bodies);
    return outcome;
}

/* What a failed import left behind against the baseline taken before it; "" for nothing. */
inline std::string what_a_failed_import_left(const ImportBaseline& baseline)
{
    std::string left;
    if (host_model_dump() != baseline.host_model)
        left += " the host model changed;";
    for (const std::string& mark : qsim::undo_marks())
        if (mark == "VELMOR_import")
            left += " the import's undo mark;";
    if (qsim::bytes_in_use() != baseline.bytes_in_use)
        left += " " + std::to_string(qsim::bytes_in_use() - baseline.bytes_in_use) + " bytes of host memory;";
    if (kernel_entities_besides_definitions() != baseline.kernel_entities)
        left += " kernel entities;";
    if (int validation = SM_validate_all())
        left += " heap validation " + std::to_string(validation) + ";";
    return left + kernel_callbacks_not_restored();
}

/* Imports the model into target from a fresh library and platform; "" when the promises
 * hold, else what broke. */
inline std::string import_keeps_its_promises(const std::string& model, const std::string& target)
{
    reset_library();
    ImportBaseline baseline = take_import_baseline();
    switch (import_model(model, target)) {
    case ImportOutcome::completed: return "";
    case ImportOutcome::raised_host_error: return what_a_failed_import_left(baseline);
    case ImportOutcome::raised_something_else: return " an exception that is no host error;";
    }
    return "";
}

#endif
