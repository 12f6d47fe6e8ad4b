/* Fixture for library unit tests: a fresh platform and a library with no session and the
 * reader stopped, as right after a load without the load entry. */
#ifndef TESTS_LIBRARY_FIXTURE_H
#define TESTS_LIBRARY_FIXTURE_H

#include <string>
#include "platform_fixture.h"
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

class LibraryTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        reset_library();
    }
};

#endif
