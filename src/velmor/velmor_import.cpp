/* The import driver: one ProE file per call, under the undo mark "VELMOR_import".  It reads
 * through the reader bridge, then rebuilds an assembly as host parts or puts the bodies of
 * a part into a new host part (or the work part for "DO_NOT_SAVE") and saves it.  A failed
 * or empty import rolls the host model back and removes the mark; a successful one leaves
 * the mark so the user can undo the import as one step.  Both exported forms of
 * VELMOR_import run this driver; they differ only in how the read repairs the bodies. */
#include "velmor_import.h"

#include <vector>
#include "velmor_errors.h"
#include "velmor_trace.h"

namespace {

/* The read entities that survive the transfer: it deletes bodies of types outside 5601
 * to 5604 itself, so those must be known before it runs (their tags go stale). */
std::vector<int> entities_kept_by_transfer(int n_entities, const int* entities)
{
    std::vector<int> kept;
    kept.reserve(n_entities);
    for (int i = 0; i < n_entities; ++i) {
        int body_type = 0;
        BM_BODY_ask_type(entities[i], &body_type);
        if (body_type >= BM_BODY_type_solid && body_type <= BM_BODY_type_acorn)
            kept.push_back(entities[i]);
    }
    return kept;
}

/* Rolls the host back to the import's mark and removes the mark.  A refusal may be
 * passing, so a refused call is made a second time; a second refusal is noted in the host
 * log, as the error being handled is what the caller hears of. */
void roll_back_to_mark(int mark)
{
    int code = UNDO_ZR_undo_to_mark(mark, NULL);
    if (code != 0)
        code = UNDO_ZR_undo_to_mark(mark, NULL);
    if (code != 0)
        ERROR_note(VELMOR_SOURCE, __LINE__, "VELMOR_import cannot roll back: Error #%d returned from UNDO_ZR_undo_to_mark",
                   code);
    code = UNDO_ZR_delete_mark(mark, NULL);
    if (code != 0)
        code = UNDO_ZR_delete_mark(mark, NULL);
    if (code != 0)
        ERROR_note(VELMOR_SOURCE, __LINE__,
                   "VELMOR_import cannot remove its mark: Error #%d returned from UNDO_ZR_delete_mark", code);
}

/* Runs the form's read.  What it hands out is the import's to delete should the import
 * fail, also when the read raises after handing it out. */
void read_entities(const velmor__import_request_s& request, int** entities, std::vector<int>* pending)
{
    try {
        request.read(request, entities);
    } catch (...) {
        if (*entities != NULL)
            pending->assign(*entities, *entities + *request.n_bodies);
        throw;
    }
    if (*entities != NULL)
        pending->assign(*entities, *entities + *request.n_bodies);
}

/* pending: the read entities that this import still has to delete should it fail.  The
 * transfer takes them all over (it deletes its inputs itself when it fails); once it is
 * done, the bodies it kept are the import's again until they are deleted. */
void import_part(const velmor__import_request_s& request, int n_entities, int* entities, std::vector<int>* pending)
{
    tag_t part = NULL_TAG;
    bool saved = velmor__is_saved_part_name(request.qv_filename);
    if (saved)
        JA_PART_new_display(request.qv_filename, velmor__part_units(request.inch_units), &part);
    std::vector<int> kept = entities_kept_by_transfer(n_entities, entities);
    pending->clear();
    velmor__add_proe_entities_to_zr(request.qv_filename, n_entities, entities, request.layer_mode, request.dest_csys,
                                    request.dest_point, request.scale, request.bodies);
    *pending = kept;
    if (!kept.empty())
        BM_ENTITY_delete(static_cast<int>(kept.size()), kept.data());
    pending->clear();
    if (saved) {
        PART_save_failure_s failures = {};
        PART_save(part, &failures, VELMOR_PART_SAVE_MODE);
    }
}

/* The assembly path: the builder, then the deletion of the kernel tree and the emptying
 * of the builder's bookkeeping. */
void import_assembly(const velmor__import_request_s& request, int n_entities, int* entities, std::vector<int>* pending)
{
    velmor__create_assembly(request.qv_filename, NULL_TAG, n_entities, entities, request.layer_mode,
                            request.dest_csys, request.dest_point, request.scale, request.inch_units);
    pending->clear();
    velmor__delete_assembly_tree(n_entities, entities);
    velmor_deleted_entities.clear();
    velmor__clear_component_files();
}

} // namespace

/* One import under its undo mark; a failure rolls back, records its code in the status
 * and is raised again. */
