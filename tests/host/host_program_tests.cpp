/* The command-line host run as a person runs it: a subprocess on the examples, checked by
 * its output, the files it writes and its exit status. */
#include <gmock/gmock.h>
#include <cstdio>
#include <filesystem>
#include "platform_fixture.h"

#if defined(_WIN32)
#  define popen _popen
#  define pclose _pclose
#else
#  include <sys/wait.h>
#endif

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct HostRun {
    int status;
    std::string output; /* standard output */
    std::string errors; /* standard error */
};

std::string host_program()
{
#if defined(_WIN32)
    return std::string("Z:") + VELMOR_HOST_PROGRAM;
#else
    return VELMOR_HOST_PROGRAM;
#endif
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

HostRun run_host(const std::string& arguments, const std::string& scratch)
{
    std::string errors_file = (std::filesystem::path(scratch) / "stderr.txt").string();
    std::string command = in_quotes(host_program()) + " " + arguments + " 2> " + in_quotes(errors_file);
#if defined(_WIN32)
    command = "\"" + command + "\""; // cmd.exe takes the whole line in one more pair of quotes
#endif
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = pipe != nullptr ? pclose(pipe) : -1;
#if defined(_WIN32)
    run.status = status;
#else
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    run.errors = read_file(errors_file);
    std::filesystem::remove(errors_file);
    return run;
}

class HostProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch = make_scratch_dir("host");
        out = (std::filesystem::path(scratch) / "out").string();
        std::filesystem::create_directories(out);
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    std::string example(const char* name) { return in_quotes(source_file(std::string("examples/") + name)); }
    std::string in_out(const char* name) { return (std::filesystem::path(out) / name).string(); }
    size_t files_in_out()
    {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(out), {}));
    }

    std::string scratch;
    std::string out;
};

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

    HostRun shown = run_host("show " + in_quotes(in_out("gearbox.prt")), scratch);
    ASSERT_EQ(shown.status, 0) << shown.errors;
    EXPECT_THAT(shown.output, HasSubstr("instance of"));
    EXPECT_THAT(shown.output, HasSubstr("at (190, 110, 85)"));
    EXPECT_THAT(shown.output, HasSubstr("rotated, rows (1, 0, 0) (0, -1, 0) (0, 0, -1)"));
    EXPECT_THAT(shown.output, HasSubstr("body \"GEAR_Z20\""));
}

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

TEST_F(HostProgramTest, InjectedFaultRollsTheImportBack)
{
    HostRun run = run_host("import " + example("bracket.prt") + " " + in_quotes(in_out("bracket.prt")) + " --fault es7008:1:77",
                       scratch);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.output, HasSubstr("import failed: error 3750007: Error #77 returned from es7008"));
    EXPECT_THAT(run.output, HasSubstr("rolled back"));
    EXPECT_FALSE(file_exists(in_out("bracket.prt")));
}

TEST_F(HostProgramTest, BadCommandLinesAreRefusedWithOneLine)
{
    struct Case {
        std::string arguments;
        const char* problem;
    };
    const std::string model = example("bracket.prt");
    const std::string target = in_quotes(in_out("bad.prt"));
    const Case cases[] = {
        {"import " + model + " " + target + " --colourful", "unknown option --colourful"},
        {"import " + model + " " + target + " --scale", "option --scale needs a value"},
        {"import " + model + " " + target + " --scale 0", "--scale takes a number above 0"},
        {"import " + model + " " + target + " --scale -2", "--scale takes a number above 0"},
        {"import " + model + " " + target + " --csys 1,0,0,0,1,0", "--csys takes nine numbers"},
        {"import " + model, "import needs MODEL and TARGET"},
        {"import " + in_quotes(in_out("missing.prt")) + " " + target, "does not exist"},
        {"export " + model, "unknown command 'export'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        HostRun run = run_host(c.arguments, scratch);
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.errors, HasSubstr(c.problem));
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(files_in_out(), 0u) << "nothing is written";
    }
}

TEST_F(HostProgramTest, ListShowsTheLibrarysByteOrder)
{
    // Names that differ in more than case: Windows file systems ignore case.
    for (const char* name : {"c.prt", "B.prt", "a10.prt", "a9.prt"})
        write_file(in_out(name), "x");
    HostRun run = run_host("list " + in_quotes(out), scratch);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(run.output, HasSubstr("filename_compare: B.prt \nfilename_compare: a10.prt \nfilename_compare: a9.prt \n"
                                      "filename_compare: c.prt \n"));
    EXPECT_THAT(run.output, HasSubstr("4 entries"));
}

TEST_F(HostProgramTest, HelpNamesEveryCommand)
{
    HostRun run = run_host("--help", scratch);
    EXPECT_EQ(run.status, 0);
    for (const char* command : {"import", "list", "show"})
        EXPECT_THAT(run.output, HasSubstr(std::string("velmor-host ") + command));
    HostRun import_help = run_host("import --help", scratch);
    EXPECT_THAT(import_help.output, HasSubstr("--fault CALL:N:CODE"));
}

} // namespace
