/* The library on a machine without its repair library: it loads, starts the reader and
 * reads files, and the first repair call reaches the host as the platform's binding
 * failure, which is neither a standard nor a host exception. */
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include "sim/bvproe_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor_loader.h"

namespace {

// Each test starts from a reset simulated host, a newly loaded library and a folder of its own. A
// test writes a JSON model with model() and passes the returned host path to the library's import.
// The tests go step by step further: loading alone, a read that fails before a repair call is
// needed, and a box whose import gets as far as the repair library.
class NoMendrixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qsim::reset();
        std::string error;
        // A fatal failure here makes gtest skip the test body, so no test calls into a library
        // that did not load.
        ASSERT_TRUE(velmor_load(&library, &error)) << error;
        // The clock count in the name keeps the folders of different tests and runs apart.
        folder = std::filesystem::temp_directory_path() /
                 ("velmor-no-mendrix-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        velmor_unload(&library);
        std::filesystem::remove_all(folder);
    }

    std::string model(const char* name, const char* json)
    {
        std::filesystem::path path = folder / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out for reading.
        std::ofstream(path) << json;
        return sim::host_path(path.string());
    }

    VelmorLibrary library;
    std::filesystem::path folder;
    const double csys[9] = {};
    const double origin[3] = {};
};

TEST_F(NoMendrixTest, LibraryLoadsAndStartsTheReader)
{
    EXPECT_TRUE(rsim::running());
    // The reader already runs from loading, so this call only has to leave it running.
    library.initialize(nullptr);
    EXPECT_TRUE(rsim::running());
}

TEST_F(NoMendrixTest, ReadOfNothingNeedsNoRepairLibrary)
{
    std::string file = model("empty.prt", R"({"format": "velmor-model", "version": 1, "top": []})");
    std::string target = sim::host_path((folder / "empty_out.prt").string());
    int n_bodies = 0;
    unsigned int* bodies = nullptr;
    try {
        library.import(file.c_str(), target.c_str(), "", VELMOR_import_o_s{}, IP_WORK, csys, origin, 1.0, &n_bodies,
                       &bodies);
        // FAIL returns from the test without throwing, so the handler below cannot mistake it for
        // the expected error.
        FAIL() << "an empty read must fail";
    } catch (const Quennic::Error::Exception& error) {
        EXPECT_STREQ(error.askMessage(), "VELMOR_import cannot import file");
    }
}

TEST_F(NoMendrixTest, FirstRepairCallReachesTheHostAsBindingFailure)
{
    std::string file = model("box.prt", R"({"format": "velmor-model", "version": 1,
        "parts": {"p": {"bodies": [{"box": {"min": [0,0,0], "max": [1,1,1]}}]}}, "top": ["p"]})");
    std::string target = sim::host_path((folder / "box_out.prt").string());
    int n_bodies = 0;
    unsigned int* bodies = nullptr;
    bool standard = false, other = false;
    try {
        library.import(file.c_str(), target.c_str(), "", VELMOR_import_o_s{}, IP_WORK, csys, origin, 1.0, &n_bodies,
                       &bodies);
    } catch (const std::exception&) {
        // This handler has to come first, so that the catch-all takes only what is no standard
        // exception. If the import returns normally both flags stay false, and the check on the
        // second one fails.
        standard = true;
    } catch (...) {
        other = true;
    }
    EXPECT_FALSE(standard) << "the binding failure is no standard exception";
    EXPECT_TRUE(other) << "the cleaning pass needs the repair library";
    // No handler of the library saw it: the import's mark is left for the host.
    EXPECT_EQ(qsim::undo_marks(), std::vector<std::string>{"VELMOR_import"});
    EXPECT_TRUE(rsim::running());
}

} // namespace