void velmor__import_file(const velmor__import_request_s& request)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "VELMOR_import", true), [&](velmor__frame_s& frame) {
        const char* proe_filename = request.proe_filename;
        int layer_mode = request.layer_mode;
        const double* dest_csys = request.dest_csys;
        const double* dest_point = request.dest_point;
        double scale = request.scale;
        int* n_bodies = request.n_bodies;
        unsigned int** bodies = request.bodies;
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != proe_filename);
        VELMOR_ASSERT(VELMOR_SOURCE, IP_WORK == layer_mode || IP_ORIG == layer_mode);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != dest_csys);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != dest_point);
        VELMOR_ASSERT(VELMOR_SOURCE, 0 < scale);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != n_bodies);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != bodies);

        *n_bodies = 0;
        if (bodies != NULL)
            *bodies = NULL;

        int error = 0;
        int mark = UNDO_ZR_set_mark(0, "VELMOR_import", &error);
        if (error != 0)
            ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_MARK,
                        "VELMOR_import cannot set a mark.Error #%d returned from UNDO_ZR_set_mark\n", error);

        int* entities = NULL;
        // Read entities live in the reader's partition, which no roll-back removes: an
        // import that fails deletes those it still holds.
        std::vector<int> pending;
        try {
            if (!velmor_session.initialised) {
                VELMOR_callbacks_s no_callbacks = {};
                VELMOR_initialize(&no_callbacks);
            }
            read_entities(request, &entities, &pending);
            if (velmor_session.status != 0)
                ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT, "Error #%d return from VELMOR import routine.",
                            velmor_session.status);
            if (MACH__checking_level > 0 && velmor__debug_flag("VELMOR_debug_save_transmit_file"))
                velmor_debug_dump_bm_transmit_file(proe_filename, *n_bodies, reinterpret_cast<const unsigned*>(entities));
            if (*n_bodies == 0) {
                ERROR_lprintf("\n\nZero bodies read in from file.\n\n");
                roll_back_to_mark(mark);
                mark = 0;
                ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT, "VELMOR_import cannot import file");
            }
            int entity_class = 0;
            BM_ENTITY_ask_class(entities[0], &entity_class);
            if (entity_class == BM_CLASS_assembly)
                import_assembly(request, *n_bodies, entities, &pending);
            else
                import_part(request, *n_bodies, entities, &pending);
            if (entities != NULL) {
                SM_free(entities);
                entities = NULL;
            }
        } catch (const std::exception& caught) {
            Quennic::Error::Exception& host_error = velmor__host_exception(caught, VELMOR_SOURCE, __LINE__);
            velmor_session.status = host_error.askCode();
            velmor__delete_read_entities(static_cast<int>(pending.size()), pending.data());
            if (entities != NULL)
                SM_free(entities);
            if (mark != 0)
                roll_back_to_mark(mark);
            vkierr.mode = VELMOR_HOST_ERROR_STATE_MODE;
            velmor__trace_memory_check(&frame, "VELMOR_import: ERROR_RECOVER");
            host_error.reThrow();
        }
    });
}

void VELMOR_import(const char* const proe_filename, const char* const qv_filename, const char* const log_filename,
                   VELMOR_import_o_s options, int layer_mode, const double* const dest_csys,
                   const double* const dest_point, double scale, int* const n_bodies, unsigned int** const bodies)
{
    velmor__import_request_s request = {proe_filename, qv_filename, log_filename, options.inch_units, layer_mode,
                                        dest_csys, dest_point, scale, n_bodies, bodies, &options, false, nullptr};
    request.read = [](const velmor__import_request_s& r, int** entities) {
        VELMOR_bv_import(r.proe_filename, r.qv_filename, r.log_filename, 0, *r.options, r.n_bodies, entities,
                         &velmor_session.n_read, &velmor_session.n_converted, &velmor_session.n_checked,
                         &velmor_session.status);
    };
    velmor__import_file(request);
}

void VELMOR_import(const char* const proe_filename, const char* const qv_filename, const char* const log_filename,
                   bool inch_units, bool export_nonmanifold_faces, int layer_mode, const double* const dest_csys,
                   const double* const dest_point, double scale, int* const n_bodies, unsigned int** const bodies)
{
    velmor__import_request_s request = {proe_filename, qv_filename, log_filename, inch_units, layer_mode, dest_csys,
                                        dest_point, scale, n_bodies, bodies, nullptr, export_nonmanifold_faces,
                                        nullptr};
    request.read = [](const velmor__import_request_s& r, int** entities) {
        VELMOR_bv_import(r.proe_filename, r.qv_filename, r.log_filename, 0, r.export_nonmanifold_faces, r.n_bodies,
                         entities, &velmor_session.n_read, &velmor_session.n_converted, &velmor_session.n_checked,
                         &velmor_session.status);
    };
    velmor__import_file(request);
}
