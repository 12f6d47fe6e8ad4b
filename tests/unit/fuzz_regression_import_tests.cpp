/* The fuzzers' kept findings (tests/fuzz/regressions) imported whole through the library,
 * as the whole-import fuzz target imports every input: each keeps the import's promises,
 * into "DO_NOT_SAVE" and into a part of a scratch folder. */
#include <gtest/gtest.h>
#include <filesystem>
#include "import_promises.h"

namespace {

class FuzzRegressionImportTest : public LibraryTest {};

TEST_F(FuzzRegressionImportTest, EveryKeptFindingKeepsTheImportsPromises)
{
    std::filesystem::path folder = std::filesystem::path(source_file("tests/fuzz/regressions"));
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != "README.md")
            inputs.push_back(entry.path());
    ASSERT_FALSE(inputs.empty()) << "no regression inputs in " << folder;
    std::string output = make_scratch_dir("fuzz-regressions");
    for (const std::filesystem::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        std::string model = to_host(input.string());
        for (const std::string& target : {std::string("DO_NOT_SAVE"), to_host(output) + "\\regression.prt"})
            EXPECT_EQ(import_keeps_its_promises(model, target), "") << "into " << target;
    }
    reset_library();
}

} // namespace
