/* Reading a ProE file through the bridge: the reader's result codes in the library's
 * words and their folding, the log name and folder the reader is given, the copy and
 * release of the reader's entities, the counters, the kernel state around a read that
 * raises, and the repair passes each import form runs after the read. */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif
#include "bvmendrix/bvmendrix.h"
#include "platform_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/bvmendrix_sim.h"
#include "sim/bvproe_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

namespace {

// Text of the running process's id. The log name tests use it to recognise temporary names, which
// carry this id in front of the counter.
std::string process_id()
{
#if defined(_WIN32)
    return std::to_string(GetCurrentProcessId());
#else
    return std::to_string(getpid());
#endif
}

// The kernel settings a read may change and has to put back. The tests take one copy before the
// call and one after it, and compare them.
struct KernelState {
    BM_MEMORY_alloc_f_t alloc_fn = nullptr;
    BM_MEMORY_free_f_t free_fn = nullptr;
    BM_logical_t check_arguments = BM_false;
    BM_ERROR_handler_f_t error_handler = nullptr;
    // Member by member, so that EXPECT_EQ can compare two states directly. A setting added to the
    // struct has to be added here too, or a read that fails to restore it goes unnoticed.
    bool operator==(const KernelState& o) const
    {
        return alloc_fn == o.alloc_fn && free_fn == o.free_fn && check_arguments == o.check_arguments &&
               error_handler == o.error_handler;
    }
};

// Asks the kernel for its current settings through its own query calls. It changes nothing, so it
// can be called around a read without disturbing what is measured.
KernelState kernel_state()
{
    KernelState state;
    BM_MEMORY_ask_callbacks(&state.alloc_fn, &state.free_fn);
    BM_SESSION_ask_check_arguments(&state.check_arguments);
    BM_ERROR_ask_callbacks(&state.error_handler);
    return state;
}

/* What one read handed back, with what it printed. */
struct Read {
    // The numbers start at -1 so that a test expecting 0 also proves that the bridge wrote the
    // output. A value left alone would still read -1.
    int n_bodies = -1;
    int* bodies = nullptr;
    int n_read = -1;
    int n_converted = -1;
    int n_checked = -1;
    int status = -1;
    std::string out;
};

VELMOR_import_o_s options_of(bool heal, bool simplify, bool optimize, bool nonmanifold = false)
{
    // The empty initialiser zeroes the whole record, so option fields that are not set below reach
    // the bridge as zero rather than as stack leftovers.
    VELMOR_import_o_s options = {};
    options.export_nonmanifold_faces = nonmanifold;
    options.heal_bodies = heal;
    options.simplify_bodies = simplify;
    options.optimize_bodies = optimize;
    return options;
}

// Each test starts with a freshly initialised bridge and a scratch folder of its own. The tests go
// through read(), which collects the outputs and remembers the returned arrays so that TearDown
// can free them.
class BvReadTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // A raise from the shutdown is swallowed, because the test needs a bridge that is down and
        // does not care how the previous one ended. The platform is reset after this, and the
        // bridge is then started without host callbacks.
        try {
            VELMOR_bv_shutdown();
        } catch (const std::exception&) {
        }
        reset_platform();
        VELMOR_bv_initialize(NULL);
        scratch = make_scratch_dir("bv-read");
        // The three drives share one root, so C:\tmp, D:\tmp and E:\tmp all mean the folder tmp in
        // scratch. Whatever is written under the host paths of these tests goes away with that
        // folder.
        for (char drive : {'C', 'D', 'E'})
            sim::set_drive_root(drive, scratch);
        // NULL removes a variable, which is not the same as setting it to an empty string. Values
        // inherited from the shell would otherwise change the log names and the repair passes.
        qsim::set_env("ZRII_TMP_DIR", NULL);
        qsim::set_env("ZRII_ProE_HEAL_GEOMETRY", NULL);
        qsim::set_env("ZRII_ProE_BV_MENDRIX", NULL);
    }
    void TearDown() override
    {
        // The body arrays are host blocks owned by the caller, so they go back through SM_free.
        // This happens before the bridge and the platform are taken down.
        for (int* bodies : arrays)
            SM_free(bodies);
        qsim::set_env("ZRII_TMP_DIR", NULL);
        try {
            VELMOR_bv_shutdown();
        } catch (const std::exception&) {
        }
        std::filesystem::remove_all(scratch);
        PlatformTest::TearDown();
    }

    /* A model file in the scratch folder with one part of the given body types, and no
     * progress reports (so standard output holds only the bridge's messages). */
    std::string write_model(const std::vector<std::string>& body_types, const std::string& reader = "{\"progress\": []}")
    {
        // Builds the JSON list of bodies, with a comma before each entry but the first. For solid
        // and sheet it gives two objects with the same 1 by 2 by 3 box, and an empty list gives a
        // part without bodies.
        std::string bodies;
        for (const std::string& type : body_types)
            bodies += std::string(bodies.empty() ? "" : ", ") + "{\"type\": \"" + type +
                      "\", \"box\": {\"min\": [0, 0, 0], \"max\": [1, 2, 3]}}";
        std::string native = scratch + "/model.prt";
        write_file(native, "{\"format\": \"velmor-model\", \"version\": 1, \"reader\": " + reader +
                               ", \"parts\": {\"p\": {\"bodies\": [" + bodies + "]}}, \"top\": [\"p\"]}");
        // The file is written under its native path, but the bridge is called with host paths, so
        // the converted name is returned.
        return to_host(native);
    }

    // Calls the option form of the import and captures what it prints. The returned array is
    // registered with keep(), so tests must not free it themselves. A raise is passed on to the
    // caller after the capture has been ended.
    Read read(const std::string& proe, const std::string& qv = "D:\\w\\p.prt", const std::string& log = "",
              VELMOR_import_o_s options = options_of(false, false, false))
    {
        Read r;
        testing::internal::CaptureStdout();
        try {
            VELMOR_bv_import(proe.c_str(), qv.c_str(), log.c_str(), 0, options, &r.n_bodies, &r.bodies, &r.n_read,
                             &r.n_converted, &r.n_checked, &r.status);
        } catch (...) {
            // The capture has to end on this path as well. GoogleTest allows one stdout capture at
            // a time, so the next read would abort the program if this one stayed open.
            r.out = testing::internal::GetCapturedStdout();
            // The Read is lost when the exception leaves, so an array handed out before the raise
            // has to be remembered here or nobody could free it.
            keep(r.bodies);
            throw;
        }
        r.out = testing::internal::GetCapturedStdout();
        keep(r.bodies);
        return r;
    }

    // An empty log name is a valid result that several cases expect, so the lack of a read gets a
    // text of its own and cannot be mistaken for it.
    std::string last_log_name() const { return rsim::reads().empty() ? "<no read>" : rsim::reads().back().log_filename; }

    // Takes over an array for release in TearDown. A null pointer, as left by a read without
    // bodies, is not stored.
    void keep(int* bodies)
    {
        if (bodies != nullptr)
            arrays.push_back(bodies);
    }

    std::string scratch;
    std::vector<int*> arrays;
};

