/* The host program's command line: one table of the import options, from which CLI11
 * parses the command line and writes the help. */
#include "host_options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace {

/* A value the table's setter refuses; its text is the whole message. */
struct OptionProblem : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Succeeds only when strtod uses up the whole text and gives a finite number: "2.5" passes, while
// "2.5mm", "1e999" and "inf" do not. *value is written on success only, so a refused text leaves
// the caller's number as it was.
bool parse_number(const std::string& text, double* value)
{
    // Needed apart from the test of end below: on an empty text strtod converts nothing and leaves
    // end at the closing NUL, which would otherwise pass as the number 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would be taken for a failure here.
    errno = 0;
    double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

// The whole-number counterpart of parse_number: nothing may follow the number, and *value changes
// on success only. Base 0 lets the prefix pick the base: "0x10" is 16, "010" is 8 and "10" is 10.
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
    // getline yields no empty part after a closing comma, so it is added by hand: "1,2,3," becomes
    // four parts and is refused where three are asked for, instead of passing as 1,2,3.
    if (!text.empty() && text.back() == ',')
        parts.push_back("");
    if (static_cast<int>(parts.size()) != count)
        return false;
    // Numbers are stored as they are read, so "1,x,3" fails with values[0] already changed. The
    // caller has to give up on false, as set_numbers does by throwing.
    for (int i = 0; i < count; ++i)
        if (!parse_number(parts[i], &values[i]))
            return false;
    return true;
}

/* CALL:N:CODE[:persist], taken apart from the right: N and CODE are the last numbers, so
 * CALL keeps any colons of its own (BVPROE_API::ReadPROE:1:5). */
bool parse_fault(const std::string& text, HostFault* fault)
{
    std::string rest = text;
    // Cuts the text after the last colon off rest and hands it over; false when no colon is left,
    // which leaves rest as it was. Each call therefore moves one field further left.
    auto last_field = [&rest](std::string* field) {
        size_t colon = rest.rfind(':');
        if (colon == std::string::npos)
            return false;
        *field = rest.substr(colon + 1);
        rest.erase(colon);
        return true;
    };
    std::string field, count, code;
    if (!last_field(&field))
        return false;
    // The last field is either the word persist or already the code, so a second cut is made only
    // for persist: "es7008:2:77:persist" gives persist and then 77, "es7008:2:77" gives 77 at
    // once.
    fault->persistent = field == "persist";
    if (fault->persistent && !last_field(&field))
        return false;
    code = field;
    // What remains after the count is cut off is CALL with its own colons. For
    // BVPROE_API::ReadPROE:1:5 the cuts give code 5 and count 1 and leave BVPROE_API::ReadPROE;
    // ":1:5" leaves nothing and is refused.
    if (!last_field(&count) || rest.empty())
        return false;
    long nth = 0, value = 0;
    if (!parse_integer(count, &nth) || nth < 1 || !parse_integer(code, &value) || value == 0)
        return false;
    fault->call = rest;
    fault->nth = nth;
    fault->code = static_cast<int>(value);
    return true;
}

// Turns a refusal by parse_numbers into the message the user sees: problem is the first half of
// the sentence and the offending text the second, as in "--origin takes three numbers separated by
// commas, not '1,2'". The exception leaves CLI11's parse and is caught in parse_host_options.
void set_numbers(const std::string& text, int count, double* values, const char* problem)
{
    if (!parse_numbers(text, count, values))
        throw OptionProblem(std::string(problem) + ", not '" + text + "'");
}

// Both --trace and --trace-file come through here, and the test of options.trace keeps the debug
// flag from being added twice when the two are given together. The checking level is left alone;
// parse_host_options settles it after the parse.
void ask_for_trace(HostOptions& options)
{
    if (!options.trace)
        options.debug_flags.push_back("VELMOR_debug_trace");
    options.trace = true;
}

/* One row of the option table: the option, the name of its value ("" for a switch), its
 * help line, its group in the help, and what it sets.  Every import command has them all. */
struct OptionRow {
    const char* name;
    // An empty value makes command_app register the row as a flag, whose setter gets an empty
    // text; otherwise the option takes one value each time it is given, and this is the name shown
    // for it in the help.
    const char* value;
    const char* help;
    const char* group;
    std::function<void(HostOptions&, const std::string&)> set;
};

