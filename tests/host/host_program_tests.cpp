/* The command-line host run as a person runs it: a subprocess on the examples, checked by
 * its output, the files it writes and its exit status. */
#include <gmock/gmock.h>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>
#include "platform_fixture.h"

#if defined(_WIN32)
// The Windows C runtime spells these two functions with a leading underscore. Mapping the POSIX
// names onto them lets run_host use one spelling on every target.
#  define popen _popen
#  define pclose _pclose
#else
#  include <sys/wait.h>
#endif

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What one run of the host left behind. The status is the exit code, or -1 when the pipe could not
// be opened or, on POSIX, when the process did not exit normally. A crash there therefore cannot
// match one of the expected codes 0 to 3.
struct HostRun {
    int status;
    std::string output; /* standard output */
    std::string errors; /* standard error */
};

// VELMOR_HOST_PROGRAM has to be defined by the build. On Windows a drive letter is put in front of
// it, so its value must be an absolute path without a drive of its own.
std::string host_program()
{
#if defined(_WIN32)
    return std::string("Z:") + VELMOR_HOST_PROGRAM;
#else
    return VELMOR_HOST_PROGRAM;
#endif
}

// Keeps a path with spaces as one argument of the shell. Nothing inside the text is escaped, so it
// must not hold a double quote itself.
std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// Runs the host through the shell and waits for it to end. The pipe carries standard output alone,
// while standard error goes to a file, so the test can tell the two apart and need not drain two
// pipes at once. The arguments are pasted in as they are: callers quote their own paths.
HostRun run_host(const std::string& arguments, const std::string& scratch)
{
    // The file lies in the scratch folder and not in its "out" folder, so it does not disturb the
    // count that files_in_out gives.
    std::string errors_file = (std::filesystem::path(scratch) / "stderr.txt").string();
    std::string command = in_quotes(host_program()) + " " + arguments + " 2> " + in_quotes(errors_file);
#if defined(_WIN32)
    command = "\"" + command + "\""; // cmd.exe takes the whole line in one more pair of quotes
#endif
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    // Reads until end of file before closing, because a host with more output than the pipe holds
    // would otherwise block. The test for null comes first, so a pipe that failed to open leaves
    // the output empty.
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    // Closing waits for the process to end, so it has to come before the error file is read: until
    // then the host may still be writing to it.
    int status = pipe != nullptr ? pclose(pipe) : -1;
#if defined(_WIN32)
    run.status = status;
#else
    // On POSIX pclose returns a wait status and not the exit code itself, so the code has to be
    // unpacked. The -1 of a failed popen does not count as a normal exit either and stays -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    run.errors = read_file(errors_file);
    std::filesystem::remove(errors_file);
    return run;
}

// Gives each test a scratch folder with an empty "out" folder inside for the targets. Example
// models are read where they lie in the source tree, and everything a test writes goes below the
// scratch folder, which TearDown removes as a whole.
class HostProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch = make_scratch_dir("host");
        out = (std::filesystem::path(scratch) / "out").string();
        std::filesystem::create_directories(out);
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    // Comes back already quoted for the command line, unlike in_out, whose plain path also serves
    // file checks and expected messages. Wrap in_out in in_quotes when it goes into a command, and
    // do not wrap this one again.
    std::string example(const char* name) { return in_quotes(source_file(std::string("examples/") + name)); }
    std::string in_out(const char* name) { return (std::filesystem::path(out) / name).string(); }
    size_t files_in_out()
    {
        // The empty braces become a default-made iterator, which is the end of the listing. The
        // count covers one level and includes folders.
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(out), {}));
    }

    std::string scratch;
    std::string out;
};

