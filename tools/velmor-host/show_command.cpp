/* "velmor-host show": prints a saved part file as a tree. */
#include <cstdio>
#include "host_commands.h"

int run_show(const HostOptions& options)
{
    std::fprintf(stderr, "velmor-host: show is not available yet\n");
    return 1;
}
