/* The body repair passes run after each read: geometry healing by the host, cleaning
 * by the repair library, simplification and optimisation; and the fixed repair profile
 * of the flag-argument import, switched per body by environment variables.  Each pass
 * works in place on the caller's entity array; a failure on one entity is noted in the
 * host log and the pass goes on with the next.  Only a failed binding of the repair
 * library passes through (see velmor_mendrix_binding.cpp). */
#include <cstring>
#include "bvmendrix/bvmendrix.h"
#include "velmor_errors.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

namespace {

/* Which generation of repair settings a pass uses: the current ones of the options
 * record form, or the earlier ones of the flag-argument form. */
enum repair_generation_e { VELMOR_REPAIR_CURRENT, VELMOR_REPAIR_EARLIER };

/* The class query is preset to a non-body class, so a failed query skips the entity. */
const int velmor_unknown_class = 500;

/* A body of a type that the simplification and optimisation passes work on (the same
 * two types the body transfer takes into the host part). */
bool is_repairable_body(int entity)
{
    int entity_class = velmor_unknown_class;
    int body_type = 0;
    try {
        BM_ENTITY_ask_class(entity, &entity_class);
        if (entity_class == BM_CLASS_body)
            BM_BODY_ask_type(entity, &body_type);
    }
    VELMOR_SWALLOW(VELMOR_BV_SOURCE)
    return entity_class == BM_CLASS_body && (body_type == BM_BODY_type_solid || body_type == BM_BODY_type_sheet);
}

/* Each family of option records keeps the values of its earlier generation; the later
 * records add fields (a mode, report and finish tokens, spline and angle settings).
 * Every record is zeroed first, so no byte goes out unset. */
/* What the body and the sheet cleaning records share. */
template <typename Record>
void fill_cleaning(Record* record, int version)
{
    std::memset(record, 0, sizeof *record);
    record->version = version;
    record->keep_history = 0;
    record->min_face_area = 0.0;
    record->fix_faces = 1;
    record->fix_loops = 0;
    record->fix_shells = 0;
    record->max_gap = 0.1;
    record->split_faces = 0;
    record->reserved = 0;
    record->fix_gaps = BVB_TOKEN_fix_gaps;
    record->fix_slivers = BVB_TOKEN_fix_slivers;
    record->fix_self_intersections = BVB_TOKEN_fix_self_intersections;
}

template <typename Record>
void fill_body_cleaning(Record* record, int version)
{
    fill_cleaning(record, version);
    record->tolerance = 1e-5;
    record->merge_faces = 0;
    record->edge_tolerance = 1e-5;
    record->repair_edges = 1;
    record->split_edges = 0;
}

template <typename Record>
void fill_sheet_cleaning(Record* record, int version)
{
    fill_cleaning(record, version);
    record->report_on = 1;
    record->merge_faces = 1;
    record->tolerance = 1e-6;
    record->edge_tolerance = 1e-6;
    record->repair_edges = 0;
    record->vertex_tolerance = 1e-6;
}

/* The sub-record of both simplification records: lines and circles. */
void fill_curves_record(BVB_simplify_curves_o_t* record)
{
    std::memset(record, 0, sizeof *record);
    record->version = 1;
    record->lines = 1;
    record->circles = 1;
}

template <typename Record>
void fill_simplification(Record* record, int version, const BVB_simplify_curves_o_t* curves)
{
    std::memset(record, 0, sizeof *record);
    record->version = version;
    record->planes = 1;
    record->cylinders = 1;
    record->cones = 1;
    record->tori = 0;
    record->curves = curves;
    record->tolerance = 1e-6;
    record->keep_edges = 0;
    record->edge_tolerance = 1e-6;
    record->surfaces = BVB_TOKEN_simplify_to_analytic;
}

template <typename Record>
void fill_edge_repair(Record* record, int version)
{
    std::memset(record, 0, sizeof *record);
    record->version = version;
    record->tolerance = 1e-6;
    record->track = 1;
}

void fill_clean_record(BVB_clean_o_t* record)
{
    fill_body_cleaning(record, 11);
    record->mode = 0;
    record->report = BVB_TOKEN_report_changes;
    record->finish = BVB_TOKEN_solid_finish;
}

void fill_clean_sheet_record(BVB_clean_sheet_o_t* record)
{
    fill_sheet_cleaning(record, 10);
    record->mode = 0;
    record->report = BVB_TOKEN_report_changes;
    record->finish = BVB_TOKEN_sheet_finish;
}

void fill_simplify_record(BVB_simplify_o_t* record, const BVB_simplify_curves_o_t* curves)
{
    fill_simplification(record, 6, curves);
    record->mode = 0;
    record->local = 0;
    record->splines = BVB_TOKEN_simplify_splines;
    record->angle = 0.008726646; /* half a degree */
}

void fill_simplify_record_v4(BVB_simplify_o_v4_t* record, const BVB_simplify_curves_o_t* curves)
{
    fill_simplification(record, 4, curves);
    record->spheres = 1;
}

void fill_heal_edges_record(BVB_heal_edges_o_t* record)
{
    fill_edge_repair(record, 2);
    record->mode = 0;
}

/* The host's geometry healing of one body at the generation's tolerance; failures are swallowed. */
void heal_geometry_with(int body, repair_generation_e generation)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "velmor__heal_geometry", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_BV_SOURCE, BM_ENTITY_null != body);
        const double tolerance = generation == VELMOR_REPAIR_EARLIER ? 0.001 : 1e-6;
        try {
            GEOHEAL_reset_large_edge_tols(body, tolerance);
            GEOHEAL_reset_large_vtx_tols(body, tolerance);
            int n_collapsed = 0;
            int n_not_collapsed = 0;
            GEOHEAL_collapse_tiny_edges(body, tolerance, &n_collapsed, &n_not_collapsed);
            GEOHEAL_delete_wire_edges(body);
            int n_spikes = 0;
            int n_slivers = 0;
            GEOHEAL_remove_spike_and_sliver(body, tolerance, &n_spikes, &n_slivers);
            if (generation == VELMOR_REPAIR_EARLIER)
                BM_TOPOL_delete_redundant(body);
            PX_BREP_state_s* states = NULL;
            PX_BREP_heal_body(body, 0, tolerance, &states);
            PX_BREP_free_states(states);
        }
        VELMOR_SWALLOW(VELMOR_BV_SOURCE)
    });
}

