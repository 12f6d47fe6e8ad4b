/* The routine trace convention and the exported memory check. */
#include <gmock/gmock.h>
#include <stdexcept>
#include "library_fixture.h"
#include "sim/quennic_sim.h"
#include "velmor_trace.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The empty body makes this the leaf of the trace tree: its whole trace is one entering and one
// leaving line, at the depth its caller has reached.
void inner_routine()
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "inner_routine", true), [&](velmor__frame_s&) {});
}

void outer_routine(bool early)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "outer_routine", true), [&](velmor__frame_s&) {
        // This return leaves the lambda and not outer_routine itself, so control goes back into
        // velmor__traced, which can still write the exit line.
        if (early)
            return;
        inner_routine();
    });
}

void raising_routine()
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "raising_routine", true), [&](velmor__frame_s&) {
        ERROR_raise(VELMOR_SOURCE, __LINE__, 42, "raised on purpose");
    });
}

void leaking_routine(void** block)
{
    // The block is 10 * 4 = 40 bytes and outlives the routine on purpose. Its address goes out
    // through the parameter, and the caller must give it to SM_free.
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "leaking_routine", true),
                   [&](velmor__frame_s&) { *block = SM_calloc_persistent(10, 4); });
}

class TraceTest : public LibraryTest {
protected:
    // Tracing needs both settings: the flag picks the output and the checking level lets it
    // through. The level-zero test sets the flags alone and expects silence.
    void trace_on()
    {
        qsim::set_checking_level(1);
        qsim::set_debug_flag("VELMOR_debug_trace", true);
    }
};

TEST_F(TraceTest, LevelZeroPrintsNothingWhateverTheFlags)
{
    qsim::set_debug_flag("VELMOR_debug_trace", true);
    qsim::set_debug_flag("VELMOR_debug_memory", true);
    outer_routine(false);
    EXPECT_TRUE(qsim::trace_lines().empty());
    EXPECT_EQ(DEBUG_indentation, 0);
}

TEST_F(TraceTest, NestedRoutinesDrawATree)
{
    trace_on();
    outer_routine(false);
    EXPECT_THAT(qsim::trace_lines(),
                ElementsAre("Entering outer_routine: ", "  Entering inner_routine: ", "  Leaving  inner_routine: default exit",
                            "Leaving  outer_routine: default exit"));
    EXPECT_EQ(DEBUG_indentation, 0);
}

TEST_F(TraceTest, IndentationStopsAtOneHundred)
{
    trace_on();
    // Starting at 98 puts the outer entry line at 98 spaces and the inner pair at 100, one step of
    // two further in.
    DEBUG_indentation = 98;
    outer_routine(false);
    std::vector<std::string> lines = qsim::trace_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(98, ' ') + "Entering outer_routine: ");
    EXPECT_EQ(lines[1], std::string(100, ' ') + "Entering inner_routine: ");
    EXPECT_EQ(lines[2], std::string(100, ' ') + "Leaving  inner_routine: default exit");
    // Back at the starting value: leaving the routines undid what entering them added.
    EXPECT_EQ(DEBUG_indentation, 98);
}

TEST_F(TraceTest, EarlyReturnStillExits)
{
    trace_on();
    outer_routine(true);
    EXPECT_THAT(qsim::trace_lines(), ElementsAre("Entering outer_routine: ", "Leaving  outer_routine: default exit"));
    EXPECT_EQ(DEBUG_indentation, 0);
}

TEST_F(TraceTest, ErrorPassingOutSkipsExitAndLeavesIndentationRaised)
{
    trace_on();
    qsim::set_debug_flag("VELMOR_debug_memory", true);
    EXPECT_THROW(raising_routine(), Quennic::Error::Exception);
    EXPECT_THAT(qsim::trace_lines(), ElementsAre("Entering raising_routine: "));
    // One step of two was added on entry and stays, because the exception passes the code that
    // would take it off again.
    EXPECT_EQ(DEBUG_indentation, 2);
    EXPECT_TRUE(qsim::log_lines().empty()) << "no memory check on the error path";
}

TEST_F(TraceTest, MemoryCheckReportsUnfreedBytesTwice)
{
    qsim::set_checking_level(1);
    qsim::set_debug_flag("VELMOR_debug_memory", true);
    void* block = nullptr;
    // Capturing has to start before the routine runs, since the report is printed while the
    // routine exits. The same text is expected in the log as well, hence the two checks.
    testing::internal::CaptureStdout();
    leaking_routine(&block);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("leaking_routine: *** 40 BYTES OF UNFREED MEMORY ***\n"));
    EXPECT_THAT(qsim::log_lines(), ElementsAre("leaking_routine: *** 40 BYTES OF UNFREED MEMORY ***\n"));
    SM_free(block);
}

TEST_F(TraceTest, MemoryFlagOnlyOnExitCountsEverythingInUse)
{
    // The snapshot stays the cleared record, so every byte in use shows as unfreed.
    void* held = SM_calloc_persistent(1, 16);
    // With all counts at zero nothing is subtracted, so the result equals the bytes in use. The 16
    // bytes held above make sure that is more than zero.
    SM_statistics_s cleared = {};
    int64_t difference = VELMOR__debug_check_memory("late", &cleared);
    EXPECT_EQ(difference, qsim::bytes_in_use());
    EXPECT_GT(difference, 0);
    SM_free(held);
}

TEST_F(TraceTest, FreeingMoreThanAllocatedIsReportedAsNegative)
{
    void* held = SM_calloc_persistent(1, 24);
    SM_statistics_s before = {};
    // The snapshot is taken while the 24 bytes are still held. Freeing them afterwards gives a
    // difference of -24, which is both returned and printed with its sign.
    SM_ask_statistics(&before);
    SM_free(held);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VELMOR__debug_check_memory("freer", &before), -24);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("freer: *** -24 BYTES OF UNFREED MEMORY ***"));
}

TEST_F(TraceTest, FailedValidationRaisesWithItsCode)
{
    void* block = SM_calloc_persistent(1, 8);
    SM_free(block);
    SM_free(block); // a double free the heap validation will report
    SM_statistics_s before = {};
    SM_ask_statistics(&before);
    // The heap is validated here first to learn the code that the memory check should raise. If it
    // were 0, there would be no error to compare, so the test stops at the assertion.
    int validation = SM_validate_all();
    ASSERT_NE(validation, 0);
    try {
        VELMOR__debug_check_memory("checked", &before);
        FAIL() << "no error raised";
    } catch (const Quennic::Error::Exception& error) {
        EXPECT_EQ(error.askCode(), validation);
        EXPECT_EQ(std::string(error.askMessage()),
                  "In velmor: Error returned from SM_validate_all: " + std::to_string(validation));
    }
    // The double free was deliberate, so the simulator is reset once the error has been compared.
    qsim::reset();
}

} // namespace
