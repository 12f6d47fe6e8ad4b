/* Fixture for library unit tests: a fresh platform and a library with no session and the
 * reader stopped, as right after a load without the load entry. */
#ifndef TESTS_LIBRARY_FIXTURE_H
#define TESTS_LIBRARY_FIXTURE_H

#include <string>
#include "platform_fixture.h"
#include "sim/quennic_sim.h"
#include "velmor_internal.h"

/* The library as right after a load without the load entry, on a fresh platform. */
inline void reset_library()
{
    VELMOR_bv_shutdown();
    velmor_session = velmor__session_s{};
    velmor__clear_component_files();
    velmor_deleted_entities.clear();
    reset_platform();
}

/* A host string the library handed out, as text ("<null>" for none), released. */
inline std::string take(char* text)
{
    std::string copy = text ? text : "<null>";
    SM_free(text);
    return copy;
}

/* Import options with every repair pass on. */
inline VELMOR_import_o_s every_repair_pass()
{
    VELMOR_import_o_s options = {};
    options.heal_bodies = true;
    options.simplify_bodies = true;
    options.optimize_bodies = true;
    return options;
}

/* "" when the kernel's memory and error callbacks are the host's again, else which are not. */
inline std::string kernel_callbacks_not_restored()
{
    std::string wrong;
    BM_MEMORY_alloc_f_t alloc_fn = nullptr, host_alloc = nullptr;
    BM_MEMORY_free_f_t free_fn = nullptr, host_free = nullptr;
    BM_MEMORY_ask_callbacks(&alloc_fn, &free_fn);
    qsim::host_kernel_allocator(&host_alloc, &host_free);
    if (alloc_fn != host_alloc || free_fn != host_free)
        wrong += " kernel memory callbacks not restored;";
    BM_ERROR_handler_f_t handler = nullptr;
    BM_ERROR_ask_callbacks(&handler);
    if (handler != qsim::host_kernel_error_handler())
        wrong += " kernel error callback not restored;";
    return wrong;
}

class LibraryTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        reset_library();
    }
};

#endif
