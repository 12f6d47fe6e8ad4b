/* Command line of the host program: what to do and every option of the import. */
#ifndef VELMOR_HOST_OPTIONS_H
#define VELMOR_HOST_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

struct HostFault {
    std::string call;
    long nth = 1;
    int code = 0;
    bool persistent = false;
};

struct HostOptions {
    std::string command; /* "import", "import-dir", "list", "show", "help" */
    std::string help_topic;
    std::vector<std::string> positional;

    bool inch_units = false;
    bool nonmanifold = false;
    bool heal = false;
    bool simplify = false;
    bool optimize = false;
    int layer_mode = 0;
    double csys[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double origin[3] = {0, 0, 0};
    double scale = 1.0;
    std::string log_file;
    bool flag_form = false;
    bool heal_geometry = false; /* flag form: ZRII_ProE_HEAL_GEOMETRY */
    bool mendrix = false;       /* flag form: ZRII_ProE_BV_MENDRIX */
    int checking_level = 0;
    bool checking_given = false;
    bool trace = false;        /* the library's trace shown (VELMOR_debug_trace) */
    std::string trace_file;    /* where; standard error when empty */
    std::vector<std::string> debug_flags;
    std::vector<std::pair<std::string, std::string>> environment;
    bool zrmanager = false;
    std::vector<std::string> database_parts;
    std::vector<HostFault> faults;
    std::string report_file;
    bool quiet = false;
};

/* Parses argv through the option table; false with a one-line *error naming the problem. */
bool parse_host_options(int argc, char** argv, HostOptions* options, std::string* error);
/* The help text of a command ("" for the overview), written from the same table. */
std::string host_help(const std::string& topic);

#endif
