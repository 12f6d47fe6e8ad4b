/* Body transfer: turns the kernel bodies of one read into host bodies of the current
 * work part.  Each transferable body is copied into a partition of its own made through
 * the host's undo, placed, made into a host body, and its ProE names, colours and (on
 * request) layer are carried over to the host objects of the body, faces and edges.
 * A failure undoes the kernel side of the transfer and is raised again; host bodies
 * already made are left to the caller's undo mark. */
#include <vector>
#include "velmor_errors.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

/* The host's temporary names hold 30 characters (TemporaryNameString shortens to that),
 * so a longer user name is shortened to fit one; a name that fits is set unchanged. */
#define VELMOR_MAX_NAME_LENGTH 30
#define VELMOR_TEMPORARY_NAME_MODE 4
#define VELMOR_FIRST_LAYER 1
#define VELMOR_LAST_ORDINARY_LAYER 255
#define VELMOR_LAST_LAYER 256

namespace {

/* Names and colours of the faces or of the edges of a body, in the kernel's order. */
void add_attributes_to_zr_entities(int n_entities, const BM_ENTITY_t* entities)
{
    for (int i = 0; i < n_entities; ++i) {
        velmor__add_name_to_zr_entity(entities[i]);
        velmor__add_color_to_zr_entity(entities[i]);
    }
}

/* The ProE name of a kernel body, face or edge onto its host object, shortened to the
 * host's limit; nothing when either has none.  Failures pass out to the caller's guard. */
void set_host_name(int bv_tag)
{
    tag_t zr_tag = NULL_TAG;
    pxlook(&bv_tag, &zr_tag);
    if (NULL_TAG == zr_tag)
        return;
    Quennic::UString name;
    bool is_found = false;
    velmor__get_string_attribute(VELMOR_NAME_ATTRIBUTE, bv_tag, &name, &is_found);
    if (!is_found || name.empty())
        return;
    if (!Quennic::TemporaryNameLength(name, VELMOR_MAX_NAME_LENGTH)) {
        char shortened[TEMPORARY_NAME_BUFFER] = "";
        Quennic::TemporaryNameString(name, shortened, VELMOR_TEMPORARY_NAME_MODE);
        name = Quennic::TemporaryNameUString(shortened);
    }
    Quennic::OM::UserObjectName::Set(zr_tag, name);
    at020(&zr_tag);
}

/* The ProE colour of a kernel face or edge onto its host object and the host body; the
 * closest host colour, nothing when there is none.  Failures pass out to the caller's
 * guard. */
void set_host_colour(int bv_tag, int entity_class)
{
    double rgb_values[3] = {0, 0, 0};
    tag_t zr_tag = NULL_TAG;
    pxlook(&bv_tag, &zr_tag);
    BM_ENTITY_t bv_body = BM_ENTITY_null;
    if (entity_class == BM_CLASS_face)
        BM_FACE_ask_body(bv_tag, &bv_body);
    else
        BM_EDGE_ask_body(bv_tag, &bv_body);
    tag_t zr_body = NULL_TAG;
    pxlook(&bv_body, &zr_body);
    if (NULL_TAG == zr_tag)
        return;
    bool is_found = false;
    velmor__get_color_of_bv_entity(bv_tag, rgb_values, &is_found);
    if (!is_found)
        return;
    int colour = UICO_ask_closest_color(0, rgb_values[0], rgb_values[1], rgb_values[2], 1);
    if (colour == 0)
        return;
    ES_write_color(zr_tag, colour);
    if (NULL_TAG != zr_body)
        ES_write_color(zr_body, colour);
}

/* Moves the host body to the ProE layer of its kernel body (0 to the first layer, above
 * the ordinary ones to the last) and makes that layer selectable.  Failures pass out to
 * the caller's guard. */
void move_to_host_layer(int bv_tag, tag_t zr_tag)
{
    int layer = 0;
    bool is_found = false;
    velmor__get_integer_attribute(VELMOR_LAYER_ATTRIBUTE, bv_tag, &layer, &is_found);
    if (!is_found)
        return;
    if (layer == 0)
        layer = VELMOR_FIRST_LAYER;
    else if (layer > VELMOR_LAST_ORDINARY_LAYER)
        layer = VELMOR_LAST_LAYER;
    ES_layer_move_entity(zr_tag, layer);
    LAYER_set_selectable_in_work_view(layer, true);
}

} // namespace

/* *zr_bodies (host persistent memory) becomes the caller's; a failure deletes the inputs
 * and the copies and is raised again. */
