/* The shared library as a host meets it: loaded by name, its load entry starting the
 * reader and its unload stopping it, host errors raised in the host libraries crossing
 * into the library and out to the host. */
#include <gmock/gmock.h>
#include <cstdio>
#include "platform_fixture.h"
#include "sim/bvproe_sim.h"
#include "sim/quennic_sim.h"
#include "velmor_loader.h"
#if defined(_WIN32)
#  define popen _popen
#  define pclose _pclose
#else
#  include <sys/wait.h>
#endif

namespace {

class LoadTest : public PlatformTest {
protected:
    // Runs after tests that have already unloaded the library too, so velmor_unload must accept a
    // second call. It comes before the base class's clean-up so that the unload still finds the
    // simulated platform in place.
    void TearDown() override
    {
        velmor_unload(&library);
        PlatformTest::TearDown();
    }
    void load()
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the test body
        // carries on with the failure recorded.
        std::string error;
        ASSERT_TRUE(velmor_load(&library, &error)) << error;
    }
    VelmorLibrary library;
};

TEST_F(LoadTest, LoadStartsTheReaderAndUnloadStopsIt)
{
    load();
    EXPECT_TRUE(rsim::running());
    EXPECT_EQ(rsim::init_calls(), 1);
    EXPECT_EQ(rsim::log_callback(), nullptr) << "no callbacks before the host starts a session";
    velmor_unload(&library);
    EXPECT_FALSE(rsim::running());
    EXPECT_EQ(rsim::shutdown_calls(), 1);
}

TEST_F(LoadTest, SessionRestartsTheReaderWithTheHostCallbacks)
{
    load();
    VELMOR_callbacks_s callbacks = {[](int, int, const char*) {}, nullptr, nullptr};
    library.initialize(&callbacks);
    // The counts run on from the load: one start at load and one here make 2, with one stop in
    // between.
    EXPECT_EQ(rsim::init_calls(), 2);
    EXPECT_EQ(rsim::shutdown_calls(), 1) << "the reader started at load is stopped first";
    EXPECT_EQ(rsim::log_callback(), callbacks.log_callback);
    library.shutdown();
    EXPECT_FALSE(rsim::running());
    velmor_unload(&library);
    // One stop came from initialize and one from shutdown, so the unload has added none.
    EXPECT_EQ(rsim::shutdown_calls(), 2) << "the unload finds the reader stopped";
}

TEST_F(LoadTest, ReaderFailureCrossesAsHostError)
{
    load();
    // Set after the load, whose own start of the reader must succeed; only the start made by
    // initialize then meets the 7.
    rsim::set_init_result(7);
    try {
        library.initialize(nullptr);
        FAIL() << "no error raised";
    } catch (const Quennic::Error::Exception& error) {
        EXPECT_EQ(error.askCode(), 3750004);
        EXPECT_STREQ(error.askMessage(), "+++ Error code 7 returned from BVPROE_API::Init.");
    }
    rsim::set_init_result(0);
}

TEST_F(LoadTest, FailedImportCrossesAsHostErrorAndRollsBack)
{
    load();
    std::string before = qsim::canonical_dump();
    const double csys[9] = {};
    const double origin[3] = {};
    // Starts at -1 so that the 0 expected below proves the failed import wrote the count itself.
    int n_bodies = -1;
    unsigned int* bodies = nullptr;
    VELMOR_import_o_s options = {};
    try {
        library.import("missing\\nothing.prt", "C:\\out\\nothing.prt", "", options, IP_WORK, csys, origin, 1.0,
                       &n_bodies, &bodies);
        FAIL() << "no error raised";
    } catch (const Quennic::Error::Exception& error) {
        EXPECT_EQ(error.askCode(), 3750007);
        EXPECT_STREQ(error.askMessage(), "Error #16777220 return from VELMOR import routine.");
    }
    EXPECT_EQ(n_bodies, 0);
    EXPECT_EQ(bodies, nullptr);
    EXPECT_TRUE(qsim::undo_marks().empty());
    EXPECT_EQ(qsim::canonical_dump(), before);
    int summary[4];
    library.get_conversion_summary(&summary[0], &summary[1], &summary[2], &summary[3]);
    // The last summary value is the code of the error that was just caught, so the failure can
    // still be read after the exception is gone.
    EXPECT_EQ(summary[3], 3750007);
}

/* A host that returns from main with the library loaded: the library's unload runs as the
 * process ends and must still find the reader and the rest of its platform to stop. */
TEST(ExitWithoutUnloadTest, HostThatNeverUnloadsTheLibraryExitsCleanly)
{
    std::string folder = make_scratch_dir("exit-host");
    write_file(folder + "/listed.prt", "x");
#if defined(_WIN32)
    std::string program = std::string("Z:") + VELMOR_EXIT_HOST_PROGRAM;
    // The command shell strips the first and last quote of the line, so an outer pair is added to
    // keep those around the program and the folder.
    std::string command = "\"\"" + program + "\" \"" + folder + "\" 2>&1\"";
#else
    std::string command = std::string("\"") + VELMOR_EXIT_HOST_PROGRAM + "\" \"" + folder + "\" 2>&1";
#endif
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    size_t n;
    // Reading to the end before pclose keeps the child from blocking on a full pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int status = pclose(pipe);
#if !defined(_WIN32)
    // Here pclose gives a wait status, which must be taken apart before it is compared: a crash
    // during the unload shows up as a signal, not as an exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal; output:\n" << output;
    status = WEXITSTATUS(status);
#endif
    EXPECT_EQ(status, 0) << output;
    // The text proves the host got as far as leaving main, and the status proves that the ending
    // after it went well. The count is 1 for the single file written above.
    EXPECT_THAT(output, ::testing::HasSubstr("listed 1 entries; exiting with the library loaded")) << output;
}

} // namespace
