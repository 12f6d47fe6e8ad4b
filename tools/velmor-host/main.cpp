/* velmor-host: the command-line host.  It loads libvelmor by name as a host CAD system
 * does, sets up the stand-in platform, and runs an import, the import of a folder, a
 * directory listing, shows a saved part or exports it as glTF. */
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include "host_commands.h"
#include "host_options.h"

int main(int argc, char** argv)
{
    HostOptions options;
    std::string error;
    if (!parse_host_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "velmor-host: %s (see velmor-host --help)\n", error.c_str());
        return 2;
    }
    if (options.command == "help") {
        std::fputs(host_help(options.help_topic).c_str(), stdout);
        return 0;
    }
    if (options.command == "list")
        return run_list(options);
    if (options.command == "show")
        return run_show(options);
    if (options.command == "export")
        return run_export(options);
    if (options.command == "import-dir")
        return run_import_dir(options);
    return run_import(options);
}