/* The slot keeps the old body unless the replacement took its place: a replacement
 * whose predecessor cannot be deleted is deleted itself, so nothing is left over. */
void replace_in_slot(int* body, int new_body)
{
    try {
        BM_ENTITY_delete(1, body);
    } catch (const std::exception& error) {
        Quennic::Error::Exception& host_error = velmor__host_exception(error, VELMOR_BV_SOURCE, __LINE__);
        try {
            BM_ENTITY_delete(1, &new_body);
        }
        VELMOR_SWALLOW(VELMOR_BV_SOURCE)
        host_error.reThrow();
    }
    *body = new_body;
}

/* The repair library's cleaning of one body, which may replace the body in its slot; failures are swallowed. */
void mendrix_with(int* body, repair_generation_e generation)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "velmor__mendrix", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_BV_SOURCE, NULL != body);
        if (body == NULL)
            return;
        VELMOR_ASSERT(VELMOR_BV_SOURCE, BM_ENTITY_null != *body);
        // An empty slot has nothing to clean; the closing check reports it again.
        if (*body != BM_ENTITY_null) {
            try {
                int entity_class = velmor_unknown_class;
                BM_ENTITY_ask_class(*body, &entity_class);
                int new_body = BM_ENTITY_null;
                if (entity_class == BM_CLASS_body) {
                    BVB_clean_result_t result;
                    std::memset(&result, 0, sizeof result);
                    if (generation == VELMOR_REPAIR_EARLIER) {
                        BVB_clean_o_v8_t record;
                        fill_body_cleaning(&record, 8);
                        velmor__call_clean(*body, &record, &new_body, &result);
                    } else {
                        BVB_clean_o_t record;
                        fill_clean_record(&record);
                        velmor__call_clean(*body, &record, &new_body, &result);
                    }
                } else if (generation == VELMOR_REPAIR_EARLIER) {
                    // Any other class (an assembly too) goes to the sheet cleaning.
                    BVB_clean_sheet_o_v7_t record;
                    fill_sheet_cleaning(&record, 7);
                    velmor__call_clean_sheet(*body, &record, &new_body);
                } else {
                    BVB_clean_sheet_o_t record;
                    fill_clean_sheet_record(&record);
                    velmor__call_clean_sheet(*body, &record, &new_body);
                }
                if (new_body != BM_ENTITY_null)
                    replace_in_slot(body, new_body);
            }
            VELMOR_SWALLOW(VELMOR_BV_SOURCE)
        }
        VELMOR_ASSERT(VELMOR_BV_SOURCE, BM_ENTITY_null != *body);
    });
}