const char* const import_group = "Import options";
const char* const host_group = "Host settings";
const char* const output_group = "Output";

const std::vector<OptionRow>& option_table()
{
    // Static, so that the rows outlive the parsers: the callbacks made in command_app keep
    // references to the set functions in here and run them later, during the parse.
    static const std::vector<OptionRow> rows = {
        {"--inch", "", "parts made are in inches (default millimetres)", import_group,
         [](HostOptions& o, const std::string&) { o.inch_units = true; }},
        {"--nonmanifold", "", "let the reader export non-manifold faces", import_group,
         [](HostOptions& o, const std::string&) { o.nonmanifold = true; }},
        {"--heal", "", "repair pass after the read: geometry healing", import_group,
         [](HostOptions& o, const std::string&) { o.heal = true; }},
        {"--simplify", "", "repair pass after the read: simplification", import_group,
         [](HostOptions& o, const std::string&) { o.simplify = true; }},
        {"--optimize", "", "repair pass after the read: optimisation", import_group,
         [](HostOptions& o, const std::string&) { o.optimize = true; }},
        {"--layers", "work|original", "bodies stay on the work layer (default) or go to their ProE layer", import_group,
         [](HostOptions& o, const std::string& text) {
             if (text != "work" && text != "original")
                 throw OptionProblem("--layers takes 'work' or 'original', not '" + text + "'");
             o.layer_mode = text == "original" ? 1 : 0;
         }},
        {"--csys", "X1,X2,X3,Y1,Y2,Y3,Z1,Z2,Z3", "destination axes, rows X, Y, Z (default: none)", import_group,
         [](HostOptions& o, const std::string& text) {
             set_numbers(text, 9, o.csys, "--csys takes nine numbers separated by commas");
         }},
        {"--origin", "X,Y,Z", "destination origin in the work part's unit (default 0,0,0)", import_group,
         [](HostOptions& o, const std::string& text) {
             set_numbers(text, 3, o.origin, "--origin takes three numbers separated by commas");
         }},
        {"--scale", "S", "scale factor above 0 (default 1)", import_group,
         [](HostOptions& o, const std::string& text) {
             if (!parse_number(text, &o.scale) || o.scale <= 0)
                 throw OptionProblem("--scale takes a number above 0, not '" + text + "'");
         }},
        {"--log", "FILE", "the reader's log file (default: derived from the target)", import_group,
         [](HostOptions& o, const std::string& text) { o.log_file = text; }},
        {"--flag-form", "", "use the earlier two-flag form with its fixed repair profile", import_group,
         [](HostOptions& o, const std::string&) { o.flag_form = true; }},
        {"--heal-geometry", "", "... with ZRII_ProE_HEAL_GEOMETRY set", import_group,
         [](HostOptions& o, const std::string&) { o.heal_geometry = true; }},
        {"--mendrix", "", "... with ZRII_ProE_BV_MENDRIX set", import_group,
         [](HostOptions& o, const std::string&) { o.mendrix = true; }},
        {"--checking", "N", "host checking level (debug code runs above 0; default 0)", host_group,
         [](HostOptions& o, const std::string& text) {
             long level = 0;
             if (!parse_integer(text, &level) || level < 0)
                 throw OptionProblem("--checking takes a level of 0 or more, not '" + text + "'");
             o.checking_level = static_cast<int>(level);
             // Remembers that a level was given, since a level of 0 cannot be told from the
             // default: --trace --checking 0 must keep 0 instead of being raised to 1.
             o.checking_given = true;
         }},
        {"--trace", "", "the library's trace on standard error, indented by nesting\n"
         "(sets --checking 1 unless given)",
         host_group, [](HostOptions& o, const std::string&) { ask_for_trace(o); }},
        {"--trace-file", "FILE", "the trace into FILE instead (implies --trace)", host_group,
         [](HostOptions& o, const std::string& text) {
             ask_for_trace(o);
             o.trace_file = text;
         }},
        {"--debug-memory", "", "debug flag VELMOR_debug_memory", host_group,
         [](HostOptions& o, const std::string&) { o.debug_flags.push_back("VELMOR_debug_memory"); }},
        {"--save-transmit", "", "debug flag VELMOR_debug_save_transmit_file", host_group,
         [](HostOptions& o, const std::string&) { o.debug_flags.push_back("VELMOR_debug_save_transmit_file"); }},
        {"--check-bodies", "", "debug flag VELMOR_debug_check_bodies", host_group,
         [](HostOptions& o, const std::string&) { o.debug_flags.push_back("VELMOR_debug_check_bodies"); }},
        {"--env", "NAME=VALUE", "host environment variable (e.g. ZRII_TMP_DIR=C:\\tmp); again for more", host_group,
         [](HostOptions& o, const std::string& text) {
             // Splits at the first equals sign, so the value may hold more of them: "A=b=c" gives
             // the name A and the value b=c. "A=" gives an empty value, while "=b" has no name and
             // is refused.
             size_t equals = text.find('=');
             if (equals == std::string::npos || equals == 0)
                 throw OptionProblem("--env takes NAME=VALUE, not '" + text + "'");
             o.environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
         }},
        {"--zrmanager", "", "run under the host's database manager", host_group,
         [](HostOptions& o, const std::string&) { o.zrmanager = true; }},
        {"--database-part", "NUMBER", "a part that the database already holds; again for more", host_group,
         [](HostOptions& o, const std::string& text) { o.database_parts.push_back(text); }},
        {"--fault", "CALL:N:CODE[:persist]",
         "the N-th platform call CALL fails with CODE; persist: every later\n"
         "call too.  CALL * counts every call; N and CODE are the last fields,\n"
         "so CALL keeps its colons (BVPROE_API::ReadPROE:1:5)",
         host_group,
         [](HostOptions& o, const std::string& text) {
             HostFault fault;
             if (!parse_fault(text, &fault))
                 throw OptionProblem("--fault takes CALL:N:CODE or CALL:N:CODE:persist (N from 1, CODE not 0), not '" +
                                     text + "'");
             // The setter runs once for each --fault given, so the second one finds the first in
             // the list and is refused, even though the field is a vector.
             if (!o.faults.empty())
                 throw OptionProblem("only one --fault at a time");
             o.faults.push_back(fault);
         }},
        {"--report", "FILE", "write an HTML report of the import", output_group,
         [](HostOptions& o, const std::string& text) { o.report_file = text; }},
        {"--quiet", "", "no progress bar or reader log lines", output_group,
         [](HostOptions& o, const std::string&) { o.quiet = true; }},
    };
    return rows;
}

