/* The repair library.  It is a separate shared library named "bvmendrix" that callers
 * bind by name at run time; these are the four operations it exports (C linkage) and
 * the versioned option records they take.  Every record starts with an int version;
 * an unknown version is refused with BVB_ERROR_bad_version.  Operations return 0 for
 * success.
 *
 * Layout: byte offsets are those of the 32-bit x86 targets (Windows and Linux alike),
 * kept by explicit padding so that they hold whatever the compiler's double alignment.
 * On 64-bit builds every record keeps the same offsets, except BVB_simplify_o_v4_t,
 * whose pointer at offset 12 cannot hold a 64-bit address: there the pointer sits at
 * offset 16 and every later field moves 8 bytes on (56 bytes in all). */
#ifndef BVMENDRIX_BVMENDRIX_H
#define BVMENDRIX_BVMENDRIX_H

#include <stddef.h>
#include <stdint.h>

typedef unsigned char BVB_logical_t;

#define BVB_ERROR_none 0
#define BVB_ERROR_bad_version 8001
#define BVB_ERROR_bad_body 8002
#define BVB_ERROR_failed 8003

/* Tokens */
#define BVB_TOKEN_simplify_to_analytic 10080
#define BVB_TOKEN_fix_gaps 10090
#define BVB_TOKEN_fix_slivers 10110
#define BVB_TOKEN_fix_self_intersections 10121
#define BVB_TOKEN_simplify_splines 10220
#define BVB_TOKEN_report_changes 10230
#define BVB_TOKEN_sheet_finish 10300
#define BVB_TOKEN_solid_finish 10301

/* Cleaning of a body, version 11, 96 bytes. */
struct BVB_clean_o_t {
    int version;               /* 0: 11 */
    int mode;                  /* 4 */
    BVB_logical_t keep_history; /* 8 */
    unsigned char pad9[7];
    double min_face_area;      /* 16 */
    double tolerance;          /* 24 */
    BVB_logical_t merge_faces; /* 32 */
    unsigned char pad33[7];
    double edge_tolerance;     /* 40 */
    BVB_logical_t repair_edges; /* 48 */
    unsigned char pad49[3];
    int report;                /* 52 */
    BVB_logical_t fix_faces;   /* 56 */
    BVB_logical_t fix_loops;   /* 57 */
    BVB_logical_t fix_shells;  /* 58 */
    unsigned char pad59[5];
    double max_gap;            /* 64 */
    BVB_logical_t split_faces; /* 72 */
    BVB_logical_t split_edges; /* 73 */
    unsigned char pad74[2];
    int reserved;              /* 76 */
    int fix_gaps;              /* 80 */
    int fix_slivers;           /* 84 */
    int fix_self_intersections; /* 88 */
    int finish;                /* 92 */
};

/* Cleaning of a sheet or any other entity, version 10, 112 bytes. */
struct BVB_clean_sheet_o_t {
    int version;               /* 0: 10 */
    int mode;                  /* 4 */
    BVB_logical_t keep_history; /* 8 */
    unsigned char pad9[7];
    double min_face_area;      /* 16 */
    BVB_logical_t report_on;   /* 24 */
    unsigned char pad25[3];
    int report;                /* 28 */
    BVB_logical_t merge_faces; /* 32 */
    unsigned char pad33[7];
    double tolerance;          /* 40 */
    double edge_tolerance;     /* 48 */
    BVB_logical_t repair_edges; /* 56 */
    unsigned char pad57[7];
    double vertex_tolerance;   /* 64 */
    BVB_logical_t fix_faces;   /* 72 */
    BVB_logical_t fix_loops;   /* 73 */
    BVB_logical_t fix_shells;  /* 74 */
    unsigned char pad75[5];
    double max_gap;            /* 80 */
    BVB_logical_t split_faces; /* 88 */
    unsigned char pad89[3];
    int reserved;              /* 92 */
    int fix_gaps;              /* 96 */
    int fix_slivers;           /* 100 */
    int fix_self_intersections; /* 104 */
    int finish;                /* 108 */
};

/* Sub-record of the simplification records, 8 bytes. */
struct BVB_simplify_curves_o_t {
    int version;               /* 0: 1 */
    BVB_logical_t lines;       /* 4 */
    BVB_logical_t circles;     /* 5 */
    unsigned char pad6[2];
};