/* Edge repair of one body; the result's array and the tracking record go back whatever
 * the call returned. */
void repair_edges(int body, const void* record)
{
    BVB_heal_edges_result_t result;
    std::memset(&result, 0, sizeof result);
    BM_TOPOL_track_r_t tracking;
    std::memset(&tracking, 0, sizeof tracking);
    int code = 0;
    try {
        code = velmor__call_heal_edges(body, record, &result, &tracking);
    }
    VELMOR_SWALLOW_INTO(VELMOR_BV_SOURCE, code)
    if (result.edges != NULL)
        SM_free(result.edges);
    try {
        BM_TOPOL_track_r_f(&tracking);
    }
    VELMOR_SWALLOW(VELMOR_BV_SOURCE)
    if (code != 0)
        ERROR_note(VELMOR_BV_SOURCE, __LINE__, "+++ Error code %d returned from BVB_BODY_heal_edges.", code);
}

/* Simplification of one body; the current settings let the kernel simplify first.  An
 * exception gives its code; a failure is noted.  True when the repair library
 * succeeded. */
bool simplify_body(int body, const void* record, repair_generation_e generation)
{
    int n_simplified = 0;
    int* simplified = NULL;
    int code = 0;
    try {
        if (generation == VELMOR_REPAIR_CURRENT) {
            BM_BODY_simplify_geom(body, BM_false, &n_simplified, &simplified);
            // The kernel's array is released before the repair library refills the same
            // outputs, or it would be lost.
            if (simplified != NULL)
                SM_free(simplified);
            n_simplified = 0;
            simplified = NULL;
        }
        code = velmor__call_simplify_geom(body, record, &n_simplified, &simplified);
    } catch (const std::exception& error) {
        Quennic::Error::Exception& host_error = velmor__host_exception(error, VELMOR_BV_SOURCE, __LINE__);
        code = host_error.askCode();
        simplified = NULL;
        velmor__dismiss(host_error);
    }
    if (simplified != NULL)
        SM_free(simplified);
    if (code != 0)
        ERROR_note(VELMOR_BV_SOURCE, __LINE__, "+++ Error code %d returned from BVB_BODY_simplify_geom.", code);
    return code == 0;
}

/* Set when the host gives any value, an empty one included; asked afresh each time so
 * a change takes effect from the next body on. */
bool environment_switch(const char* name)
{
    bool set = false;
    try {
        set = ENV_translate_variable(name) != NULL;
    }
    VELMOR_SWALLOW(VELMOR_BV_SOURCE)
    return set;
}

/* Runs pass on each solid or sheet body of the list in turn, asking each body's type
 * just before its pass; the other entities are left alone. */
template <typename Pass>
void for_each_repairable_body(int count, const int* bodies, Pass pass)
{
    if (count == 0 || bodies == NULL)
        return;
    for (int i = 0; i < count; ++i)
        if (is_repairable_body(bodies[i]))
            pass(bodies[i]);
}

} // namespace

void velmor__heal_geometry(int body) { heal_geometry_with(body, VELMOR_REPAIR_CURRENT); }

