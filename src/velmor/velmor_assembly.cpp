/* The assembly builder: turns a read kernel assembly into host parts (one per distinct
 * component, filled or instanced in turn, saved depth first, the top-level part last)
 * and afterwards deletes the kernel assembly tree, each entity once
 * (velmor_deleted_entities). */
#include <algorithm>
#include <cmath>
#include <cstring>
#include "velmor_errors.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

std::vector<int> velmor_deleted_entities;

namespace {

/* Kernel assemblies whose instances are being built, outermost first.  A model file can
 * make an assembly contain itself; building it again would never end. */
std::vector<int> velmor_assemblies_in_progress;

/* True when this import's clean-up has deleted the entity already.  The list is searched
 * from the front, 64 entries at a time with their matches counted and no exit inside a
 * chunk, which the compiler turns into vector compares: the search is made once per
 * part instance of the tree, over a list as long as the tree's parts. */
bool is_deleted(int entity)
{
    const int* deleted = velmor_deleted_entities.data();
    size_t count = velmor_deleted_entities.size();
    size_t at = 0;
    for (; at + 64 <= count; at += 64) {
        int matches = 0;
        for (size_t k = 0; k < 64; ++k)
            matches += deleted[at + k] == entity;
        if (matches != 0)
            return true;
    }
    for (; at < count; ++at)
        if (deleted[at] == entity)
            return true;
    return false;
}

/* The host matrix of a kernel instance: the kernel's rows, the translation in the
 * part's unit. */
void instance_matrix(int transform, bool inch_units, double matrix[16])
{
    static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(matrix, identity, sizeof identity);
    if (transform != BM_ENTITY_null) {
        BM_TRANSF_sf_t kernel = {};
        BM_TRANSF_ask(transform, &kernel);
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                matrix[row * 4 + column] = kernel.matrix[row][column];
    }
    for (int row = 0; row < 3; ++row) {
        matrix[row * 4 + 3] *= VELMOR_MILLIMETRES_PER_METRE;
        if (inch_units)
            matrix[row * 4 + 3] *= VELMOR_INCHES_PER_MILLIMETRE;
    }
}

/* The host part of a component made earlier in this import, found loaded or opened
 * again; NULL_TAG when it cannot be had. */
tag_t reuse_component_part(const char* name, bool managed)
{
    char* file_name = NULL;
    // A database part name needs decoding; a plain file name (made beside a
    // top-level part with a folder, even under the database manager) is the file.
    if (managed && std::strncmp(name, "@DB\\", 4) == 0)
        ZRMGR_decode_cli_part_file(name, &file_name);
    else
        file_name = SM_string_copy(name);
    if (file_name == NULL)
        return NULL_TAG;
    tag_t child = NULL_TAG;
    try {
        if (PART_is_part_loaded(file_name)) {
            child = PART_ask_part_of_filename(file_name);
        } else {
            PART_load_status_s load_status = {};
            if (BASE_open_part(file_name, &child, &load_status) != 0)
                child = NULL_TAG;
        }
    } catch (...) {
        SM_free(file_name);
        throw;
    }
    SM_free(file_name);
    return child;
}

/* "Saving <file>\n" to the host's log callback, when it has one; a raise of the callback passes on. */
void announce_saving(tag_t child)
{
    if (velmor_session.callbacks.log_callback == NULL)
        return;
    char file_name[PART_MAX_FILENAME] = {};
    PART_ask_filename_of_part(child, file_name);
    file_name[PART_MAX_FILENAME - 1] = '\0';
    char* text = SM_sprintf("Saving %s\n", file_name);
    try {
        velmor_session.callbacks.log_callback(0, 0, text);
    } catch (...) {
        SM_free(text);
        throw;
    }
    SM_free(text);
}

} // namespace

/* Builds the host parts of kernel assemblies under part (NULL_TAG: a new top-level part,
 * saved last).  An error ends the build and is swallowed; the caller still deletes the tree. */