/* Simplification, version 6, 64 bytes. */
struct BVB_simplify_o_t {
    int version;               /* 0: 6 */
    int mode;                  /* 4 */
    BVB_logical_t local;       /* 8 */
    BVB_logical_t planes;      /* 9 */
    BVB_logical_t cylinders;   /* 10 */
    BVB_logical_t cones;       /* 11 */
    BVB_logical_t tori;        /* 12 */
    unsigned char pad13[3];
    union {
        const BVB_simplify_curves_o_t* curves; /* 16 */
        uint64_t curves_slot;  /* keeps the pointer 8 bytes wide on every target */
    };
    double tolerance;          /* 24 */
    BVB_logical_t keep_edges;  /* 32 */
    unsigned char pad33[7];
    double edge_tolerance;     /* 40 */
    int surfaces;              /* 48 */
    int splines;               /* 52 */
    double angle;              /* 56 */
};

/* Edge repair, version 2, 24 bytes. */
struct BVB_heal_edges_o_t {
    int version;               /* 0: 2 */
    int mode;                  /* 4 */
    double tolerance;          /* 8 */
    BVB_logical_t track;       /* 16 */
    unsigned char pad17[7];
};

/* Earlier cleaning of a body, version 8, 80 bytes (76 used). */
struct BVB_clean_o_v8_t {
    int version;               /* 0: 8 */
    BVB_logical_t keep_history; /* 4 */
    unsigned char pad5[3];
    double min_face_area;      /* 8 */
    double tolerance;          /* 16 */
    BVB_logical_t merge_faces; /* 24 */
    unsigned char pad25[7];
    double edge_tolerance;     /* 32 */
    BVB_logical_t repair_edges; /* 40 */
    BVB_logical_t fix_faces;   /* 41 */
    BVB_logical_t fix_loops;   /* 42 */
    BVB_logical_t fix_shells;  /* 43 */
    unsigned char pad44[4];
    double max_gap;            /* 48 */
    BVB_logical_t split_faces; /* 56 */
    BVB_logical_t split_edges; /* 57 */
    unsigned char pad58[2];
    int reserved;              /* 60 */
    int fix_gaps;              /* 64 */
    int fix_slivers;           /* 68 */
    int fix_self_intersections; /* 72 */
    unsigned char pad76[4];
};

/* Earlier cleaning of a sheet, version 7, 96 bytes (92 used). */
struct BVB_clean_sheet_o_v7_t {
    int version;               /* 0: 7 */
    BVB_logical_t keep_history; /* 4 */
    unsigned char pad5[3];
    double min_face_area;      /* 8 */
    BVB_logical_t report_on;   /* 16 */
    BVB_logical_t merge_faces; /* 17 */
    unsigned char pad18[6];
    double tolerance;          /* 24 */
    double edge_tolerance;     /* 32 */
    BVB_logical_t repair_edges; /* 40 */
    unsigned char pad41[7];
    double vertex_tolerance;   /* 48 */
    BVB_logical_t fix_faces;   /* 56 */
    BVB_logical_t fix_loops;   /* 57 */
    BVB_logical_t fix_shells;  /* 58 */
    unsigned char pad59[5];
    double max_gap;            /* 64 */
    BVB_logical_t split_faces; /* 72 */
    unsigned char pad73[3];
    int reserved;              /* 76 */
    int fix_gaps;              /* 80 */
    int fix_slivers;           /* 84 */
    int fix_self_intersections; /* 88 */
    unsigned char pad92[4];
};

/* Earlier simplification, version 4: 48 bytes on 32-bit targets, 56 on 64-bit. */
struct BVB_simplify_o_v4_t {
    int version;               /* 0: 4 */
    BVB_logical_t planes;      /* 4 */
    BVB_logical_t cylinders;   /* 5 */
    BVB_logical_t cones;       /* 6 */
    BVB_logical_t spheres;     /* 7 */
    BVB_logical_t tori;        /* 8 */
    unsigned char pad9[3];
#if UINTPTR_MAX == 0xffffffffu
    const BVB_simplify_curves_o_t* curves; /* 12 */
#else
    unsigned char pad12[4];
    const BVB_simplify_curves_o_t* curves; /* 16 on 64-bit */
#endif
    double tolerance;          /* 16 (24 on 64-bit) */
    BVB_logical_t keep_edges;  /* 24 (32) */
    unsigned char pad25[7];
    double edge_tolerance;     /* 32 (40) */
    int surfaces;              /* 40 (48) */
    unsigned char pad44[4];
};

