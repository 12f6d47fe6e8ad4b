/* Start-up of the stand-in host: when quennic is loaded it makes its memory manager the
 * kernel's allocator and registers its kernel error handler, as a running host has done
 * before it loads any plug-in.  The handler turns every kernel failure into a host error
 * carrying the kernel's code.  On Windows it also takes the user's character type, so
 * that the runtime reads narrow text (file names above all) in the active ANSI code
 * page, as a Windows host program does. */
#include <clocale>
#include "host_core_internal.h"
#include "sim/quennic_sim.h"

namespace {

void host_kernel_error(const char* function, int code, const char* message)
{
    ERROR_raise("quennic_startup", __LINE__, code, "Kernel function %s failed with code %d: %s",
                function ? function : "(unknown)", code, message ? message : "");
}

/* The kernel library is loaded before this one (quennic links it), so its own start-up
 * has already run. */
struct HostStartup {
    HostStartup()
    {
#if defined(_WIN32)
        std::setlocale(LC_CTYPE, "");
#endif
        qsim::register_kernel_callbacks();
    }
} host_startup;

} // namespace

namespace qsim {

BM_ERROR_handler_f_t host_kernel_error_handler() { return host_kernel_error; }

void host_kernel_allocator(BM_MEMORY_alloc_f_t* alloc_fn, BM_MEMORY_free_f_t* free_fn)
{
    if (alloc_fn)
        *alloc_fn = qcore::kernel_alloc;
    if (free_fn)
        *free_fn = qcore::kernel_free;
}

void register_kernel_callbacks()
{
    BM_MEMORY_register_callbacks(qcore::kernel_alloc, qcore::kernel_free);
    BM_ERROR_register_callbacks(host_kernel_error);
}

} // namespace qsim
