/* Binding of the repair library by name.  The library is loaded, and each of its four
 * operations looked up, at the first call of that operation, never when libvelmor is
 * loaded: a machine without the repair library can still load libvelmor, start the
 * reader and read files.  A library that cannot be loaded, or lacks an operation,
 * makes that call throw velmor__binding_failure_s; it is no standard exception, so no
 * handler of the library catches it and it reaches the host. */
#include "velmor_internal.h"

#include "bvmendrix/bvmendrix.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <string>
#endif

namespace {

#if defined(_WIN32)
const char velmor_mendrix_file[] = "bvmendrix.dll";
HMODULE velmor_mendrix_library = NULL;
#else
const char velmor_mendrix_file[] = "libbvmendrix.so";
void* velmor_mendrix_library = NULL;
#endif

#if !defined(_WIN32)
/* The repair library is installed beside this one.  dlopen's own search would follow the
 * run path of whichever object calls it, which under a sanitizer is not this library. */
void* open_beside_this_library()
{
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&open_beside_this_library), &self) == 0 || self.dli_fname == NULL)
        return NULL;
    std::string path = self.dli_fname;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return NULL;
    path = path.substr(0, slash + 1) + velmor_mendrix_file;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
#endif

/* A failed load is not remembered: a later call tries again. */
void* mendrix_operation(const char* operation)
{
#if defined(_WIN32)
    if (velmor_mendrix_library == NULL)
        velmor_mendrix_library = LoadLibraryA(velmor_mendrix_file);
    if (velmor_mendrix_library == NULL)
        throw velmor__binding_failure_s{velmor_mendrix_file, NULL};
    // Through a plain function pointer type, which every function pointer converts to.
    void* address = reinterpret_cast<void*>(
        reinterpret_cast<void (*)()>(GetProcAddress(velmor_mendrix_library, operation)));
#else
    if (velmor_mendrix_library == NULL)
        velmor_mendrix_library = open_beside_this_library();
    if (velmor_mendrix_library == NULL)
        velmor_mendrix_library = dlopen(velmor_mendrix_file, RTLD_NOW | RTLD_LOCAL);
    if (velmor_mendrix_library == NULL)
        throw velmor__binding_failure_s{velmor_mendrix_file, NULL};
    void* address = dlsym(velmor_mendrix_library, operation);
#endif
    if (address == NULL)
        throw velmor__binding_failure_s{velmor_mendrix_file, operation};
    return address;
}

template <typename Operation>
/* The bound operation, binding it at its first call; throws velmor__binding_failure_s when it cannot. */
Operation bind_operation(Operation* bound, const char* operation)
{
    if (*bound == NULL)
        *bound = reinterpret_cast<Operation>(mendrix_operation(operation));
    return *bound;
}

BVB_BODY_clean_f_t velmor_clean = NULL;
BVB_BODY_clean_sheet_f_t velmor_clean_sheet = NULL;
BVB_BODY_simplify_geom_f_t velmor_simplify_geom = NULL;
BVB_BODY_heal_edges_f_t velmor_heal_edges = NULL;

} // namespace

int velmor__call_clean(int body, const void* options, int* new_body, void* result)
{
    return bind_operation(&velmor_clean, "BVB_BODY_clean")(body, options, new_body,
                                                           static_cast<BVB_clean_result_t*>(result));
}

int velmor__call_clean_sheet(int body, const void* options, int* new_body)
{
    return bind_operation(&velmor_clean_sheet, "BVB_BODY_clean_sheet")(body, options, new_body);
}

int velmor__call_simplify_geom(int body, const void* options, int* n_simplified, int** simplified)
{
    return bind_operation(&velmor_simplify_geom, "BVB_BODY_simplify_geom")(body, options, n_simplified, simplified);
}

int velmor__call_heal_edges(int body, const void* options, void* result, BM_TOPOL_track_r_t* tracking)
{
    return bind_operation(&velmor_heal_edges, "BVB_BODY_heal_edges")(
        body, options, static_cast<BVB_heal_edges_result_t*>(result), tracking);
}