// Imports in one process and inspects the result in a second, so what "show" prints has to come
// from the saved files and not from the memory of the import. Ten of the twelve parts are looked
// up by name; the other two are covered by the count in the output.
TEST_F(HostProgramTest, AssemblyImportWritesEveryComponentPart)
{
    HostRun run = run_host("import " + example("gearbox.asm") + " " + in_quotes(in_out("gearbox.prt")), scratch);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_THAT(run.output, HasSubstr("parts saved: 12"));
    EXPECT_THAT(run.output, HasSubstr("Saving "));
    EXPECT_THAT(run.output, HasSubstr("undo history: VELMOR_import"));
    EXPECT_THAT(run.output, HasSubstr("conversion summary: read 7, converted 7, checked 7, status 0"));
    for (const char* part : {"gearbox.prt", "housing_proe.prt", "cover_proe.prt", "bolt_proe.prt", "shaft_proe.prt",
                             "gear_proe.prt", "key_proe.prt", "bearing_proe.prt", "bearing_pair_proe.prt",
                             "shaft_assembly_proe.prt"})
        EXPECT_TRUE(file_exists(in_out(part))) << part;

    // The rows expected below turn (x, y, z) into (x, -y, -z), a half turn about the x axis, so a
    // lost or transposed sign in the saved placement shows up here.
    HostRun shown = run_host("show " + in_quotes(in_out("gearbox.prt")), scratch);
    ASSERT_EQ(shown.status, 0) << shown.errors;
    EXPECT_THAT(shown.output, HasSubstr("instance of"));
    EXPECT_THAT(shown.output, HasSubstr("at (190, 110, 85)"));
    EXPECT_THAT(shown.output, HasSubstr("rotated, rows (1, 0, 0) (0, -1, 0) (0, 0, -1)"));
    EXPECT_THAT(shown.output, HasSubstr("body \"GEAR_Z20\""));
}

// Names, body type and layer are looked up through a second process, with a scale and an origin
// given to the import, so they have to hold with those options set too.
TEST_F(HostProgramTest, PartImportKeepsNamesColoursAndLayers)
{
    HostRun run = run_host("import " + example("bracket.prt") + " " + in_quotes(in_out("bracket.prt")) +
                           " --layers original --scale 2 --origin 10,0,0",
                       scratch);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    HostRun shown = run_host("show " + in_quotes(in_out("bracket.prt")), scratch);
    EXPECT_THAT(shown.output, HasSubstr("body \"BRACKET\" type 5601"));
    EXPECT_THAT(shown.output, HasSubstr("layer 12"));
    EXPECT_THAT(shown.output, HasSubstr("face 2 \"MOUNTING_FACE\""));
    EXPECT_THAT(shown.output, HasSubstr("edge 15 \"BEND_EDGE\""));
}

// A failed import reports on standard output, and the test asks for all its traces together: exit
// status 1, the reason, the rollback message, an empty undo history and no target file.
TEST_F(HostProgramTest, RefusedModelFailsAndRollsBack)
{
    HostRun run = run_host("import " + example("refused.prt") + " " + in_quotes(in_out("refused.prt")), scratch);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.output, HasSubstr("vertex 8 does not exist"));
    EXPECT_THAT(run.output, HasSubstr("import failed: error 3750007: Error #16777218 return from VELMOR import routine."));
    EXPECT_THAT(run.output, HasSubstr("rolled back to where it was before the import"));
    EXPECT_THAT(run.output, HasSubstr("undo history: (empty)"));
    EXPECT_FALSE(file_exists(in_out("refused.prt")));
}

// The fault reads CALL:N:CODE, so es7008:1:77 makes es7008 fail with code 77, and that code has to
// come back in the message. For this single part the failure ends the import with status 1; the
// same fault on the gearbox assembly gives 3 in ExitStatusSaysWhatHappened.
TEST_F(HostProgramTest, InjectedFaultRollsTheImportBack)
{
    HostRun run = run_host("import " + example("bracket.prt") + " " + in_quotes(in_out("bracket.prt")) + " --fault es7008:1:77",
                       scratch);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.output, HasSubstr("import failed: error 3750007: Error #77 returned from es7008"));
    EXPECT_THAT(run.output, HasSubstr("rolled back"));
    EXPECT_FALSE(file_exists(in_out("bracket.prt")));
}

// All cases share one "out" folder, which is counted after every run. A case that wrote something
// would therefore also fail the ones after it.
TEST_F(HostProgramTest, BadCommandLinesAreRefusedWithOneLine)
{
    struct Case {
        std::string arguments;
        const char* problem;
    };
    const std::string model = example("bracket.prt");
    const std::string target = in_quotes(in_out("bad.prt"));
    // The two scale values pin the bound as exclusive: 0 is refused as well as -2. The --csys case
    // gives six of its nine numbers, and the --fault case leaves out the code.
    const Case cases[] = {
        {"import " + model + " " + target + " --colourful", "unknown option --colourful"},
        {"import " + model + " " + target + " --scale", "option --scale needs a value"},
        {"import " + model + " " + target + " --scale 0", "--scale takes a number above 0"},
        {"import " + model + " " + target + " --scale -2", "--scale takes a number above 0"},
        {"import " + model + " " + target + " --csys 1,0,0,0,1,0", "--csys takes nine numbers"},
        {"import " + model, "import needs MODEL and TARGET"},
        {"import-dir " + model, "import-dir needs DIR and OUTDIR"},
        {"import " + model + " " + target + " --fault es7008:1", "--fault takes CALL:N:CODE"},
        {"convert " + model, "unknown command 'convert'"},
        {"export " + model, "export needs PART and OUT"},
        {"export " + model + " " + in_quotes(in_out("bad.obj")), "the export writes .glb or .gltf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        HostRun run = run_host(c.arguments, scratch);
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.errors, HasSubstr(c.problem));
        // Counting line ends holds the host to a single line of complaint, so usage text printed
        // after the problem would fail here.
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(files_in_out(), 0u) << "nothing is written";
    }
}