void velmor__create_assembly(const char* qv_filename, tag_t part, int count, const int* assemblies, int layer_mode,
                             const double* dest_csys, const double* dest_point, double scale, bool inch_units)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__create_assembly", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != qv_filename);
        VELMOR_ASSERT(VELMOR_SOURCE, IP_WORK == layer_mode || IP_ORIG == layer_mode);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != dest_csys);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != dest_point);
        VELMOR_ASSERT(VELMOR_SOURCE, 0 < scale);
        if (qv_filename == NULL || dest_csys == NULL || dest_point == NULL || assemblies == NULL || count <= 0)
            return;

        bool saving = velmor__is_saved_part_name(qv_filename);
        tag_t holder = part;
        bool chose_part = false;
        try {
            // Several top-level assemblies share the one part that the caller named: it is
            // made for the first, and saved and displayed once, when all are in.
            for (int i = 0; i < count; ++i) {
                if (holder == NULL_TAG) {
                    chose_part = true;
                    if (saving) {
                        int made = JA_PART_new_display(qv_filename, velmor__part_units(inch_units), &holder);
                        if (made != 0 || holder == NULL_TAG)
                            ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT,
                                        "Cannot create the assembly part %s (status %d)", qv_filename, made);
                    } else {
                        holder = CONTEXT_ask_work_part();
                    }
                }
                velmor__create_instance(holder, qv_filename, assemblies[i], layer_mode, dest_csys, dest_point, scale,
                                        inch_units);
            }
            if (saving) {
                PART_save_failure_s failures = {};
                PART_save(holder, &failures, VELMOR_PART_SAVE_MODE);
            }
            if (chose_part)
                PART_set_displayed_part(holder);
        }
        VELMOR_SWALLOW(VELMOR_SOURCE)
    });
}

/* Instances one kernel assembly's components into top_level_part, making, filling and
 * saving each component part; an error is swallowed where it happens and the build goes on. */
void velmor__create_instance(tag_t top_level_part, const char* qv_filename, int assembly, int layer_mode,
                             const double* dest_csys, const double* dest_point, double scale, bool inch_units)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__create_instance", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, NULL_TAG != top_level_part);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != qv_filename);
        VELMOR_ASSERT(VELMOR_SOURCE, IP_WORK == layer_mode || IP_ORIG == layer_mode);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != dest_csys);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != dest_point);
        VELMOR_ASSERT(VELMOR_SOURCE, 0 < scale);
        if (top_level_part == NULL_TAG || qv_filename == NULL || dest_csys == NULL || dest_point == NULL)
            return;

        bool saving = velmor__is_saved_part_name(qv_filename);
        int units = velmor__part_units(inch_units);
        int n_instances = 0;
        BM_ENTITY_t* instances = NULL;
        char* name = NULL;
        velmor_assemblies_in_progress.push_back(assembly);
        try {
            BM_ASSEMBLY_ask_instances(assembly, &n_instances, &instances);
            bool managed = RTENV_ask_zrmanager_active();
            for (int i = 0; i < n_instances; ++i) {
                BM_INSTANCE_sf_t instance = {};
                BM_INSTANCE_ask(instances[i], &instance);
                if (std::find(velmor_assemblies_in_progress.begin(), velmor_assemblies_in_progress.end(),
                              instance.part) != velmor_assemblies_in_progress.end()) {
                    ERROR_note(VELMOR_SOURCE, __LINE__, "Assembly %d contains itself; instance %d is left out",
                               instance.part, instances[i]);
                    continue;
                }
                double matrix[16];
                instance_matrix(instance.transf, inch_units, matrix);
                // A placement beyond what the part's unit can hold would be refused by the
                // host without a word: say so, and leave that instance out.
                if (!std::all_of(matrix, matrix + 16, [](double entry) { return std::isfinite(entry); })) {
                    ERROR_note(VELMOR_SOURCE, __LINE__,
                               "Instance %d of assembly %d is placed out of range; the instance is left out",
                               instances[i], assembly);
                    continue;
                }

                SM_free(name);
                name = NULL;
                velmor__create_qv_file_name(instances[i], qv_filename, &name);
                if (name == NULL)
                    continue;
                bool already_made = velmor_component_files.count(instance.part) != 0;

                tag_t child = NULL_TAG;
                if (already_made) {
                    child = reuse_component_part(name, managed);
                } else if (JA_PART_new_display(name, units, &child) != 0) {
                    child = NULL_TAG;
                }
                if (child == NULL_TAG)
                    continue;

                int part_class = 0;
                BM_ENTITY_ask_class(instance.part, &part_class);
                bool is_assembly = part_class == BM_CLASS_assembly;
                if (is_assembly && !already_made)
                    velmor__create_assembly(qv_filename, child, 1, &instance.part, layer_mode, dest_csys, dest_point,
                                            scale, inch_units);

                tag_t host_instance = NULL_TAG;
                ASSY_add_part_to_assembly(top_level_part, child, NULL, NULL, -1, matrix, 1, &host_instance);
                if (already_made)
                    continue;

                // A new part is the host's work part, so the bodies go into it.  A failed
                // transfer has deleted its body: the clean-up must pass over it.
                if (!is_assembly) {
                    try {
                        velmor__add_proe_entities_to_zr(name, 1, &instance.part, layer_mode, dest_csys, dest_point,
                                                        scale, NULL);
                    } catch (const std::exception&) {
                        velmor_deleted_entities.push_back(instance.part);
                        throw;
                    }
                }
                announce_saving(child);
                if (saving) {
                    PART_save_failure_s failures = {};
                    PART_save(child, &failures, VELMOR_PART_SAVE_MODE);
                }
                if (velmor_component_files.emplace(instance.part, name).second)
                    name = NULL;
            }
        }
        VELMOR_SWALLOW(VELMOR_SOURCE)
        velmor_assemblies_in_progress.pop_back();
        SM_free(name);
        SM_free(instances);
    });
}

