/* Parsing the host program's command line, and its help texts. */
#include "host_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

bool parse_number(const std::string& text, double* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

bool parse_integer(const std::string& text, long* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0')
        return false;
    *value = parsed;
    return true;
}

/* "a,b,c" into exactly count numbers. */
bool parse_numbers(const std::string& text, int count, double* values)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ','))
        parts.push_back(part);
    if (!text.empty() && text.back() == ',')
        parts.push_back("");
    if (static_cast<int>(parts.size()) != count)
        return false;
    for (int i = 0; i < count; ++i)
        if (!parse_number(parts[i], &values[i]))
            return false;
    return true;
}

bool parse_fault(const std::string& text, HostFault* fault)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ':'))
        parts.push_back(part);
    if (parts.size() < 3 || parts.size() > 4 || parts[0].empty())
        return false;
    long nth = 0, code = 0;
    if (!parse_integer(parts[1], &nth) || nth < 1 || !parse_integer(parts[2], &code) || code == 0)
        return false;
    if (parts.size() == 4 && parts[3] != "persist")
        return false;
    fault->call = parts[0];
    fault->nth = nth;
    fault->code = static_cast<int>(code);
    fault->persistent = parts.size() == 4;
    return true;
}

} // namespace

bool parse_host_options(int argc, char** argv, HostOptions* options, std::string* error)
{
    if (argc < 2) {
        options->command = "help";
        return true;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        options->command = "help";
        if (argc > 2)
            options->help_topic = argv[2];
        return true;
    }
    if (command != "import" && command != "list" && command != "show") {
        *error = "unknown command '" + command + "' (expected import, list or show)";
        return false;
    }
    options->command = command;

    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = "option " + arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            options->command = "help";
            options->help_topic = command;
            return true;
        }
        if (arg.size() > 1 && arg[0] == '-' && command != "import") {
            *error = "unknown option " + arg + " for " + command;
            return false;
        }
        if (arg == "--inch") {
            options->inch_units = true;
        } else if (arg == "--nonmanifold") {
            options->nonmanifold = true;
        } else if (arg == "--heal") {
            options->heal = true;
        } else if (arg == "--simplify") {
            options->simplify = true;
        } else if (arg == "--optimize") {
            options->optimize = true;
        } else if (arg == "--layers") {
            if (!value(&text))
                return false;
            if (text == "work")
                options->layer_mode = 0;
            else if (text == "original")
                options->layer_mode = 1;
            else {
                *error = "--layers takes 'work' or 'original', not '" + text + "'";
                return false;
            }
        } else if (arg == "--csys") {
            if (!value(&text))
                return false;
            if (!parse_numbers(text, 9, options->csys)) {
                *error = "--csys takes nine numbers separated by commas, not '" + text + "'";
                return false;
            }
        } else if (arg == "--origin") {
            if (!value(&text))
                return false;
            if (!parse_numbers(text, 3, options->origin)) {
                *error = "--origin takes three numbers separated by commas, not '" + text + "'";
                return false;
            }
        } else if (arg == "--scale") {
            if (!value(&text))
                return false;
            if (!parse_number(text, &options->scale) || options->scale <= 0) {
                *error = "--scale takes a number above 0, not '" + text + "'";
                return false;
            }
        } else if (arg == "--log") {
            if (!value(&options->log_file))
                return false;
        } else if (arg == "--flag-form") {
            options->flag_form = true;
        } else if (arg == "--heal-geometry") {
            options->heal_geometry = true;
        } else if (arg == "--mendrix") {
            options->mendrix = true;
        } else if (arg == "--checking") {
            long level = 0;
            if (!value(&text))
                return false;
            if (!parse_integer(text, &level) || level < 0) {
                *error = "--checking takes a level of 0 or more, not '" + text + "'";
                return false;
            }
            options->checking_level = static_cast<int>(level);
        } else if (arg == "--trace") {
            options->debug_flags.push_back("VELMOR_debug_trace");
        } else if (arg == "--debug-memory") {
            options->debug_flags.push_back("VELMOR_debug_memory");
        } else if (arg == "--save-transmit") {
            options->debug_flags.push_back("VELMOR_debug_save_transmit_file");
        } else if (arg == "--check-bodies") {
            options->debug_flags.push_back("VELMOR_debug_check_bodies");
        } else if (arg == "--env") {
            if (!value(&text))
                return false;
            size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) {
                *error = "--env takes NAME=VALUE, not '" + text + "'";
                return false;
            }
            options->environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (arg == "--zrmanager") {
            options->zrmanager = true;
        } else if (arg == "--database-part") {
            if (!value(&text))
                return false;
            options->database_parts.push_back(text);
        } else if (arg == "--fault") {
            HostFault fault;
            if (!value(&text))
                return false;
            if (!parse_fault(text, &fault)) {
                *error = "--fault takes CALL:N:CODE or CALL:N:CODE:persist (N from 1, CODE not 0), not '" + text + "'";
                return false;
            }
            options->faults.push_back(fault);
        } else if (arg == "--report") {
            if (!value(&options->report_file))
                return false;
        } else if (arg == "--quiet") {
            options->quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            options->positional.push_back(arg);
        }
    }

    size_t wanted = command == "import" ? 2 : 1;
    if (options->positional.size() != wanted) {
        if (command == "import")
            *error = "import needs MODEL and TARGET (got " + std::to_string(options->positional.size()) + " arguments)";
        else
            *error = command + " needs one " + (command == "list" ? "DIR" : "PART") + " argument";
        return false;
    }
    if (options->faults.size() > 1) {
        *error = "only one --fault at a time";
        return false;
    }
    return true;
}

