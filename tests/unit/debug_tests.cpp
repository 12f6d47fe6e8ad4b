/* The two debug routines: the transmit dump of the bodies just read (its file beside the
 * ProE file, the kernel's options, vkierr, a refused dump into the status) and the body
 * check (its line appended to "bvproe_log_file.txt" in the current folder, a refused
 * check into the status with no line, a file that cannot be opened skipping the check). */
#include <gmock/gmock.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include "library_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

namespace {

const int refusal = 6262;

class DebugTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        folder = make_scratch_dir("debug");
    }

    /* Kernel tags in a block of host memory, as the read hands them to the dump. */
    unsigned* parts_block(const std::vector<BM_ENTITY_t>& tags)
    {
        unsigned* block = static_cast<unsigned*>(SM_calloc_persistent(static_cast<int>(tags.size()), sizeof(unsigned)));
        for (size_t i = 0; i < tags.size(); ++i)
            block[i] = static_cast<unsigned>(tags[i]);
        return block;
    }

    std::string folder;
};

TEST_F(DebugTest, DumpGoesBesideTheProeFileUnderItsNameCutAtTheLastDot)
{
    struct Case {
        const char* proe_name;
        const char* dump_name;
    } cases[] = {
        {"gear.prt", "gear.x_t"},
        {"gear.prt.3", "gear.prt.x_t"},
        {"no_extension", "no_extension.x_t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proe_name);
        BM_ENTITY_t box = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
        unsigned* parts = parts_block({box});
        vkierr.mode = 0;
        velmor_session.status = 0;
        std::string proe = to_host(folder) + "\\" + c.proe_name;
        velmor_debug_dump_bm_transmit_file(proe.c_str(), 1, parts);
        SM_free(parts);

        std::string dump = read_file(folder + "/" + c.dump_name);
        EXPECT_THAT(dump, ::testing::StartsWith("BVKERNEL TRANSMIT 1\nformat 18220 user_fields 1\nparts 1 " +
                                                std::to_string(box) + "\n"));
        EXPECT_EQ(vkierr.mode, 9);
        EXPECT_EQ(velmor_session.status, 0);
    }
}

TEST_F(DebugTest, RefusedDumpGoesIntoTheStatusAndNoFurther)
{
    BM_ENTITY_t box = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    unsigned* parts = parts_block({box});
    std::string proe = to_host(folder) + "\\gear.prt";
    long long bytes_before = qsim::bytes_in_use();
    sim::fault_arm("BM_PART_transmit", 1, refusal);
    EXPECT_NO_THROW(velmor_debug_dump_bm_transmit_file(proe.c_str(), 1, parts));
    EXPECT_EQ(sim::fault_injected(), 1);
    sim::fault_clear();
    EXPECT_EQ(qsim::bytes_in_use(), bytes_before) << "the dump's name is freed on a refusal too";
    SM_free(parts);

    EXPECT_EQ(velmor_session.status, refusal);
    EXPECT_FALSE(file_exists(folder + "/gear.x_t"));
}

TEST_F(DebugTest, NothingReadIsNothingDumped)
{
    std::string proe = to_host(folder) + "\\gear.prt";
    sim::fault_arm("*", 1000000, refusal); // counts the calls, fails none
    velmor_debug_dump_bm_transmit_file(proe.c_str(), 0, nullptr);
    EXPECT_THAT(sim::fault_call_names(), ::testing::Not(::testing::Contains("BM_PART_transmit")));
    sim::fault_clear();
    EXPECT_FALSE(file_exists(folder + "/gear.x_t"));
}

/* The body check writes into the current folder: each case runs in the scratch folder. */
class BodyCheckTest : public DebugTest {
protected:
    void SetUp() override
    {
        DebugTest::SetUp();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous);
        DebugTest::TearDown();
    }

    /* The log is a text file: on Windows its lines end in "\r\n". */
    std::string log_text()
    {
        std::string text = read_file(folder + "/bvproe_log_file.txt");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }

    std::filesystem::path previous;
};

TEST_F(BodyCheckTest, EachCheckAppendsTheFaultCountOfTheBody)
{
    BM_ENTITY_t sound = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    bvk::BodySpec spec;
    spec.body_type = BM_BODY_type_sheet;
    spec.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    spec.edges = {{0, 1}, {1, 2}, {2, 0}};
    spec.faces = {{0, 1}}; // a loop of two vertices: a fault the check finds
    BM_ENTITY_t faulty = bvk::make_body(spec);
    ASSERT_NE(faulty, BM_ENTITY_null);
    write_file(folder + "/bvproe_log_file.txt", "earlier\n");
    long long bytes_before = qsim::bytes_in_use();

    velmor__debug_check_body(static_cast<unsigned>(sound));
    velmor__debug_check_body(static_cast<unsigned>(faulty));

    // The two-vertex loop is the one fault of the second body.
    EXPECT_EQ(log_text(), "earlier\nBody contains 0 faults\nBody contains 1 faults\n");
    EXPECT_EQ(qsim::bytes_in_use(), bytes_before) << "the fault array was freed";
    EXPECT_EQ(bvk::own_blocks_in_use(), 0);
    EXPECT_EQ(velmor_session.status, 0);
}

TEST_F(BodyCheckTest, RefusedCheckGoesIntoTheStatusAndWritesNoLine)
{
    BM_ENTITY_t box = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    sim::fault_arm("BM_BODY_check", 1, refusal);
    EXPECT_NO_THROW(velmor__debug_check_body(static_cast<unsigned>(box)));
    EXPECT_EQ(sim::fault_injected(), 1);
    sim::fault_clear();
    EXPECT_EQ(velmor_session.status, refusal);
    EXPECT_EQ(log_text(), "");
}

TEST_F(BodyCheckTest, LogThatCannotBeOpenedSkipsTheCheck)
{
    std::filesystem::create_directory(folder + "/bvproe_log_file.txt");
    BM_ENTITY_t box = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    sim::fault_arm("*", 1000000, refusal); // counts the calls, fails none
    velmor__debug_check_body(static_cast<unsigned>(box));
    EXPECT_THAT(sim::fault_call_names(), ::testing::Not(::testing::Contains("BM_BODY_check")));
    sim::fault_clear();
    EXPECT_EQ(velmor_session.status, 0);
}

} // namespace
