/* The modelling kernel: entities are integer tags; every operation returns a code, 0 for
 * success.  While an error handler is registered, a failing operation calls it (the
 * host's handler raises a host exception); with none registered the code is returned.
 * Arrays and strings the kernel returns come from the registered allocator (the host's,
 * released with SM_free), or from the kernel's own allocator while none is registered
 * (released with BM_MEMORY_free). */
#ifndef BVKERNEL_BVKERNEL_H
#define BVKERNEL_BVKERNEL_H

#include <stddef.h>
#include "../platform_export.h"

typedef int BM_ENTITY_t;
typedef int BM_error_t;
typedef unsigned char BM_logical_t;

#define BM_ENTITY_null 0
#define BM_true ((BM_logical_t)1)
#define BM_false ((BM_logical_t)0)

/* Classes */
#define BM_CLASS_edge 5002
#define BM_CLASS_face 5004
#define BM_CLASS_body 5006
#define BM_CLASS_assembly 5008
#define BM_CLASS_vertex 5010
#define BM_CLASS_transf 5012
#define BM_CLASS_instance 5014
#define BM_CLASS_partition 5016
#define BM_CLASS_attdef 5018
#define BM_CLASS_attrib 5020

/* Body types */
#define BM_BODY_type_solid 5601
#define BM_BODY_type_sheet 5602
#define BM_BODY_type_wire 5603
#define BM_BODY_type_acorn 5604
#define BM_BODY_type_general 5605

/* Attribute definitions */
#define BM_ATTDEF_class_01 5801
#define BM_ATTRIB_field_integer 5901
#define BM_ATTRIB_field_double 5902
#define BM_ATTRIB_field_string 5903

/* Error codes */
#define BM_ERROR_none 0
#define BM_ERROR_bad_tag 7001
#define BM_ERROR_wrong_class 7002
#define BM_ERROR_bad_argument 7003
#define BM_ERROR_not_found 7004
#define BM_ERROR_bad_field 7005
#define BM_ERROR_file 7006
#define BM_ERROR_no_memory 7007
#define BM_ERROR_bad_version 7008

typedef void* (*BM_MEMORY_alloc_f_t)(size_t size);
typedef void (*BM_MEMORY_free_f_t)(void* block);
/* Called with the failing operation's name, its code and a message. */
typedef void (*BM_ERROR_handler_f_t)(const char* function, int code, const char* message);

struct BM_ATTDEF_sf_t {
    char* name;
    int attdef_class;
    int n_owner_types;
    const int* owner_types;
    int n_fields;
    const int* field_types;
};

struct BM_TRANSF_sf_t {
    double matrix[4][4]; /* [row][column]; column vectors; divided by matrix[3][3] */
};

struct BM_INSTANCE_sf_t {
    int type;
    BM_ENTITY_t assembly;
    BM_ENTITY_t part;
    BM_ENTITY_t transf;
};

struct BM_PART_transmit_o_t {
    int version;
    int format;
    BM_logical_t with_user_fields;
    int reserved1;
    BM_logical_t compressed;
    int reserved2;
};

struct BM_BODY_check_o_t {
    int version;
    int max_faults;
    int checks[11];
};

struct BM_check_fault_t {
    int state;
    BM_ENTITY_t entity;
    double position[3];
};

/* What a topology change tracked; handed back with BM_TOPOL_track_r_f. */
struct BM_TOPOL_track_r_t {
    int n_tracks;
    int* tracks;
};

#define BVK extern "C" BVKERNEL_API BM_error_t

BVK BM_ENTITY_ask_class(BM_ENTITY_t entity, int* entity_class);
BVK BM_ENTITY_copy(BM_ENTITY_t entity, BM_ENTITY_t* copy);
BVK BM_ENTITY_delete(int n_entities, const BM_ENTITY_t* entities);
BVK BM_ENTITY_ask_first_attrib(BM_ENTITY_t entity, BM_ENTITY_t attdef, BM_ENTITY_t* attrib);
BVK BM_ENTITY_delete_attribs(BM_ENTITY_t entity, BM_ENTITY_t attdef, int* n_deleted);

BVK BM_ATTDEF_find(const char* name, BM_ENTITY_t* attdef);
BVK BM_ATTDEF_create(const BM_ATTDEF_sf_t* sf, BM_ENTITY_t* attdef);
BVK BM_ATTRIB_ask_string(BM_ENTITY_t attrib, int field, char** string);
BVK BM_ATTRIB_ask_nth_int(BM_ENTITY_t attrib, int field, int n, int* value);
BVK BM_ATTRIB_ask_doubles(BM_ENTITY_t attrib, int field, int* n_doubles, double** doubles);

BVK BM_BODY_ask_type(BM_ENTITY_t body, int* body_type);
BVK BM_BODY_ask_faces(BM_ENTITY_t body, int* n_faces, BM_ENTITY_t** faces);
BVK BM_BODY_ask_edges(BM_ENTITY_t body, int* n_edges, BM_ENTITY_t** edges);
BVK BM_BODY_transform(BM_ENTITY_t body, BM_ENTITY_t transf, double tolerance, int* n_exact,
                      BM_ENTITY_t** exact, void* tracking);
BVK BM_BODY_check(BM_ENTITY_t body, const BM_BODY_check_o_t* options, int* n_faults,
                  BM_check_fault_t** faults);
BVK BM_BODY_simplify_geom(BM_ENTITY_t body, BM_logical_t local, int* n_simplified, BM_ENTITY_t** simplified);
BVK BM_BODY_share_geom(BM_ENTITY_t body, BM_logical_t local, int* n_shared);
BVK BM_FACE_ask_body(BM_ENTITY_t face, BM_ENTITY_t* body);
BVK BM_EDGE_ask_body(BM_ENTITY_t edge, BM_ENTITY_t* body);

BVK BM_TOPOL_delete_redundant(BM_ENTITY_t topol);
BVK BM_TOPOL_track_r_f(BM_TOPOL_track_r_t* tracking);

BVK BM_TRANSF_create(const BM_TRANSF_sf_t* sf, BM_ENTITY_t* transf);
BVK BM_TRANSF_ask(BM_ENTITY_t transf, BM_TRANSF_sf_t* sf);

BVK BM_ASSEMBLY_ask_instances(BM_ENTITY_t assembly, int* n_instances, BM_ENTITY_t** instances);
BVK BM_INSTANCE_ask(BM_ENTITY_t instance, BM_INSTANCE_sf_t* sf);

/* Writes the entities to a transmit file named key (a host path). */
BVK BM_PART_transmit(int n_parts, const BM_ENTITY_t* parts, const char* key, const BM_PART_transmit_o_t* options);

BVK BM_SESSION_ask_precision(double* precision);
BVK BM_SESSION_tidy(void);
BVK BM_SESSION_ask_check_arguments(BM_logical_t* check);
BVK BM_SESSION_set_check_arguments(BM_logical_t check);

BVK BM_MEMORY_ask_callbacks(BM_MEMORY_alloc_f_t* alloc_fn, BM_MEMORY_free_f_t* free_fn);
BVK BM_MEMORY_register_callbacks(BM_MEMORY_alloc_f_t alloc_fn, BM_MEMORY_free_f_t free_fn);
BVK BM_MEMORY_alloc(size_t size, void** block);
BVK BM_MEMORY_free(void* block);

BVK BM_ERROR_ask_callbacks(BM_ERROR_handler_f_t* handler);
BVK BM_ERROR_register_callbacks(BM_ERROR_handler_f_t handler);

#undef BVK

#endif
