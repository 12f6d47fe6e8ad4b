/* "velmor-host list": the directory listing as a host gets it. */
#include <cstdio>
#include <string>
#include "host_commands.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor_loader.h"

// Loads the library, has it fill a list with a directory's file names, prints their number and
// frees the list before unloading; returns 1 when the load or the listing fails, otherwise 0.
int run_list(const HostOptions& options)
{
    VelmorLibrary library;
    std::string error;
    if (!velmor_load(&library, &error)) {
        std::fprintf(stderr, "velmor-host: %s\n", error.c_str());
        return 1;
    }
    std::string directory = sim::host_path(options.positional[0]);
    VELMOR_internal_list_s list = {0, nullptr};
    int status = 0;
    try {
        library.find_files_in_directory(&directory[0], &list);
        std::fflush(stdout);
        std::printf("%d entr%s\n", list.n_files, list.n_files == 1 ? "y" : "ies");
    } catch (const Quennic::Error::Exception& failure) {
        std::fprintf(stderr, "velmor-host: listing failed: error %d: %s\n", failure.askCode(), failure.askMessage());
        status = 1;
    }
    // This also runs after a caught exception, so entries counted before the failure are released;
    // the strings go before the array holding them.
    for (int i = 0; i < list.n_files; ++i)
        SM_free(list.files[i]);
    SM_free(list.files);
    velmor_unload(&library);
    return status;
}