void velmor__mendrix(int* body) { mendrix_with(body, VELMOR_REPAIR_CURRENT); }

/* Heals every entity; each failure is swallowed by the body's healing. */
void velmor__heal_bodies(int count, int* bodies)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "velmor__heal_bodies", true), [&](velmor__frame_s&) {
        if (count == 0 || bodies == NULL)
            return;
        // Every entity goes to healing, whatever its class.
        for (int i = 0; i < count; ++i)
            velmor__heal_geometry(bodies[i]);
    });
}

/* Cleans every body with the repair library; a body may be replaced in its slot, failures are swallowed. */
void velmor__clean_bodies(int count, int* bodies)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "velmor__clean_bodies", true), [&](velmor__frame_s&) {
        if (count == 0 || bodies == NULL)
            return;
        for (int i = 0; i < count; ++i)
            velmor__mendrix(&bodies[i]);
    });
}

/* Simplifies solid and sheet bodies; failures are noted in the host log, not raised. */
void velmor__simplify_bodies(int count, int* bodies)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "velmor__simplify_bodies", true), [&](velmor__frame_s&) {
        for_each_repairable_body(count, bodies, [](int body) {
            BVB_simplify_curves_o_t curves;
            fill_curves_record(&curves);
            BVB_simplify_o_t record;
            fill_simplify_record(&record, &curves);
            simplify_body(body, &record, VELMOR_REPAIR_CURRENT);
        });
    });
}

/* Edge repair, shared geometry and redundant topology for solid and sheet bodies; failures are noted, not raised. */
void velmor__optimize(int count, int* bodies)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "velmor__optimize", true), [&](velmor__frame_s&) {
        for_each_repairable_body(count, bodies, [](int body) {
            // The three steps of a body all run, whatever the earlier ones gave.
            BVB_heal_edges_o_t edge_record;
            fill_heal_edges_record(&edge_record);
            repair_edges(body, &edge_record);

            int code = 0;
            try {
                int n_shared = 0;
                code = BM_BODY_share_geom(body, BM_false, &n_shared);
            }
            VELMOR_SWALLOW_INTO(VELMOR_BV_SOURCE, code)
            if (code != 0)
                ERROR_note(VELMOR_BV_SOURCE, __LINE__, "Error code %d returned from BM_BODY_share_geom.", code);

            code = 0;
            try {
                code = BM_TOPOL_delete_redundant(body);
            }
            VELMOR_SWALLOW_INTO(VELMOR_BV_SOURCE, code)
            if (code != 0)
                ERROR_note(VELMOR_BV_SOURCE, __LINE__, "Error code %d returned from BM_TOPOL_delete_redundant.", code);
        });
    });
}

/* Healing and cleaning of the earlier generation, each where its environment switch asks for it. */
void velmor__heal_bodies_fixed_profile(int count, int* bodies)
{
    if (count == 0 || bodies == NULL)
        return;
    for (int i = 0; i < count; ++i) {
        if (environment_switch("ZRII_ProE_HEAL_GEOMETRY"))
            heal_geometry_with(bodies[i], VELMOR_REPAIR_EARLIER);
        if (environment_switch("ZRII_ProE_BV_MENDRIX"))
            mendrix_with(&bodies[i], VELMOR_REPAIR_EARLIER);
    }
}

/* Simplification, then edge repair where it succeeded, of the earlier generation; failures are noted. */
void velmor__simplify_bodies_fixed_profile(int count, int* bodies)
{
    for_each_repairable_body(count, bodies, [](int body) {
        BVB_simplify_curves_o_t curves;
        fill_curves_record(&curves);
        BVB_simplify_o_v4_t record;
        fill_simplify_record_v4(&record, &curves);
        // A body whose simplification failed gets no edge repair.
        if (!simplify_body(body, &record, VELMOR_REPAIR_EARLIER))
            return;
        BVB_heal_edges_o_v1_t edge_record;
        fill_edge_repair(&edge_record, 1);
        repair_edges(body, &edge_record);
    });
}
