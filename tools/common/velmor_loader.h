/* Loads libvelmor by name at run time, as a host does, and binds its exports by their
 * decorated names (the names encode the argument lists the host relies on). */
#ifndef TOOLS_VELMOR_LOADER_H
#define TOOLS_VELMOR_LOADER_H

#include <cstdint>
#include <string>
#include "velmor.h"

struct VelmorLibrary {
    void* handle = nullptr;
    void (*initialize)(const VELMOR_callbacks_s*) = nullptr;
    void (*shutdown)() = nullptr;
    void (*get_conversion_summary)(int*, int*, int*, int*) = nullptr;
    void (*import)(const char*, const char*, const char*, VELMOR_import_o_s, int, const double*, const double*,
                   double, int*, unsigned int**) = nullptr;
    void (*import_flags)(const char*, const char*, const char*, bool, bool, int, const double*, const double*,
                         double, int*, unsigned int**) = nullptr;
    void (*find_files_in_directory)(char*, VELMOR_internal_list_s*) = nullptr;
    int64_t (*debug_check_memory)(const char*, const SM_statistics_s*) = nullptr;
};

/* The library's file name on this platform ("velmor.dll", "libvelmor.so"). */
const char* velmor_library_name();

/* Loads the library (from beside the program, or the platform's search path) and binds
 * every export.  False with *error set when the library or an export is missing. */
bool velmor_load(VelmorLibrary* library, std::string* error);
/* Unloads it (the load entry then stops the reader). */
void velmor_unload(VelmorLibrary* library);

#endif