/* The exit status says what happened, and the console names it: 0 everything arrived,
 * 1 the import failed, 2 a bad command line, 3 imported with something lost. */
TEST_F(HostProgramTest, ExitStatusSaysWhatHappened)
{
    // The expected texts are searched in both streams joined together, so a case does not have to
    // say which stream carries its message.
    struct Case {
        std::string arguments;
        int status;
        std::vector<std::string> said; /* on standard output or standard error */
    };
    const std::string gearbox = example("gearbox.asm") + " " + in_quotes(in_out("gearbox.prt"));
    const std::string bracket = example("bracket.prt") + " ";
    // A folder that already bears the target's name makes the save fail, which the "folder.prt"
    // case below relies on. It has to exist before the cases run.
    std::filesystem::create_directories(in_out("folder.prt"));
    // Several cases reuse one target, and files of earlier runs stay in "out", so each is judged
    // by status and messages and not by which files exist. A report that cannot be written still
    // gives 0, since the model itself arrived. The gearbox normally saves 12 parts, so one failed
    // PART_save leaves 11 and status 3.
    const Case cases[] = {
        {"import " + bracket + in_quotes(in_out("b.prt")), 0, {"imported: 1 top-level entity read"}},
        {"import " + bracket + in_quotes(in_out("b.prt")) + " --report " + in_quotes(in_out("no/such/folder/r.html")), 0,
         {"velmor-host: warning: the report", "was not written"}},
        {"import " + example("refused.prt") + " " + in_quotes(in_out("r.prt")), 1, {"import failed: error 3750007"}},
        {"import " + in_quotes(in_out("missing.prt")) + " " + in_quotes(in_out("m.prt")), 1,
         {"velmor-host: model file '" + in_out("missing.prt") + "' does not exist"}},
        {"import " + in_quotes(out) + " " + in_quotes(in_out("d.prt")), 1,
         {"velmor-host: model file '" + out + "' is not a regular file"}},
        {"import " + bracket + in_quotes(in_out("b.prt")) + " --fault BVPROE_API::ReadPROE:1:5", 1,
         {"import failed: error 3750007: Error #5 return from VELMOR import routine."}},
        {"import " + bracket + in_quotes(in_out("b.prt")) + " --colourful", 2, {"unknown option --colourful"}},
        /* an assembly losing components: a component file never written, the top part naming it */
        {"import " + gearbox + " --fault es7008:1:77", 3,
         {"not everything arrived", "the library caught error 3750007 and went on",
          "instance cover.prt.2 of model part cover (assemblies.gearbox.instances[1]): not made",
          "body HOUSING (parts.housing.bodies[0]): not transferred",
          "component part " + in_out("housing_proe.prt") + " was not saved"}},
        {"import " + gearbox + " --fault PART_save:1:77", 3,
         {"parts saved: 11", "component part " + in_out("housing_proe.prt") + " was not saved: injected fault"}},
        {"import " + gearbox + " --fault JA_PART_new_display:1:77", 3,
         {"parts saved: 0", "the top part " + in_out("gearbox.prt") + " was not saved"}},
        /* a call whose name holds colons, failed: the body keeps no name */
        {"import " + bracket + in_quotes(in_out("n.prt")) + " --fault Quennic::OM::UserObjectName::Set:1:7", 3,
         {"the name of body BRACKET (parts.bracket.bodies[0]) was not set"}},
        /* targets the host cannot save */
        {"import " + bracket + in_quotes(in_out("folder.prt")), 3,
         {"the top part " + in_out("folder.prt") + " was not saved"}},
        {"import " + bracket + in_quotes(in_out("CON.prt")), 3,
         {"the top part " + in_out("CON.prt") + " was not saved: the host refuses that name for a part"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        HostRun run = run_host(c.arguments + " --quiet", scratch);
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        for (const std::string& text : c.said)
            EXPECT_THAT(run.output + run.errors, HasSubstr(text));
        // The sentence belongs to status 3, so a run that ended with 0, 1 or 2 must not print it.
        if (c.status != 3) {
            EXPECT_THAT(run.output, Not(HasSubstr("not everything arrived")));
        }
    }
}

/* The library writes its progress line without ending it; every line still ends. */
TEST_F(HostProgramTest, EveryConsoleLineEnds)
{
    for (const char* mode : {"", " --quiet"}) {
        SCOPED_TRACE(mode);
        HostRun run = run_host("import " + example("gearbox.asm") + " " + in_quotes(in_out("g.prt")) + mode, scratch);
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        // The carriage return starts the progress line and the newline has to follow the text
        // directly. The next check wants a newline before "imported:", so the summary cannot be
        // stuck to the end of another line.
        EXPECT_THAT(run.output, HasSubstr("\rTranslation Progress : 100 %\n"));
        EXPECT_THAT(run.output, HasSubstr("\nimported: 1 top-level entity read\n"));
        for (size_t at = run.output.find('\r'); at != std::string::npos; at = run.output.find('\r', at + 1))
            EXPECT_EQ(run.output[at - 1], '\n') << "a line begins with the progress line, not in the middle";
        EXPECT_EQ(run.output.back(), '\n');
    }
}

/* The trace of one import: a tree rooted at VELMOR_import, each routine entered and left
 * at the same depth, two columns a level, the same in a file and on the report page. */
TEST_F(HostProgramTest, TraceIsATreeRootedAtTheImport)
{
    // Without a trace file the trace goes to standard error. The whole of that stream is parsed
    // below, so with --quiet the host must write nothing else there.
    HostRun run = run_host("import " + example("bracket.prt") + " " + in_quotes(in_out("b.prt")) +
                               " --quiet --trace --report " + in_quotes(in_out("b.html")),
                           scratch);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    std::vector<std::string> lines;
    size_t start = 0;
    // Collects the lines that end in a newline; an unfinished tail would be left out.
    for (size_t end; (end = run.errors.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(run.errors.substr(start, end - start));
        if (!lines.back().empty() && lines.back().back() == '\r') /* standard error in text mode on Windows */
            lines.back().pop_back();
    }
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Entering VELMOR_import: ");
    // The 23 characters are "Leaving" with its two spaces (9), the name (13) and the colon (1).
    // What follows the colon is left open.
    EXPECT_EQ(lines.back().compare(0, 23, "Leaving  VELMOR_import:"), 0) << lines.back();
    // The routines entered and not yet left, innermost last. Its size gives the depth that the
    // next line must have.
    std::vector<std::string> open;
    size_t entered = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        size_t depth = line.find_first_not_of(' ');
        std::string text = line.substr(depth);
        // "Entering " and "Leaving  " are both nine characters long, so one offset serves both.
        // For VELMOR_import the colon is at 22, which gives 22 - 9 = 13 characters. A name with
        // colons of its own is cut at the first one on both lines alike, so the pair still
        // matches.
        std::string routine = text.substr(9, text.find(':') - 9);
        if (text.compare(0, 9, "Entering ") == 0) {
            // Depth is compared before the push here and after the pop below, so both lines of a
            // routine are measured against the routines around it: 0 spaces for the root, 2 for a
            // routine called by it.
            EXPECT_EQ(depth, 2 * open.size());
            open.push_back(routine);
            ++entered;
        } else {
            ASSERT_EQ(text.compare(0, 9, "Leaving  "), 0);
            // Has to stop the test, because back() on an empty vector is undefined.
            ASSERT_FALSE(open.empty());
            EXPECT_EQ(open.back(), routine);
            open.pop_back();
            EXPECT_EQ(depth, 2 * open.size());
            if (open.empty()) {
                // An empty stack means the root has been left, which may happen on the last line
                // alone. The loop variable is a reference into the vector, so comparing addresses
                // tells the last line from an equal one earlier.
                EXPECT_EQ(&line, &lines.back()) << "one tree";
            }
        }
    }
    EXPECT_TRUE(open.empty());
    std::string page = read_file(in_out("b.html"));
    size_t details = 0;
    for (size_t at = page.find("<details"); at != std::string::npos; at = page.find("<details", at + 1))
        ++details;
    // The report page must hold one collapsible element for each routine entered, no matter how
    // deep it was nested.
    EXPECT_EQ(details, entered);
    EXPECT_THAT(page, HasSubstr("<details open><summary>VELMOR_import: </summary>"));

    HostRun to_file = run_host("import " + example("bracket.prt") + " " + in_quotes(in_out("b2.prt")) +
                                   " --quiet --trace-file " + in_quotes(in_out("trace.txt")),
                               scratch);
    ASSERT_EQ(to_file.status, 0) << to_file.errors;
    EXPECT_EQ(to_file.errors, "");
    // The two runs save to different targets, so equality also requires that the trace does not
    // mention the target's name.
    EXPECT_EQ(read_file(in_out("trace.txt")), run.errors);
}

/* An assembly of two instances of a part without an instance name: the library names
 * the component after its count of such instances, which goes on across imports. */
std::string unnamed_assembly(const std::string& name)
{
    // The raw strings break inside the JSON value: the first ends with its opening quote and the
    // second begins with its closing one. The name goes in unescaped, so it must not hold quotes
    // or backslashes.
    return R"({"format": "velmor-model", "version": 1, "units": "mm",
 "parts": {"plate": {"bodies": [{"box": {"min": [0, 0, 0], "max": [100, 100, 5]}, "name": ")" + name + R"("}]}},
 "assemblies": {"top": {"instances": [{"ref": "plate"}, {"ref": "plate", "transform": {"translate": [0, 0, 10]}}]}},
 "top": ["top"]})";
}