// One command, used three ways: find_command matches the name, command_app and HostFormatter build
// the parser and its help from the texts, and parse_host_options checks the number of positional
// arguments against argument_count.
struct CommandText {
    const char* name;
    const char* usage;
    const char* arguments; /* what the positional arguments are, for the error message */
    size_t argument_count;
    bool takes_import_options;
    const char* description;
    const char* footer;
};

const std::vector<CommandText>& commands()
{
    static const std::vector<CommandText> table = {
        {"import", "velmor-host import MODEL TARGET [options]", "MODEL and TARGET", 2, true,
         "Imports the ProE part or assembly (or STEP file) MODEL into the host part TARGET (a native path;\n"
         "its folder receives the component parts of an assembly).  TARGET DO_NOT_SAVE puts the result\n"
         "into the host's work part and saves nothing.",
         "Examples:\n"
         "  velmor-host import examples/gearbox.asm out/gearbox.prt\n"
         "  velmor-host import examples/bracket.prt out/bracket.prt --layers original --scale 2\n"
         "  velmor-host import examples/bracket.prt DO_NOT_SAVE --origin 10,0,0\n"
         "  velmor-host import examples/gearbox.asm out/g.prt --fault es7008:2:77\n"
         "  velmor-host import examples/bracket.prt out/b.prt --fault BVPROE_API::ReadPROE:1:5\n"},
        {"import-dir", "velmor-host import-dir DIR OUTDIR [options]", "DIR and OUTDIR", 2, true,
         "Imports every ProE part (.prt), assembly (.asm) and STEP file (.stp, .step) of DIR, in the order\n"
         "of the library's own directory listing, in one library session: each under its own undo mark\n"
         "into its own target OUTDIR/NAME.prt (NAME_EXT.prt when two files share a name), going on after\n"
         "a failure.  Other entries are skipped with a line.  Prints a table of the files; --report\n"
         "writes one page with a section per file; a --fault is armed afresh for each file.  The exit\n"
         "status is the worst of the files (1 before 3 before 0).",
         "Example:\n"
         "  velmor-host import-dir examples out/examples --report out/examples.html\n"},
        {"list", "velmor-host list DIR", "one DIR", 1, false,
         "Lists the entries of DIR as the library reports them to a host: sorted by byte value.",
         "Example:\n"
         "  velmor-host list examples\n"},
        {"show", "velmor-host show PART", "one PART", 1, false,
         "Prints a saved host part file as a tree: the part, its instances with their placements\n"
         "(and the component parts they use, read from beside it), and its bodies with names,\n"
         "colours and layers.",
         "Example:\n"
         "  velmor-host show out/gearbox.prt\n"},
        {"export", "velmor-host export PART OUT", "PART and OUT", 2, false,
         "Writes the saved host part PART and the component parts its instances use as glTF 2.0:\n"
         "OUT.glb as one binary file, OUT.gltf as JSON with its buffer beside it in OUT.bin.  One\n"
         "mesh per distinct part, one node per instance with its placement, lengths in metres,\n"
         "a material per host colour.",
         "Examples:\n"
         "  velmor-host export out/gearbox.prt out/gearbox.glb\n"
         "  velmor-host export out/gearbox.prt out/gearbox.gltf\n"},
    };
    return table;
}

