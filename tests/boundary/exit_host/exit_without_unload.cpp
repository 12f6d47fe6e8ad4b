/* A host that never unloads its plug-ins: loads the library by name, lists one directory
 * through it and returns from main with the library still loaded, so the library's unload
 * runs while the process ends (after, or among, the static destructors).  The process
 * must end cleanly; the boundary tests run it and read its exit status.
 * Usage: exit_without_unload DIRECTORY */
#include <cstdio>
#include <string>
#include <vector>
#include "velmor_loader.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: exit_without_unload DIRECTORY\n");
        return 2;
    }
    VelmorLibrary library;
    std::string error;
    if (!velmor_load(&library, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::vector<char> directory(argv[1], argv[1] + std::string(argv[1]).size() + 1);
    VELMOR_internal_list_s list = {};
    library.find_files_in_directory(directory.data(), &list);
    std::printf("listed %d entries; exiting with the library loaded\n", list.n_files);
    std::fflush(stdout);
    return 0;
}