/* A result code forced on a read of a missing file, what the bridge prints, what it
 * writes to the host log and the status it hands back. */
struct ResultCase {
    // The code is forced on the reader, and the status is what the caller gets for it. Code 1 and
    // the tested codes 850, 875, 899, 950 and 999 fold to 0, while the neighbours 849, 900 and
    // 1000 come back unchanged.
    int code;
    const char* printed;
    const char* logged; /* "" for nothing */
    int status;
};
// GoogleTest finds this overload by the argument's type and uses it to name the case in messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << "result " << c.code; }

class BvReadResults : public BvReadTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(BvReadResults, PrintsLogsAndFoldsTheReadersResult)
{
    const ResultCase& c = GetParam();
    // The forced code decides the outcome, so the missing file does not matter. It does ensure
    // that there are no bodies to return.
    rsim::set_next_result(c.code);
    Read r = read(to_host(scratch + "/missing.prt"));
    EXPECT_EQ(r.out, c.printed);
    std::vector<std::string> logged;
    // An empty text stands for an empty log, not for one empty line. Comparing the whole list also
    // catches lines that were logged in addition.
    if (*c.logged)
        logged.push_back(c.logged);
    EXPECT_EQ(qsim::log_lines(), logged);
    EXPECT_EQ(r.status, c.status);
    // The count starts at -1 in Read, so 0 shows that the bridge set it although nothing was read.
    EXPECT_EQ(r.n_bodies, 0);
    EXPECT_EQ(r.bodies, nullptr);
    EXPECT_EQ(BVB_sim_n_calls(), 0) << "repairs touched the repair library with nothing read";
}