/* Earlier edge repair, version 1, 24 bytes. */
struct BVB_heal_edges_o_v1_t {
    int version;               /* 0: 1 */
    unsigned char pad4[4];
    double tolerance;          /* 8 */
    BVB_logical_t track;       /* 16 */
    unsigned char pad17[7];
};

#if UINTPTR_MAX == 0xffffffffu
#  define BVB_SIMPLIFY_V4_SIZE 48
#else
#  define BVB_SIMPLIFY_V4_SIZE 56
#endif

static_assert(sizeof(BVB_clean_o_t) == 96, "clean record is 96 bytes");
static_assert(offsetof(BVB_clean_o_t, report) == 52 && offsetof(BVB_clean_o_t, max_gap) == 64 &&
                  offsetof(BVB_clean_o_t, finish) == 92, "clean record offsets");
static_assert(sizeof(BVB_clean_sheet_o_t) == 112, "sheet clean record is 112 bytes");
static_assert(offsetof(BVB_clean_sheet_o_t, report) == 28 && offsetof(BVB_clean_sheet_o_t, max_gap) == 80 &&
                  offsetof(BVB_clean_sheet_o_t, finish) == 108, "sheet clean record offsets");
static_assert(sizeof(BVB_simplify_o_t) == 64, "simplify record is 64 bytes");
static_assert(offsetof(BVB_simplify_o_t, curves) == 16 && offsetof(BVB_simplify_o_t, tolerance) == 24 &&
                  offsetof(BVB_simplify_o_t, angle) == 56, "simplify record offsets");
static_assert(sizeof(BVB_simplify_curves_o_t) == 8, "simplify sub-record is 8 bytes");
static_assert(sizeof(BVB_heal_edges_o_t) == 24 && offsetof(BVB_heal_edges_o_t, track) == 16, "edge record");
static_assert(sizeof(BVB_clean_o_v8_t) == 80 && offsetof(BVB_clean_o_v8_t, fix_self_intersections) == 72,
              "v8 clean record");
static_assert(sizeof(BVB_clean_sheet_o_v7_t) == 96 && offsetof(BVB_clean_sheet_o_v7_t, fix_self_intersections) == 88,
              "v7 sheet clean record");
static_assert(sizeof(BVB_simplify_o_v4_t) == BVB_SIMPLIFY_V4_SIZE, "v4 simplify record");
#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(BVB_simplify_o_v4_t, curves) == 12 && offsetof(BVB_simplify_o_v4_t, surfaces) == 40,
              "v4 simplify record offsets on 32-bit targets");
#endif
static_assert(sizeof(BVB_heal_edges_o_v1_t) == 24 && offsetof(BVB_heal_edges_o_v1_t, track) == 16, "v1 edge record");

/* Result of BVB_BODY_clean; callers need not read it. */
struct BVB_clean_result_t {
    int status;
    int n_fixes;
};

/* Result of BVB_BODY_heal_edges: edges is NULL or a host block (SM_free). */
struct BVB_heal_edges_result_t {
    int n_edges;
    int* edges;
};

struct BM_TOPOL_track_r_t;

/* The operations, as looked up by name. */
typedef int (*BVB_BODY_clean_f_t)(int body, const void* options, int* new_body, BVB_clean_result_t* result);
typedef int (*BVB_BODY_clean_sheet_f_t)(int body, const void* options, int* new_body);
typedef int (*BVB_BODY_simplify_geom_f_t)(int body, const void* options, int* n_simplified, int** simplified);
typedef int (*BVB_BODY_heal_edges_f_t)(int body, const void* options, BVB_heal_edges_result_t* result,
                                       BM_TOPOL_track_r_t* tracking);

#define BVMENDRIX_LIBRARY_NAME "bvmendrix"

#endif
