/* The load entry: the operating system calls DllMain when the library is loaded into and
 * unloaded from the host's process.  On ELF systems a constructor and a destructor call
 * the same DllMain with reasons 1 and 0, so load and unload behave as on Windows. */
#include <cstdio>
#include "velmor_errors.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

#ifndef FALSE
#  define FALSE 0
#endif

namespace {

/* No caller can receive an error raised under the loader: say so on the console and in
 * the host log, and let the load go on. */
void report_load_failure(const char* what, const std::exception& error)
{
    Quennic::Error::Exception& host_error = velmor__host_exception(error, VELMOR_BV_SOURCE, __LINE__);
    std::fprintf(stderr, "velmor: %s failed: error %d: %s\n", what, host_error.askCode(), host_error.what());
    ERROR_lprintf("velmor: %s failed: error %d: %s\n", what, host_error.askCode(), host_error.what());
    velmor__dismiss(host_error);
}

int load_entry(unsigned long reason)
{
    return velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "DllMain", false), [&](velmor__frame_s&) {
        switch (reason) {
        case 1:
            try {
                VELMOR_bv_initialize(NULL);
            } catch (const std::exception& error) {
                report_load_failure("starting the ProE reader", error);
            }
            break;
        case 0:
            try {
                VELMOR_bv_shutdown();
            } catch (const std::exception& error) {
                report_load_failure("stopping the ProE reader", error);
            }
            break;
        case 2:
        case 3:
            break;
        default:
            VELMOR_ASSERT(VELMOR_BV_SOURCE, FALSE);
            break;
        }
        return 1;
    });
}

} // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return load_entry(reason); }
#else
extern "C" int DllMain(void*, unsigned long reason, void*) { return load_entry(reason); }

#  if !defined(VELMOR_STATIC)
namespace {
__attribute__((constructor)) void elf_load() { DllMain(NULL, 1, NULL); }
__attribute__((destructor)) void elf_unload() { DllMain(NULL, 0, NULL); }
} // namespace
#  endif
#endif