// This has to stay a string literal, because the table joins it with the literal that follows.
// Code 850 thus expects the unknown error line followed directly by "+++ Error code: 850".
#define UNKNOWN "\n+++ ERROR: Unknown error\n"
// The # operator turns the argument into text, so the code must be written as a plain number:
// WARNED(850) ends in "ReadProE: 850" and a line break.
#define WARNED(code) "\n    +++ Warning message returned from ReadProE: " #code "\n"

// Printed codes are decimal, so 0x1000001 appears as 16777217 and 0x2000003 as 33554435. The two
// entity size codes, 0x1000011 and 0x1000012, print a warning without an error code line, yet
// their status is not folded to 0.
INSTANTIATE_TEST_SUITE_P(
    Codes, BvReadResults,
    ::testing::Values(
        ResultCase{0, "", "", 0},
        ResultCase{1,
                   "\nWARNING: Model was partially translated. Some entities were not"
                   "translated but the output model is correct and can be used\n",
                   "\n    +++ Warning: The model was partially translated.\n"
                   "             Some entities were not translated, but the output model is correct and can be used.\n",
                   0},
        ResultCase{2, "\n+++ ERROR: No entities to be converted\n+++ Error code: 2\n", "", 2},
        ResultCase{0x1000001, "\n+++ ERROR: Operation failed\n+++ Error code: 16777217\n", "", 0x1000001},
        ResultCase{0x1000002, "\n+++ ERROR: An error occurred in the operation\n+++ Error code: 16777218\n", "",
                   0x1000002},
        ResultCase{0x1000004, "\n+++ ERROR: File not found\n+++ Error code: 16777220\n", "", 0x1000004},
        ResultCase{0x100000E, "\n+++ ERROR: File could not be opened\n+++ Error code: 16777230\n", "", 0x100000E},
        ResultCase{0x100000F, "\n+++ ERROR: Output file could not be saved\n+++ Error code: 16777231\n", "",
                   0x100000F},
        ResultCase{0x1000010, "\n+++ ERROR: Input file is encrypted\n+++ Error code: 16777232\n", "", 0x1000010},
        ResultCase{0x1000011, "\nWARNING: Entity size exceeds valid model box.\n", "", 0x1000011},
        ResultCase{0x1000012, "\nWARNING: Entity size is below valid model box.\n", "", 0x1000012},
        ResultCase{0x1000013, "\n+++ ERROR: Invalid unit for writing of a file.\n+++ Error code: 16777235\n", "",
                   0x1000013},
        ResultCase{0x2000003, "\n+++ ERROR: System exception\n+++ Error code: 33554435\n", "", 0x2000003},
        ResultCase{850, UNKNOWN "+++ Error code: 850\n", WARNED(850), 0},
        ResultCase{875, UNKNOWN "+++ Error code: 875\n", WARNED(875), 0},
        ResultCase{899, UNKNOWN "+++ Error code: 899\n", WARNED(899), 0},
        ResultCase{950, UNKNOWN "+++ Error code: 950\n", WARNED(950), 0},
        ResultCase{999, UNKNOWN "+++ Error code: 999\n", WARNED(999), 0},
        ResultCase{849, UNKNOWN "+++ Error code: 849\n", "", 849},
        ResultCase{900, UNKNOWN "+++ Error code: 900\n", "", 900},
        ResultCase{1000, UNKNOWN "+++ Error code: 1000\n", "", 1000},
        ResultCase{12345, UNKNOWN "+++ Error code: 12345\n", "", 12345},
        ResultCase{-1, UNKNOWN "+++ Error code: -1\n", "", -1}));

/* The log name the reader gets for a host part name; "#" stands for the process id
 * followed by the counter. */
struct LogNameCase {
    const char* qv_filename;
    const char* log_filename;
    const char* tmp_dir; /* ZRII_TMP_DIR, NULL: unset */
    const char* expected;
};
void PrintTo(const LogNameCase& c, std::ostream* os)
{
    *os << c.qv_filename << " log \"" << c.log_filename << "\" tmp " << (c.tmp_dir ? c.tmp_dir : "unset");
}