// Matches the whole name exactly. The pointer leads into the static table and stays valid for the
// rest of the run; null is an error to parse_host_options but leads host_help to its overview.
const CommandText* find_command(const std::string& name)
{
    for (const CommandText& command : commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

const char* const exit_status_text =
    "Exit status: 0 everything the model holds arrived; 1 the import failed (the host model was\n"
    "rolled back; a missing or unreadable model file too); 2 a bad command line; 3 imported, but\n"
    "something the model holds did not arrive or was not saved (each named on the console).  A\n"
    "report that cannot be written is a warning only.\n";

/* The usage line is the command's own ("MODEL TARGET"), not CLI11's. */
class HostFormatter : public CLI::Formatter {
public:
    explicit HostFormatter(const CommandText& command) : command_(command) { column_width(34); }
    // Left empty because make_usage prints the description itself, below the usage line; CLI11
    // would otherwise put it above that line as well.
    std::string make_description(const CLI::App*) const override { return ""; }
    std::string make_usage(const CLI::App*, std::string) const override
    {
        return std::string(command_.usage) + "\n\n" + command_.description + "\n";
    }

private:
    const CommandText& command_;
};

/* The command's parser: its positional arguments and, for the imports, the option table. */
std::unique_ptr<CLI::App> command_app(const CommandText& command, HostOptions* options)
{
    auto app = std::make_unique<CLI::App>(command.description, command.name);
    app->formatter(std::make_shared<HostFormatter>(command));
    std::string footer = std::string("\n") + command.footer;
    if (command.takes_import_options)
        footer += std::string("\n") + exit_status_text;
    app->footer(footer);
    // Collects the words that are not options, without a limit; parse_host_options checks their
    // number afterwards and words the error itself. The empty group keeps the entry out of the
    // help.
    app->add_option("arguments", options->positional)->group("");
    if (!command.takes_import_options)
        return app;
    for (const OptionRow& row : option_table()) {
        // The lambdas below capture this by reference, which holds beyond the loop because it
        // names the function in the static table and not a local copy. They also keep the options
        // pointer, so *options has to live as long as the parser is used.
        const std::function<void(HostOptions&, const std::string&)>& set = row.set;
        if (row.value[0] == '\0') {
            app->add_flag_callback(row.name, [options, &set]() { set(*options, ""); }, row.help)->group(row.group);
        } else {
            // A vector with TakeAll lets an option be repeated, while expected(1) and
            // allow_extra_args(false) hold each use to one value, so a word after it is still a
            // positional argument. With "--env A=1 --env B=2" the callback gets both texts.
            app->add_option_function<std::vector<std::string>>(
                   row.name,
                   [options, &set](const std::vector<std::string>& values) {
                       // Values are set in the order given: --env adds up, while a plain field
                       // such as o.scale keeps the last.
                       for (const std::string& value : values)
                           set(*options, value);
                   },
                   row.help)
                ->type_name(row.value)
                ->type_size(1)
                ->expected(1)
                ->allow_extra_args(false)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                ->group(row.group);
        }
    }
    return app;
}

/* The name of the option CLI11 refers to at the start of its message ("--scale: ..."). */
std::string option_in(const std::string& message)
{
    size_t colon = message.find(':');
    return colon == std::string::npos ? message : message.substr(0, colon);
}

/* The first unexpected argument of an extras error. */
std::string first_extra(const std::string& message)
{
    // Takes the first word after the colon and space: a message ending in ": --foo --bar" gives
    // --foo. With a single argument find returns npos, and substr then keeps the whole rest.
    size_t colon = message.find(": ");
    std::string rest = colon == std::string::npos ? message : message.substr(colon + 2);
    return rest.substr(0, rest.find(' '));
}

} // namespace

// Settles help and unknown commands first, then runs the command's own parser, and last checks
// what CLI11 was not told: the argument count and the checking level that --trace implies. On true
// with the command "help", help_topic names the command to explain or is empty for the overview.
// On false, options may be partly filled.
bool parse_host_options(int argc, char** argv, HostOptions* options, std::string* error)
{
    if (argc < 2) {
        options->command = "help";
        return true;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        options->command = "help";
        if (argc > 2)
            options->help_topic = argv[2];
        return true;
    }
    const CommandText* command = find_command(name);
    if (command == nullptr) {
        *error = "unknown command '" + name + "' (expected import, import-dir, list, show or export)";
        return false;
    }
    options->command = name;
    std::unique_ptr<CLI::App> app = command_app(*command, options);
    try {
        // Starting at argv[1] puts the command's name where CLI11 expects the program's name,
        // which it skips. Setters run inside this call, and an OptionProblem they throw passes
        // through to its catch below. ParseError is the base of the other CLI11 errors caught
        // here, so its handler has to stay behind theirs.
        app->parse(argc - 1, argv + 1);
    } catch (const CLI::CallForHelp&) {
        options->command = "help";
        options->help_topic = name;
        return true;
    } catch (const CLI::ExtrasError& extras) {
        *error = "unknown option " + first_extra(extras.what()) + (command->takes_import_options ? "" : " for " + name);
        return false;
    } catch (const CLI::ArgumentMismatch& mismatch) {
        *error = "option " + option_in(mismatch.what()) + " needs a value";
        return false;
    } catch (const OptionProblem& problem) {
        *error = problem.what();
        return false;
    } catch (const CLI::ParseError& other) {
        *error = other.what();
        return false;
    }
    if (options->positional.size() != command->argument_count) {
        if (command->argument_count == 2)
            *error = name + " needs " + command->arguments + " (got " + std::to_string(options->positional.size()) +
                     " arguments)";
        else
            *error = name + " needs " + command->arguments + " argument";
        return false;
    }
    // Done after the parse, so that it does not depend on whether --checking or --trace was
    // handled first.
    if (options->trace && !options->checking_given)
        options->checking_level = 1;
    return true;
}

// Builds the same parser as a real run but never parses with it; unused only gives the callbacks
// something to point to. An unknown topic gets the overview, like an empty one.
std::string host_help(const std::string& topic)
{
    const CommandText* command = find_command(topic);
    if (command != nullptr) {
        HostOptions unused;
        return command_app(*command, &unused)->help();
    }
    std::string text = "velmor-host: imports ProE files through libvelmor into stand-in host parts.\n\nCommands:\n";
    for (const CommandText& each : commands())
        text += "  " + std::string(each.usage) + "\n";
    text += "  velmor-host help COMMAND   options and examples of a command\n\n";
    return text + exit_status_text;
}