void velmor__add_proe_entities_to_zr(const char* qv_filename, int n_bodies, const int* bv_bodies, int layer_mode,
                                     const double* dest_csys, const double* dest_point, double scale,
                                     unsigned int** zr_bodies)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__add_proe_entities_to_zr", true), [&](velmor__frame_s& frame) {
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != qv_filename);
        VELMOR_ASSERT(VELMOR_SOURCE, IP_WORK == layer_mode || IP_ORIG == layer_mode);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != dest_csys);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != dest_point);
        VELMOR_ASSERT(VELMOR_SOURCE, 0 < scale);
        if (n_bodies == 0)
            return;
        if (n_bodies < 0 || NULL == bv_bodies)
            ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT, "Invalid list of %d bodies to transfer",
                        n_bodies);

        unsigned int* output = NULL;
        BM_ENTITY_t* copies = NULL;
        BM_ENTITY_t* partitions = NULL;
        BM_ENTITY_t* faces = NULL;
        BM_ENTITY_t* edges = NULL;
        // Bodies of types the host cannot take are deleted by the loop; recovery must not
        // delete their stale tags again.
        std::vector<bool> deleted_by_transfer(n_bodies, false);
        try {
            LAYER_mask_t selectable_mask;
            LAYER_ask_global_selectable_mask(selectable_mask);

            BM_ENTITY_t transform = BM_ENTITY_null;
            velmor__calculate_transformation(dest_csys, dest_point, scale, &transform);

            if (NULL != zr_bodies) {
                output = static_cast<unsigned int*>(SM_calloc_persistent(n_bodies, sizeof(unsigned int)));
                *zr_bodies = output;
            }
            copies = static_cast<BM_ENTITY_t*>(SM_calloc_persistent(n_bodies, sizeof(BM_ENTITY_t)));
            partitions = static_cast<BM_ENTITY_t*>(SM_calloc_persistent(n_bodies, sizeof(BM_ENTITY_t)));

            for (int i = 0; i < n_bodies; ++i) {
                int body_type = 0;
                BM_BODY_ask_type(bv_bodies[i], &body_type);
                if (body_type == BM_BODY_type_wire || body_type == BM_BODY_type_acorn)
                    continue;
                if (body_type != BM_BODY_type_solid && body_type != BM_BODY_type_sheet) {
                    BM_ENTITY_delete(1, &bv_bodies[i]);
                    deleted_by_transfer[i] = true;
                    continue;
                }
                if (MACH__checking_level > 0 && velmor__debug_flag("VELMOR_debug_check_bodies"))
                    velmor__debug_check_body(static_cast<unsigned>(bv_bodies[i]));

                UNDO_BV_cre_partition(&partitions[i]);
                BM_ENTITY_copy(bv_bodies[i], &copies[i]);
                velmor__transform_body(copies[i], transform);

                tag_t zr_body = NULL_TAG;
                int error = 0;
                es7008(copies[i], &zr_body, &error);
                if (error != 0)
                    ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT, "Error #%d returned from es7008", error);

                if (layer_mode == IP_ORIG)
                    velmor__add_layer_to_zr_entity(copies[i], zr_body);
                velmor__add_name_to_zr_entity(copies[i]);
                velmor__add_color_to_zr_entity(copies[i]);

                int n_faces = 0;
                BM_BODY_ask_faces(copies[i], &n_faces, &faces);
                add_attributes_to_zr_entities(n_faces, faces);
                SM_free(faces);
                faces = NULL;

                int n_edges = 0;
                BM_BODY_ask_edges(copies[i], &n_edges, &edges);
                add_attributes_to_zr_entities(n_edges, edges);
                SM_free(edges);
                edges = NULL;

                DSS_REGEN_regen_object(zr_body);
                UPDATE_do_update();
                if (output)
                    output[i] = zr_body;
            }

            dsp464(selectable_mask);
            dsp466(selectable_mask);
        } catch (const std::exception& caught) {
            Quennic::Error::Exception& host_error = velmor__host_exception(caught, VELMOR_SOURCE, __LINE__);
            velmor_session.status = host_error.askCode();
            for (int i = 0; i < n_bodies; ++i)
                if (!deleted_by_transfer[i])
                    velmor__delete_quietly(1, &bv_bodies[i]);
            if (copies && partitions) {
                for (int i = 0; i < n_bodies; ++i) {
                    if (BM_ENTITY_null != copies[i])
                        velmor__delete_quietly(1, &copies[i]);
                    if (BM_ENTITY_null != partitions[i])
                        velmor__delete_quietly(1, &partitions[i]);
                }
            }
            if (NULL != zr_bodies && output) {
                SM_free(output);
                *zr_bodies = NULL;
            }
            if (faces)
                SM_free(faces);
            if (edges)
                SM_free(edges);
            if (copies)
                SM_free(copies);
            if (partitions)
                SM_free(partitions);
            velmor__trace_memory_check(&frame, "velmor__add_proe_entities_to_zr: ERROR_RECOVER");
            host_error.reThrow();
        }
        SM_free(copies);
        SM_free(partitions);
    });
}

/* Swallows every failure into the status. */
void velmor__add_name_to_zr_entity(int bv_tag)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__add_name_to_zr_entity", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != bv_tag);
        int entity_class = 0;
        BM_ENTITY_ask_class(bv_tag, &entity_class);
        if (entity_class != BM_CLASS_body && entity_class != BM_CLASS_face && entity_class != BM_CLASS_edge)
            return;
        try {
            set_host_name(bv_tag);
        }
        VELMOR_SWALLOW_INTO(VELMOR_SOURCE, velmor_session.status)
    });
}

/* Swallows every failure into the status. */
void velmor__add_color_to_zr_entity(int bv_tag)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__add_color_to_zr_entity", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != bv_tag);
        int entity_class = 0;
        BM_ENTITY_ask_class(bv_tag, &entity_class);
        if (entity_class != BM_CLASS_face && entity_class != BM_CLASS_edge)
            return;
        try {
            set_host_colour(bv_tag, entity_class);
        }
        VELMOR_SWALLOW_INTO(VELMOR_SOURCE, velmor_session.status)
    });
}

/* Swallows every failure into the status. */
void velmor__add_layer_to_zr_entity(int bv_tag, tag_t zr_tag)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__add_layer_to_zr_entity", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != bv_tag);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL_TAG != zr_tag);
        int entity_class = 0;
        BM_ENTITY_ask_class(bv_tag, &entity_class);
        if (entity_class != BM_CLASS_body)
            return;
        try {
            move_to_host_layer(bv_tag, zr_tag);
        }
        VELMOR_SWALLOW_INTO(VELMOR_SOURCE, velmor_session.status)
    });
}
