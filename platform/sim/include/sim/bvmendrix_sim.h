/* Control of the stand-in repair library: what it received and how it answers.
 * The library itself is loaded by name; tests load it the same way, or link this. */
#ifndef SIM_BVMENDRIX_SIM_H
#define SIM_BVMENDRIX_SIM_H

#include <string>
#include <vector>

#if defined(_WIN32)
#  if defined(BVMENDRIX_BUILD)
#    define BVMENDRIX_SIM_API __declspec(dllexport)
#  else
#    define BVMENDRIX_SIM_API __declspec(dllimport)
#  endif
#else
#  define BVMENDRIX_SIM_API __attribute__((visibility("default")))
#endif

/* One call received: the operation, the body, and the option record's bytes. */
struct BVB_sim_call_t {
    std::string operation;
    int body;
    std::vector<unsigned char> record;
    std::vector<unsigned char> sub_record; /* the curves sub-record of simplification, if any */
};

/* C linkage so a test can find these by name in the loaded library too. */
extern "C" {
BVMENDRIX_SIM_API void BVB_sim_reset();
BVMENDRIX_SIM_API int BVB_sim_n_calls();
BVMENDRIX_SIM_API const BVB_sim_call_t* BVB_sim_call(int index);
/* The next call of operation on body fails with code (0: every body). */
BVMENDRIX_SIM_API void BVB_sim_fail(const char* operation, int body, int code);
/* BVB_BODY_clean / clean_sheet of body hands back a copy of it as a replacement. */
BVMENDRIX_SIM_API void BVB_sim_replace(int body);
}

#endif