std::string host_help(const std::string& topic)
{
    if (topic == "import")
        return R"(velmor-host import MODEL TARGET [options]

Imports the ProE part or assembly MODEL into the host part TARGET (a native path; its
folder receives the component parts of an assembly).  TARGET DO_NOT_SAVE puts the result
into the host's work part and saves nothing.

Import options:
  --inch                 parts made are in inches (default millimetres)
  --nonmanifold          let the reader export non-manifold faces
  --heal --simplify --optimize
                         repair passes after the read
  --layers work|original bodies stay on the work layer (default) or go to their ProE layer
  --csys X1,X2,X3,Y1,Y2,Y3,Z1,Z2,Z3
                         destination axes, rows X, Y, Z (default: none)
  --origin X,Y,Z         destination origin in the work part's unit (default 0,0,0)
  --scale S              scale factor above 0 (default 1)
  --log FILE             the reader's log file (default: derived from TARGET)
  --flag-form            use the earlier two-flag form with its fixed repair profile;
  --heal-geometry        ... with ZRII_ProE_HEAL_GEOMETRY set
  --mendrix              ... with ZRII_ProE_BV_MENDRIX set
Host settings:
  --checking N           host checking level (debug code runs above 0)
  --trace --debug-memory --save-transmit --check-bodies
                         the library's four debug flags
  --env NAME=VALUE       host environment variable (e.g. ZRII_TMP_DIR=C:\tmp)
  --zrmanager            run under the host's database manager
  --database-part NUMBER a part that the database already holds
  --fault CALL:N:CODE[:persist]
                         make the N-th platform call CALL fail with CODE (CALL * counts
                         every call); persist: that call and every later one
  --report FILE          write an HTML report of the import
  --quiet                no progress or reader log lines

Examples:
  velmor-host import examples/gearbox.asm out/gearbox.prt
  velmor-host import examples/bracket.prt out/bracket.prt --layers original --scale 2
  velmor-host import examples/bracket.prt DO_NOT_SAVE --origin 10,0,0
  velmor-host import examples/gearbox.asm out/g.prt --fault es7008:2:77
Exit status: 0 imported, 1 the import failed (the host model was rolled back), 2 bad command line.
)";
    if (topic == "list")
        return R"(velmor-host list DIR

Lists the entries of DIR as the library reports them to a host: sorted by byte value.
Example:
  velmor-host list examples
)";
    if (topic == "show")
        return R"(velmor-host show PART

Prints a saved host part file as a tree: the part, its instances with their placements
(and the component parts they use, read from beside it), and its bodies with names,
colours and layers.
Example:
  velmor-host show out/gearbox.prt
)";
    return R"(velmor-host: imports ProE files through libvelmor into stand-in host parts.

Commands:
  velmor-host import MODEL TARGET [options]   import a ProE part or assembly
  velmor-host list DIR                        list a directory as the library does
  velmor-host show PART                       print a saved part file as a tree
  velmor-host help COMMAND                    options and examples of a command
)";
}
