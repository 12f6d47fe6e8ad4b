/* Loading libvelmor by name and binding its decorated exports. */
#include "velmor_loader.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <limits.h>
#  include <unistd.h>
#endif

namespace {

// Returns a null handle on failure, with the reason in *error. On success *error is left as it
// was.
void* open_library(const char* name, std::string* error)
{
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr)
        *error = std::string("cannot load ") + name + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
#else
    // Like Windows, look beside the program first.  dlopen's own search depends on which
    // object calls it, and under a sanitizer that is the sanitizer's library.
    char program[PATH_MAX];
    // readlink doesn't add a terminating zero, so the string is built from the returned length. A
    // failure gives -1, and the search beside the program is then skipped.
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    void* handle = nullptr;
    if (length > 0) {
        std::string path(program, static_cast<size_t>(length));
        // Keeps the directory with its slash: /opt/t/tool becomes /opt/t/ plus the library name.
        path = path.substr(0, path.rfind('/') + 1) + name;
        // RTLD_NOW resolves the library's functions at once, so a missing dependency shows here
        // and not at some later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
        // afterwards.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // The bare name makes dlopen use its own search path. If this fails too, the message tells of
    // this second attempt.
    if (handle == nullptr)
        handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        *error = std::string("cannot load ") + name + ": " + dlerror();
    return handle;
#endif
}

void* find_symbol(void* handle, const char* symbol)
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), symbol));
#else
    return dlsym(handle, symbol);
#endif
}

template <typename Function>
bool bind(void* handle, const char* symbol, Function* out, std::string* error)
{
    // The address is cast to whatever type *out has, and nothing compares the two. The argument
    // list encoded in the symbol must therefore agree with the field's declaration in
    // VelmorLibrary.
    void* address = find_symbol(handle, symbol);
    if (address == nullptr) {
        *error = std::string("export missing: ") + symbol;
        return false;
    }
    *out = reinterpret_cast<Function>(address);
    return true;
}

} // namespace

const char* velmor_library_name()
{
#if defined(_WIN32)
    return "velmor.dll";
#else
    return "libvelmor.so";
#endif
}

// Pass a record that holds no open library, as its old handle is overwritten without being closed.
bool velmor_load(VelmorLibrary* library, std::string* error)
{
    *library = VelmorLibrary{};
    library->handle = open_library(velmor_library_name(), error);
    if (library->handle == nullptr)
        return false;
    // The chain stops at the first export that isn't found, so *error names that one.
    bool bound = bind(library->handle, "_Z17VELMOR_initializePK18VELMOR_callbacks_s", &library->initialize, error) &&
                 bind(library->handle, "_Z15VELMOR_shutdownv", &library->shutdown, error) &&
                 bind(library->handle, "_Z29VELMOR_get_conversion_summaryPiS_S_S_", &library->get_conversion_summary,
                      error) &&
                 bind(library->handle, "_Z13VELMOR_importPKcS0_S0_17VELMOR_import_o_siPKdS3_dPiPPj", &library->import,
                      error) &&
                 bind(library->handle, "_Z13VELMOR_importPKcS0_S0_bbiPKdS2_dPiPPj", &library->import_flags, error) &&
                 bind(library->handle, "_Z30VELMOR_find_files_in_directoryPcP22VELMOR_internal_list_s",
                      &library->find_files_in_directory, error) &&
                 bind(library->handle, "_Z26VELMOR__debug_check_memoryPKcPK15SM_statistics_s",
                      &library->debug_check_memory, error);
    // A partly bound library is closed and its record cleared, so the caller sees either every
    // pointer set or none. The error text is kept.
    if (!bound) {
        velmor_unload(library);
        return false;
    }
    return true;
}

void velmor_unload(VelmorLibrary* library)
{
    // Since unloading clears the record, a second call finds a null handle and does nothing.
    if (library->handle == nullptr)
        return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(library->handle));
#else
    dlclose(library->handle);
#endif
    *library = VelmorLibrary{};
}
