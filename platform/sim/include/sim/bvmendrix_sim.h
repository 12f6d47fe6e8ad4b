/* Control of the stand-in repair library: what it received and how it answers.
 * The library itself is loaded by name; tests load it the same way, or link this. */
#ifndef SIM_BVMENDRIX_SIM_H
#define SIM_BVMENDRIX_SIM_H

#include <string>
#include <vector>
#include "bvmendrix/bvmendrix.h"

#if defined(_WIN32)
#  if defined(BVMENDRIX_BUILD)
#    define BVMENDRIX_SIM_API __declspec(dllexport)
#  else
#    define BVMENDRIX_SIM_API __declspec(dllimport)
#  endif
#else
#  define BVMENDRIX_SIM_API __attribute__((visibility("default")))
#endif

/* One call received: the operation, the body, and the option record's bytes (the
 * whole record for a version the operation accepts, only the version word for one it
 * refuses, nothing when no record was given). */
struct BVB_sim_call_t {
    std::string operation;
    int body;
    std::vector<unsigned char> record;
    std::vector<unsigned char> sub_record; /* the curves sub-record of simplification, if any */
};

/* C linkage so a test can find these by name in the loaded library too. */
extern "C" {
/* The four operations, for code that links the library instead of loading it
 * (signatures as the BVB_*_f_t types of bvmendrix.h). */
BVMENDRIX_SIM_API int BVB_BODY_clean(int body, const void* options, int* new_body, BVB_clean_result_t* result);
BVMENDRIX_SIM_API int BVB_BODY_clean_sheet(int body, const void* options, int* new_body);
BVMENDRIX_SIM_API int BVB_BODY_simplify_geom(int body, const void* options, int* n_simplified, int** simplified);
BVMENDRIX_SIM_API int BVB_BODY_heal_edges(int body, const void* options, BVB_heal_edges_result_t* result,
                                          BM_TOPOL_track_r_t* tracking);

BVMENDRIX_SIM_API void BVB_sim_reset();
BVMENDRIX_SIM_API int BVB_sim_n_calls();
BVMENDRIX_SIM_API const BVB_sim_call_t* BVB_sim_call(int index);
/* The next call of operation (its full name, "BVB_BODY_clean") on body fails with
 * code (body 0: whichever body comes next).  Several can be queued. */
BVMENDRIX_SIM_API void BVB_sim_fail(const char* operation, int body, int code);
/* From now on BVB_BODY_clean / clean_sheet of body (0: of every body) hands back a
 * cleaned copy of it as a replacement; the caller deletes the original. */
BVMENDRIX_SIM_API void BVB_sim_replace(int body);
}

#endif