/* A table row of import-dir: the file's name, then its columns. */
std::string table_row(const std::string& output, const std::string& file)
{
    // The newline in front and the space behind make the match a whole name at the start of a
    // line, so messages that mention the file elsewhere are passed over. The row comes back
    // without its line ends, or empty when there is none.
    size_t at = output.find("\n" + file + " ");
    return at == std::string::npos ? "" : output.substr(at + 1, output.find('\n', at + 1) - at - 1);
}

// Splitting at white space makes the comparison independent of how the table pads its columns.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The folder holds six model files, one of them refused, and two entries to skip, a text file and
// a subfolder. One failure must not stop the batch: stand.asm comes after refused.prt in the
// listing and is still imported.
TEST_F(HostProgramTest, ImportDirImportsEveryModelFileInOneSession)
{
    std::string folder = (std::filesystem::path(scratch) / "models").string();
    std::filesystem::create_directories(std::filesystem::path(folder) / "sub");
    for (const char* name : {"bracket.prt", "gearbox.asm", "box.stp", "refused.prt"})
        std::filesystem::copy_file(source_file(std::string("examples/") + name), std::filesystem::path(folder) / name);
    write_file(folder + "/frame.asm", unnamed_assembly("FRAME"));
    write_file(folder + "/stand.asm", unnamed_assembly("STAND"));
    write_file(folder + "/notes.txt", "not a model\n");
    std::string report = in_out("batch.html");

    HostRun run = run_host("import-dir " + in_quotes(folder) + " " + in_quotes(out) + " --report " + in_quotes(report),
                           scratch);
    EXPECT_EQ(run.status, 1) << "the worst of the files: the refused one" << run.output << run.errors;
    EXPECT_THAT(run.output, HasSubstr("skipped notes.txt: not a ProE part, assembly or STEP file\n"));
    EXPECT_THAT(run.output, HasSubstr("skipped sub: not a regular file\n"));
    EXPECT_THAT(run.output, HasSubstr("6 model files of " + folder + ", 2 entries skipped:\n"));
    EXPECT_THAT(run.output, HasSubstr("import failed: error 3750007: Error #16777218"));
    EXPECT_THAT(run.output, HasSubstr("progress: 100%\n"));
    EXPECT_THAT(run.output, Not(HasSubstr("progress: 50%\nprogress: 0%")))
        << "one bar over the batch: it never goes back";

    struct Row {
        const char* file;
        std::vector<std::string> columns; /* result, parts saved, instances, bodies */
        const char* target;
    };
    // For frame.asm and stand.asm the numbers follow from unnamed_assembly: two instances of one
    // plate with a single box give 2 instances and 1 body, saved as the top part and one
    // component. A null target marks the file that must not produce a part.
    const Row rows[] = {
        {"box.stp", {"imported", "1", "0", "1"}, "box.prt"},
        {"bracket.prt", {"imported", "1", "0", "1"}, "bracket.prt"},
        {"frame.asm", {"imported", "2", "2", "1"}, "frame.prt"},
        {"gearbox.asm", {"imported", "12", "14", "7"}, "gearbox.prt"},
        {"refused.prt", {"failed", "0", "0", "0"}, nullptr},
        {"stand.asm", {"imported", "2", "2", "1"}, "stand.prt"},
    };
    /* The table in the library's listing order (byte order). */
    size_t previous = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        std::string line = table_row(run.output, row.file);
        std::vector<std::string> words = words_of(line);
        ASSERT_EQ(words.size(), 6u) << line;
        // The first word is the file's name, so the four columns are words 1 to 4.
        EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.begin() + 5), row.columns);
        EXPECT_GT(run.output.find(line), previous);
        previous = run.output.find(line);
        if (row.target != nullptr) {
            EXPECT_TRUE(file_exists(in_out(row.target)));
        }
    }
    EXPECT_FALSE(file_exists(in_out("refused.prt")));
    /* One session: the unnamed components go on being counted from one file to the next. */
    EXPECT_TRUE(file_exists(in_out("component1_proe.prt")));
    // The instances of frame.asm count as 1 and 2, and their shared part is named after the first.
    // Those of stand.asm go on with 3 and 4, which gives component3 and no component2. A count
    // starting again for each file would give component1 twice.
    EXPECT_TRUE(file_exists(in_out("component3_proe.prt")));
    EXPECT_FALSE(file_exists(in_out("component2_proe.prt")));
    // Five entries for six files: the refused import was rolled back and leaves none.
    EXPECT_THAT(run.output, HasSubstr("undo history: VELMOR_import VELMOR_import VELMOR_import VELMOR_import "
                                      "VELMOR_import\n"));

    std::string page = read_file(report);
    size_t sections = 0;
    for (size_t at = page.find("<section class=\"file\""); at != std::string::npos;
         at = page.find("<section class=\"file\"", at + 1))
        ++sections;
    EXPECT_EQ(sections, 6u);
    // The anchors number the files from 1 in listing order, failed ones included, so gearbox.asm
    // is 4 and refused.prt is 5.
    EXPECT_THAT(page, HasSubstr("<a href=\"#file-5\">refused.prt</a></td><td>failed</td>"));
    EXPECT_THAT(page, HasSubstr("<a href=\"#file-4\">gearbox.asm</a></td><td>imported</td><td class=\"number\">12</td>"));
    EXPECT_THAT(page, HasSubstr("notes.txt: not a ProE part, assembly or STEP file"));
    EXPECT_THAT(page, HasSubstr("Import failed: error 3750007"));
}

