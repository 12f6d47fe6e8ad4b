/* Files read by the stand-in reader as a whole: the examples read as their names
 * promise, every input the fuzzer once found troublesome (tests/fuzz/regressions) is
 * read or refused cleanly, leaving nothing in the kernel when it is refused, and a STEP
 * file goes to the STEP module. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include "bvkernel/bvkernel.h"
#include "bvproe/bvproe.h"
#include "platform_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/bvproe_sim.h"

namespace {

class ReaderFilesTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        BVPROE_OPTION::BVPROE_SetTransferAttributes(true);
    }

    /* Reads a file; the entity array is freed here. */
    int read(const std::string& native_path, int& count)
    {
        int* entities = nullptr;
        std::string host = to_host(native_path);
        int result = BVPROE_API::ReadPROE(host.c_str(), "", &count, &entities, "");
        if (entities != nullptr)
            BM_MEMORY_free(entities);
        return result;
    }
};

TEST_F(ReaderFilesTest, ExamplesReadAsTheirNamesPromise)
{
    struct Case {
        const char* file;
        int result;
        int count;
        long bodies;
        long assemblies;
    } cases[] = {
        {"bracket.prt", 0, 1, 1, 0},
        {"box-with-hole.prt", 0, 1, 1, 0},
        {"gearbox.asm", 0, 1, 7, 3},
        {"refused.prt", BVPROE_ERROR, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        reset_platform();
        BVPROE_OPTION::BVPROE_SetTransferAttributes(true);
        int count = -1;
        EXPECT_EQ(read(std::string(VELMOR_TEST_SOURCE_DIR) + "/examples/" + c.file, count), c.result);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_body), c.bodies);
        EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_assembly), c.assemblies);
    }
}

TEST_F(ReaderFilesTest, FuzzRegressionsAreReadOrRefusedCleanly)
{
    std::filesystem::path folder = std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests" / "fuzz" / "regressions";
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != "README.md")
            inputs.push_back(entry.path());
    ASSERT_FALSE(inputs.empty()) << "no regression inputs in " << folder;
    BVPROE_OPTION::BVPROE_SetExportNonmanifoldFaces(true);
    for (const std::filesystem::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        long alive_before = bvk::alive_count();
        int count = -1;
        int result = read(input.string(), count);
        if (result == BVPROE_ERROR) {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(bvk::alive_count(), alive_before);
        } else {
            EXPECT_EQ(result, rsim::reads().back().result);
            EXPECT_GE(count, 0);
        }
    }
}

TEST_F(ReaderFilesTest, StepFileIsReadByTheStepModule)
{
    int count = -1;
    // One of our own STEP files: the dispatch must not depend on the shared data folder.
    int result = read(source_file("examples/box.stp"), count);
    EXPECT_EQ(result, 0) << (rsim::reads().back().log.empty() ? "" : rsim::reads().back().log.back());
    EXPECT_GE(count, 1);
    EXPECT_GT(bvk::alive_count_of_class(BM_CLASS_body), 0);
}

} // namespace