class BvReadLogNames : public BvReadTest, public ::testing::WithParamInterface<LogNameCase> {};

TEST_P(BvReadLogNames, ReaderGetsTheDerivedOrGivenLogName)
{
    const LogNameCase& c = GetParam();
    // NULL and an empty string are different cases here. For a DO_NOT_SAVE part an unset variable
    // gives an empty log name, while an empty value gives a temporary name without a folder.
    qsim::set_env("ZRII_TMP_DIR", c.tmp_dir);
    rsim::set_next_result(0);
    read(to_host(scratch + "/missing.prt"), c.qv_filename, c.log_filename);
    std::string expected = c.expected;
    // Without a "#" the name is known exactly and compared as text. With one, the counter cannot
    // be predicted, so a pattern takes its place.
    size_t hash = expected.find('#');
    if (hash == std::string::npos) {
        EXPECT_EQ(last_log_name(), expected);
    } else {
        // Backslashes and dots are escaped before the text becomes a pattern, since both have a
        // meaning there. "C:\tmp\qvproe" turns into "C:\\tmp\\qvproe" and ".log" into "\.log",
        // with the process id and at least one digit between them.
        std::regex pattern(std::regex_replace(expected.substr(0, hash), std::regex(R"([\\.])"), R"(\$&)") +
                           process_id() + "[0-9]+" + std::regex_replace(expected.substr(hash + 1), std::regex(R"([\\.])"), R"(\$&)"));
        EXPECT_TRUE(std::regex_match(last_log_name(), pattern)) << last_log_name();
        // A temporary name without a folder does not lie under scratch, so TearDown would not
        // remove such a file. A file that does not exist is no error for this call.
        std::filesystem::remove(sim::native_path(last_log_name()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, BvReadLogNames,
    ::testing::Values(LogNameCase{"D:\\w\\p.prt", "", NULL, "D:\\w\\p.log"},
                      LogNameCase{"D:\\w\\top.ASM", "", NULL, "D:\\w\\top.log"},
                      LogNameCase{"D:\\w\\p.prtx", "", NULL, "D:\\w\\p.log"},
                      LogNameCase{"D:\\w\\p.PRT.bak", "", NULL, ""},
                      LogNameCase{"D:\\w\\p.pr", "", NULL, ""},
                      LogNameCase{"D:\\w\\p", "", NULL, ""},
                      LogNameCase{"D:\\w.v2\\p", "", NULL, ""},
                      LogNameCase{"D:\\w.prt\\p", "", NULL, "D:\\w.log"},
                      LogNameCase{"D:\\w\\DO_NOT_SAVE", "", NULL, ""},
                      LogNameCase{"D:\\w\\DO_NOT_SAVE", "", "C:\\tmp", "C:\\tmp\\qvproe#.log"},
                      LogNameCase{"DO_NOT_SAVE", "", "C:\\tmp\\", "C:\\tmp\\qvproe#.log"},
                      LogNameCase{"D:\\w\\DO_NOT_SAVE", "", "", "qvproe#.log"},
                      LogNameCase{"D:/w/DO_NOT_SAVE", "", "C:\\tmp", ""},
                      LogNameCase{"D:\\w\\do_not_save", "", "C:\\tmp", ""},
                      LogNameCase{"D:\\w\\DO_NOT_SAVE", "E:\\logs\\mine.txt", "C:\\tmp", "E:\\logs\\mine.txt"},
                      LogNameCase{"D:\\w\\p.prt", "E:\\logs\\mine.txt", NULL, "E:\\logs\\mine.txt"}));

TEST_F(BvReadTest, LogNameCounterGrowsWithEveryTemporaryNameAsked)
{
    std::string missing = to_host(scratch + "/missing.prt");
    const std::string prefix = "C:\\tmp\\qvproe" + process_id();
    // Cuts the counter out between the fixed prefix and ".log". With process id 1234, the name
    // C:\tmp\qvproe12347.log gives 7. The prefix holds the whole id, so its digits cannot be taken
    // for the counter's.
    auto counter_in = [&](const std::string& name) {
        EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".log") << name;
        return std::stoi(name.substr(prefix.size(), name.size() - 4 - prefix.size()));
    };
    // Drive C is mapped to scratch, so this creates the folder that the bridge is told about as
    // C:\tmp.
    std::filesystem::create_directories(scratch + "/tmp");
    qsim::set_env("ZRII_TMP_DIR", "C:\\tmp");
    read(missing, "D:\\w\\DO_NOT_SAVE");
    int first = counter_in(last_log_name());
    qsim::set_env("ZRII_TMP_DIR", NULL);
    // With the variable unset the reader gets an empty name, but the counter still moves on. The
    // check at the end of the test depends on this step.
    read(missing, "D:\\w\\DO_NOT_SAVE");
    EXPECT_EQ(last_log_name(), "");
    qsim::set_env("ZRII_TMP_DIR", "C:\\tmp");
    read(missing, "D:\\w\\DO_NOT_SAVE", "E:\\given.log"); // a given name asks for none
    read(missing, "D:\\w\\p.prt");
    read(missing, "D:\\w\\DO_NOT_SAVE");
    // If the first name carried 7, the read with the variable unset used up 8 and this one gets 9.
    // The given log name and the p.prt part in between took no number.
    EXPECT_EQ(counter_in(last_log_name()), first + 2);
}

struct DirectoryCase {
    // The path is handed to the reader unchanged. Its folder is passed separately, and is empty
    // when the path names none.
    std::string proe_filename;
    std::string directory;
};

class BvReadDirectories : public BvReadTest, public ::testing::WithParamInterface<DirectoryCase> {};

// The folder runs up to and including the last separator, with backslashes turned into slashes. A
// drive colon also ends a folder, so C:gear.prt gives "C:".
TEST_P(BvReadDirectories, ReaderGetsTheFilesFolderWithForwardSlashes)
{
    rsim::set_next_result(0);
    read(GetParam().proe_filename);
    // This has to stop the test, because the lines below index the first read and an empty list
    // has none.
    ASSERT_EQ(rsim::reads().size(), 1u);
    EXPECT_EQ(rsim::reads()[0].directory, GetParam().directory);
    EXPECT_EQ(rsim::reads()[0].proe_filename, GetParam().proe_filename);
}

// Longer than the 260 characters of MAX_PATH on Windows, so a folder name cut to a buffer of that
// size would show up.
const std::string long_folder(300, 'f');

INSTANTIATE_TEST_SUITE_P(Paths, BvReadDirectories,
                         ::testing::Values(DirectoryCase{"C:\\data\\asm\\top.asm", "C:/data/asm/"},
                                           DirectoryCase{"gear.prt", ""}, DirectoryCase{"C:gear.prt", "C:"},
                                           DirectoryCase{"/a/b/c.prt", "/a/b/"},
                                           DirectoryCase{"C:\\a/b\\c.prt", "C:/a/b/"},
                                           DirectoryCase{"\\\\srv\\share\\x.prt", "//srv/share/"},
                                           DirectoryCase{"C:\\" + long_folder + "\\x.prt", "C:/" + long_folder + "/"}));

TEST_F(BvReadTest, CopiesTheReadersEntitiesIntoAHostArrayAndReleasesTheReaders)
{
    std::string model = write_model({"solid", "sheet"});
    KernelState before = kernel_state();
    Read r = read(model, "D:\\w\\p.prt", "", options_of(false, false, false, true));

    ASSERT_EQ(rsim::reads().size(), 1u);
    // The simulator noted the reader's own entity tags. They are needed after the read to show
    // that those entities are gone and that the caller holds others.
    const rsim::ReadCall call = rsim::reads()[0];
    EXPECT_TRUE(call.transfer_attributes);
    EXPECT_TRUE(call.export_nonmanifold_faces);
    ASSERT_EQ(call.entities.size(), 2u);
    ASSERT_EQ(r.n_bodies, 2);
    ASSERT_NE(r.bodies, nullptr);
    // SM_length gives the size of a host block in bytes, so two int tags must give exactly 2 *
    // sizeof(int). The caller relies on this to release the array with SM_free.
    EXPECT_EQ(SM_length(r.bodies), 2 * sizeof(int)) << "not a host block of two tags";
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(bvk::alive(call.entities[i])) << "the reader's entity was not deleted";
        EXPECT_TRUE(bvk::alive(r.bodies[i]));
        EXPECT_NE(r.bodies[i], call.entities[i]);
        // A copied box still has its 8 corners, which shows that the new tag stands for real
        // geometry and not for an empty body.
        EXPECT_EQ(bvk::body_geometry(r.bodies[i]).vertices.size(), 8u);
    }
    EXPECT_EQ(bvk::body_geometry(r.bodies[1]).body_type, BM_BODY_type_sheet);
    EXPECT_EQ(bvk::own_blocks_in_use(), 0) << "the reader's array was not released";
    EXPECT_TRUE(qsim::memory_faults().empty());
    EXPECT_EQ(kernel_state(), before);
    EXPECT_EQ(r.status, 0);
    // The counters count the partition's bodies after the copy: the copies only.
    EXPECT_EQ(r.n_read, 2);
    EXPECT_EQ(r.n_converted, 2);
    EXPECT_EQ(r.n_checked, 2);
    // Cleaning always runs, on the copies.
    ASSERT_EQ(BVB_sim_n_calls(), 2);
    EXPECT_EQ(BVB_sim_call(0)->body, r.bodies[0]);
    EXPECT_EQ(BVB_sim_call(1)->body, r.bodies[1]);
}

TEST_F(BvReadTest, CountersStayZeroWhenThePartitionCannotBeAsked)
{
    std::string model = write_model({"solid"});
    // The first request for the current partition fails with code 5. The body is still returned,
    // and the three counters must come back as a written 0, not as the -1 they started with.
    sim::fault_arm("SPAXMILSessionGetCurrentPartition", 1, 5);
    Read r = read(model);
    EXPECT_EQ(r.n_bodies, 1);
    EXPECT_EQ(r.n_read, 0);
    EXPECT_EQ(r.n_converted, 0);
    EXPECT_EQ(r.n_checked, 0);
}

// Raises a standard exception rather than a host error, so that the bridge has to turn it into the
// host's error before the caller sees it.
int throwing_progress(double, int*) { throw std::runtime_error("host progress failed"); }

/* A raise inside the read: by an allocation of the bridge, or by the host's progress
 * callback through the reader (a standard exception, converted). */
struct RaiseCase {
    const char* call; /* platform call failed, or NULL for the throwing progress callback */
    int code;
};
void PrintTo(const RaiseCase& c, std::ostream* os) { *os << (c.call ? c.call : "progress callback"); }

class BvReadRaises : public BvReadTest, public ::testing::WithParamInterface<RaiseCase> {};

// Whatever stops the read, the caller must get the host error, and the kernel settings, entities
// and memory must be as they were before the call.
TEST_P(BvReadRaises, KernelIsRestoredTidiedAndTheErrorReachesTheCaller)
{
    const RaiseCase& c = GetParam();
    // The callback is reached only if the model reports progress, so its case gets one report at
    // 0.5. The allocation cases need none.
    std::string model = write_model({"solid", "solid"}, c.call ? "{\"progress\": []}" : "{\"progress\": [0.5]}");
    if (!c.call) {
        VELMOR_callbacks_s callbacks = {NULL, throwing_progress, NULL};
        VELMOR_bv_initialize(&callbacks);
    }
    // With the switch already on, a read that forgot to restore it would leave the same state
    // behind and the comparison below could not tell.
    BM_SESSION_set_check_arguments(BM_false); // the caller's switch, which the read turns on
    KernelState before = kernel_state();
    // Both baselines are taken after the model and the callbacks are set up, so a difference
    // afterwards comes from the read itself.
    long alive_before = bvk::alive_count();
    long long memory_before = qsim::bytes_in_use();
    if (c.call)
        sim::fault_arm(c.call, 1, c.code);
    else
        sim::fault_arm("none", 1, 0);

    int code = 0;
    try {
        read(model);
        ADD_FAILURE() << "the read did not raise";
    } catch (const Quennic::Error::Exception& error) {
        code = error.askCode();
    }
    // The names are copied out first, because clearing the fault also clears the list.
    std::vector<std::string> names = sim::fault_call_names();
    sim::fault_clear();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(kernel_state(), before);
    // The state has been compared by now, so the switch can be turned on again. Done any earlier,
    // this would hide the value that the read left behind.
    BM_SESSION_set_check_arguments(BM_true);
    EXPECT_NE(std::find(names.begin(), names.end(), "BM_SESSION_tidy"), names.end());
    EXPECT_EQ(bvk::alive_count(), alive_before) << "entities of the failed read are left in the kernel";
    EXPECT_EQ(bvk::own_blocks_in_use(), 0);
    EXPECT_EQ(qsim::bytes_in_use(), memory_before);
    EXPECT_TRUE(qsim::memory_faults().empty());
    EXPECT_EQ(BVB_sim_n_calls(), 0) << "repairs ran after a raise";
}

// The two allocation failures use different codes, so the test shows that the caller gets the very
// code of the failed call. The callback's exception carries no host code and arrives as
// ERROR_SEVERE_CODE.
INSTANTIATE_TEST_SUITE_P(Raises, BvReadRaises,
                         ::testing::Values(RaiseCase{"SM_sprintf", 61}, RaiseCase{"SM_calloc_persistent", 62},
                                           RaiseCase{NULL, ERROR_SEVERE_CODE}));

TEST_F(BvReadTest, MissingOutputIsRefusedBeforeAnythingChanges)
{
    int n_bodies = 0;
    int* bodies = nullptr;
    int counters[3] = {};
    KernelState before = kernel_state();
    int code = 0;
    try {
        // The last argument, the status, is the missing output. The call must raise before the
        // reader is asked and before a kernel setting is touched. If it did not raise, the code
        // would stay 0 and fail the check.
        VELMOR_bv_import("C:\\x.prt", "D:\\w\\p.prt", "", 0, options_of(false, false, false), &n_bodies, &bodies,
                         &counters[0], &counters[1], &counters[2], NULL);
    } catch (const Quennic::Error::Exception& error) {
        code = error.askCode();
    }
    EXPECT_EQ(code, VELMOR_ERROR_IMPORT);
    EXPECT_TRUE(rsim::reads().empty());
    EXPECT_EQ(kernel_state(), before);
}

/* The repair passes after the read, seen through the first call of each pass. */
struct PipelineCase {
    bool heal, simplify, optimize;
    std::vector<std::string> passes;
};
void PrintTo(const PipelineCase& c, std::ostream* os)
{
    *os << "heal " << c.heal << " simplify " << c.simplify << " optimize " << c.optimize;
}

// One call that marks each pass. Passes make other calls too, which passes_seen() leaves out.
const std::set<std::string> pass_markers = {"GEOHEAL_reset_large_edge_tols", "BVB_BODY_clean",
                                            "BM_BODY_simplify_geom", "BM_BODY_share_geom"};

// Reduces the recorded calls to the order of the passes. Repeats in a row count once, so two
// cleaned bodies give one entry, but a pass that came back after another one would be listed
// again.
std::vector<std::string> passes_seen()
{
    std::vector<std::string> passes;
    for (const std::string& name : sim::fault_call_names())
        if (pass_markers.count(name) && (passes.empty() || passes.back() != name))
            passes.push_back(name);
    return passes;
}

class BvReadPipeline : public BvReadTest, public ::testing::WithParamInterface<PipelineCase> {};

TEST_P(BvReadPipeline, PassesRunInTheirFixedOrderAsTheOptionsSay)
{
    std::string model = write_model({"solid"});
    // Nothing fails under this name. It restarts the list of calls, so that work done while
    // preparing the model is not taken for a pass.
    sim::fault_arm("none", 1, 0);
    read(model, "D:\\w\\p.prt", "", options_of(GetParam().heal, GetParam().simplify, GetParam().optimize));
    EXPECT_EQ(passes_seen(), GetParam().passes);
}

const std::string H = "GEOHEAL_reset_large_edge_tols", C = "BVB_BODY_clean", S = "BM_BODY_simplify_geom",
                  O = "BM_BODY_share_geom";

// Cleaning appears in every row because no option turns it off. The others appear with their own
// switch, always in the order heal, clean, simplify, optimize.
INSTANTIATE_TEST_SUITE_P(Switches, BvReadPipeline,
                         ::testing::Values(PipelineCase{false, false, false, {C}},
                                           PipelineCase{true, false, false, {H, C}},
                                           PipelineCase{false, true, false, {C, S}},
                                           PipelineCase{false, false, true, {C, O}},
                                           PipelineCase{true, false, true, {H, C, O}},
                                           PipelineCase{true, true, true, {H, C, S, O}}));

TEST_F(BvReadTest, OptionSwitchesCountAnyNonZeroByte)
{
    std::string model = write_model({"solid"});
    VELMOR_import_o_s options = options_of(false, false, false);
    // The values are written as raw bytes because a C++ bool cannot hold 2 or 0x80. A bridge that
    // compared with 1 would miss both. The offsets belong to the layout of the options record and
    // have to follow it if a field moves.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&options);
    bytes[17] = 2; // export_nonmanifold_faces
    bytes[19] = 0x80; // simplify_bodies
    sim::fault_arm("none", 1, 0);
    read(model, "D:\\w\\p.prt", "", options);
    EXPECT_TRUE(rsim::reads().back().export_nonmanifold_faces);
    EXPECT_EQ(passes_seen(), (std::vector<std::string>{C, S}));
}

TEST_F(BvReadTest, FlagFormReadsAlikeAndRunsTheFixedProfile)
{
    std::string model = write_model({"solid"});
    Read r;
    testing::internal::CaptureStdout();
    // The overload with one flag in place of the options record is called directly, since read()
    // goes through the other one. The flag is passed on as the non-manifold switch.
    VELMOR_bv_import(model.c_str(), "D:\\w\\p.prt", "", 0, true, &r.n_bodies, &r.bodies, &r.n_read, &r.n_converted,
                     &r.n_checked, &r.status);
    r.out = testing::internal::GetCapturedStdout();
    keep(r.bodies);
    ASSERT_EQ(r.n_bodies, 1);
    EXPECT_EQ(r.n_read, 1);
    EXPECT_TRUE(rsim::reads().back().export_nonmanifold_faces);
    EXPECT_EQ(rsim::reads().back().log_filename, "D:\\w\\p.log");
    // Neither variable set: no cleaning, only the earlier simplification and edge repair.
    ASSERT_EQ(BVB_sim_n_calls(), 2);
    EXPECT_EQ(BVB_sim_call(0)->operation, "BVB_BODY_simplify_geom");
    // The first byte separates the two forms: the fixed profile sends a simplification record that
    // starts with 4 and an edge record that starts with 1, where the option form sends 6 and 2.
    EXPECT_EQ(BVB_sim_call(0)->record.at(0), 4);
    EXPECT_EQ(BVB_sim_call(1)->operation, "BVB_BODY_heal_edges");
    EXPECT_EQ(BVB_sim_call(1)->record.at(0), 1);
}

TEST_F(BvReadTest, ReadAndEveryPassAreTracedUnderTheBridgesSourceFile)
{
    std::string model = write_model({"solid"});
    qsim::set_checking_level(1);
    qsim::set_debug_flag("VELMOR_debug_trace", true);
    // The journal is emptied once the model exists, so that the comparison below sees the routines
    // of the read and nothing earlier.
    sim::journal_clear();
    read(model, "D:\\w\\p.prt", "", options_of(true, true, true));
    qsim::set_checking_level(0);
    std::vector<std::string> traced;
    // The order matters, as the list is compared whole. With one body each routine is expected
    // once, and a pass that is skipped or entered twice breaks the comparison.
    for (const char* name : {"VELMOR_bv_import", "velmor__get_read_summary", "velmor__heal_bodies",
                             "velmor__heal_geometry", "velmor__clean_bodies", "velmor__mendrix",
                             "velmor__simplify_bodies", "velmor__optimize"})
        traced.push_back(std::string(VELMOR_BV_SOURCE) + " " + name);
    EXPECT_EQ(sim::journal_lines("debug_routine"), traced);
    // The message is evaluated only when the check fails, so taking the first element is fine
    // although the list is normally empty.
    EXPECT_TRUE(qsim::assertions().empty()) << qsim::assertions()[0].text;
    // Tracing indents on entry and goes back on exit. A value other than 0 means that some routine
    // was left without closing its trace.
    EXPECT_EQ(DEBUG_indentation, 0);
}

} // namespace