TEST_F(HostProgramTest, ListShowsTheLibrarysByteOrder)
{
    // Names that differ in more than case: Windows file systems ignore case.
    for (const char* name : {"c.prt", "B.prt", "a10.prt", "a9.prt"})
        write_file(in_out(name), "x");
    HostRun run = run_host("list " + in_quotes(out), scratch);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Capitals sort before small letters in byte order, so B.prt leads. a10 comes before a9
    // because the character 1 is below 9; the digits are not read as numbers.
    EXPECT_THAT(run.output, HasSubstr("filename_compare: B.prt \nfilename_compare: a10.prt \nfilename_compare: a9.prt \n"
                                      "filename_compare: c.prt \n"));
    EXPECT_THAT(run.output, HasSubstr("4 entries"));
}

TEST_F(HostProgramTest, HelpNamesEveryCommand)
{
    // Help that was asked for is a success: it goes to standard output with status 0, unlike the
    // refusals of bad command lines, which go to standard error with 2.
    HostRun run = run_host("--help", scratch);
    EXPECT_EQ(run.status, 0);
    for (const char* command : {"import", "import-dir", "list", "show", "export"})
        EXPECT_THAT(run.output, HasSubstr(std::string("velmor-host ") + command));
    HostRun import_help = run_host("import --help", scratch);
    EXPECT_THAT(import_help.output, HasSubstr("--fault CALL:N:CODE"));
    EXPECT_THAT(import_help.output, HasSubstr("Exit status: 0 everything the model holds arrived"));
    HostRun batch_help = run_host("import-dir --help", scratch);
    EXPECT_THAT(batch_help.output, HasSubstr("velmor-host import-dir DIR OUTDIR [options]"));
    EXPECT_THAT(batch_help.output, HasSubstr("--report FILE"));
}

} // namespace