namespace {

/* Runs one step of the clean-up.  A refusal may be passing, so a refused step is tried a
 * second time; a second refusal is dismissed and the walk goes on, so that one refused
 * call does not keep the rest of the tree in the kernel. */
template <typename Step> bool clean_up_step(Step step)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            step();
            return true;
        }
        VELMOR_SWALLOW(VELMOR_SOURCE)
    }
    return false;
}

} // namespace

int velmor__part_units(bool inch_units) { return inch_units ? PART_NEW_INCHES : PART_NEW_MILLIMETRES; }

bool velmor__delete_quietly(int count, const int* entities)
{
    return clean_up_step([&] { BM_ENTITY_delete(count, entities); });
}

/* Deletes kernel assemblies with their sub-assemblies and parts, each entity once; refusals are
 * swallowed (velmor__delete_quietly), never raised. */
void velmor__delete_assembly_tree(int count, const int* assemblies)
{
    if (assemblies == NULL || count <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        int assembly = assemblies[i];
        // A sub-assembly met a second time has been walked and deleted already.
        if (is_deleted(assembly))
            continue;
        int n_instances = 0;
        BM_ENTITY_t* instances = NULL;
        clean_up_step([&] { BM_ASSEMBLY_ask_instances(assembly, &n_instances, &instances); });
        std::vector<int> sub_assemblies;
        std::vector<int> queued_parts;
        for (int k = 0; k < n_instances; ++k) {
            BM_INSTANCE_sf_t instance = {};
            if (!clean_up_step([&] { BM_INSTANCE_ask(instances[k], &instance); }))
                continue;
            // A part or sub-assembly shared with a walk before this one is gone: the
            // kernel would refuse even to tell its class.
            if (is_deleted(instance.part))
                continue;
            // A part whose class the kernel will not tell is walked as a sub-assembly:
            // a body has no instances to ask, and is then deleted as the walk's own entity.
            int part_class = BM_CLASS_assembly;
            clean_up_step([&] { BM_ENTITY_ask_class(instance.part, &part_class); });
            if (part_class == BM_CLASS_assembly) {
                sub_assemblies.push_back(instance.part);
            } else {
                queued_parts.push_back(instance.part);
                velmor_deleted_entities.push_back(instance.part);
            }
        }
        SM_free(instances);
        velmor__delete_quietly(1, &assembly);
        velmor_deleted_entities.push_back(assembly);
        // All at once; when that is refused, one by one, so one part does not keep the rest.
        if (!queued_parts.empty() &&
            !velmor__delete_quietly((int)queued_parts.size(), queued_parts.data()))
            for (int part : queued_parts)
                velmor__delete_quietly(1, &part);
        for (int sub_assembly : sub_assemblies)
            velmor__delete_assembly_tree(1, &sub_assembly);
    }
}

void velmor__delete_read_entities(int count, const int* entities)
{
    for (int i = 0; i < count; ++i) {
        int entity = entities[i];
        if (entity == BM_ENTITY_null || is_deleted(entity))
            continue;
        // An entity whose class the kernel will not tell is walked: a body has no
        // instances, and the walk then deletes it alone.
        int entity_class = BM_CLASS_assembly;
        clean_up_step([&] { BM_ENTITY_ask_class(entity, &entity_class); });
        if (entity_class == BM_CLASS_assembly)
            velmor__delete_assembly_tree(1, &entity);
        else
            velmor__delete_quietly(1, &entity);
    }
    velmor_deleted_entities.clear();
}
