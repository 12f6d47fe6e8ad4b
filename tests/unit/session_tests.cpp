/* The session: initialise and shut down in every state, the callback copies, the
 * conversion summary, and the load entry's reasons. */
#include <gmock/gmock.h>
#include "library_fixture.h"
#include "sim/bvproe_sim.h"
#include "sim/quennic_sim.h"

using ::testing::ElementsAre;

namespace {

// Drives the library's initialise, shutdown and load entry against a simulated reader, then checks
// the global velmor_session and the simulator's counters. The session and the reader are separate
// states: the load entry starts the reader without opening a session, while initialising opens
// one. The fixture stops the reader and zeroes the session before each test, so a test may write
// counters straight into velmor_session. Results set on the simulator make the reader's start or
// stop fail.
void host_log(int, int, const char*) {}
// Compared by address in these tests, to show which callback the session holds.
int host_progress(double, int*) { return 0; }

class SessionTest : public LibraryTest {};

TEST_F(SessionTest, SecondInitializeChangesNothing)
{
    VELMOR_callbacks_s first = {host_log, nullptr, nullptr};
    VELMOR_initialize(&first);
    // A mark that a reset would wipe out: opening a session sets the counters to zero, and the
    // second call must not.
    velmor_session.n_read = 4;
    VELMOR_callbacks_s second = {nullptr, host_progress, nullptr};
    VELMOR_initialize(&second);

    EXPECT_EQ(velmor_session.callbacks.log_callback, &host_log);
    EXPECT_EQ(velmor_session.callbacks.progress_callback, nullptr);
    EXPECT_EQ(velmor_session.n_read, 4);
    EXPECT_EQ(rsim::init_calls(), 1);
}

TEST_F(SessionTest, CallbacksAreCopiedAndReservedStaysZero)
{
    int host_data = 0;
    // A pointer that is not null goes into the last member, to show that it is not taken over into
    // the session.
    VELMOR_callbacks_s callbacks = {nullptr, host_progress, &host_data};
    VELMOR_initialize(&callbacks);
    EXPECT_EQ(velmor_session.callbacks.log_callback, nullptr);
    EXPECT_EQ(velmor_session.callbacks.progress_callback, &host_progress);
    EXPECT_EQ(velmor_session.callbacks.reserved, nullptr);
    EXPECT_EQ(rsim::log_callback(), nullptr) << "only a log callback is handed to the reader";
}

TEST_F(SessionTest, InitializeWithNullRegistersNothing)
{
    VELMOR_initialize(nullptr);
    EXPECT_TRUE(velmor_session.initialised);
    EXPECT_TRUE(rsim::running());
    EXPECT_EQ(rsim::log_callback(), nullptr);
}

TEST_F(SessionTest, ShutdownWithoutSessionDoesNotTouchReader)
{
    // Starts the reader alone, so there is something a wrong shutdown could stop.
    VELMOR_bv_initialize(nullptr); // as the load entry leaves it
    // Counted after the start and compared as a difference, because the fixture may already have
    // stopped the reader once.
    int shutdowns = rsim::shutdown_calls();
    VELMOR_shutdown();
    VELMOR_shutdown();
    EXPECT_EQ(rsim::shutdown_calls(), shutdowns);
    EXPECT_TRUE(rsim::running());
}

TEST_F(SessionTest, SummaryReportsTheLargerOfReadAndConverted)
{
    velmor_session.n_read = 3;
    velmor_session.n_converted = 5;
    velmor_session.n_checked = 2;
    velmor_session.status = 9;
    // Filled with -1 so that a value the function did not write would show.
    int values[4] = {-1, -1, -1, -1};
    VELMOR_get_conversion_summary(&values[0], &values[1], &values[2], &values[3]);
    // The first value is the larger of 3 and 5, the second the converted count itself. The other
    // two are passed through as they are.
    EXPECT_THAT(values, ElementsAre(5, 5, 2, 9));
}

TEST_F(SessionTest, CountersSurviveShutdownAndResetOnNextInitialize)
{
    VELMOR_initialize(nullptr);
    velmor_session.n_read = 7;
    velmor_session.status = 3;
    VELMOR_shutdown();
    int values[4];
    VELMOR_get_conversion_summary(&values[0], &values[1], &values[2], &values[3]);
    // The larger of 7 read and 0 converted is 7, so the summary can still be fetched once the
    // session is closed.
    EXPECT_THAT(values, ElementsAre(7, 0, 0, 3));
    VELMOR_initialize(nullptr);
    VELMOR_get_conversion_summary(&values[0], &values[1], &values[2], &values[3]);
    EXPECT_THAT(values, ElementsAre(0, 0, 0, 0));
}

// Shows the order inside the initialisation: the callbacks are copied, the reader is started, and
// the counters are reset and the session marked open only when that succeeds. This is why n_read
// keeps its 2 here.
TEST_F(SessionTest, FailedReaderStartLeavesSessionClosedAndIsRetried)
{
    rsim::set_init_result(7);
    velmor_session.n_read = 2;
    VELMOR_callbacks_s callbacks = {host_log, nullptr, nullptr};
    try {
        VELMOR_initialize(&callbacks);
        FAIL() << "no error raised";
    } catch (const Quennic::Error::Exception& error) {
        EXPECT_EQ(error.askCode(), 3750004);
        EXPECT_STREQ(error.askMessage(), "+++ Error code 7 returned from BVPROE_API::Init.");
    }
    EXPECT_FALSE(velmor_session.initialised);
    EXPECT_EQ(velmor_session.n_read, 2);
    EXPECT_EQ(velmor_session.callbacks.log_callback, &host_log) << "the copy is made before the reader starts";

    rsim::set_init_result(0);
    // The retry reaches the reader because the failed attempt left the session marked as closed.
    VELMOR_initialize(&callbacks);
    EXPECT_TRUE(velmor_session.initialised);
}

TEST_F(SessionTest, FailedReaderStopKeepsSessionOpenUntilSecondShutdown)
{
    VELMOR_initialize(nullptr);
    rsim::set_shutdown_result(5);
    try {
        VELMOR_shutdown();
        FAIL() << "no error raised";
    } catch (const Quennic::Error::Exception& error) {
        EXPECT_EQ(error.askCode(), 3750004);
        EXPECT_STREQ(error.askMessage(), "+++ Error code 5 returned from BVProE_API::Shutdown.");
    }
    // The flag is cleared only after the reader has stopped. Were it cleared earlier, the next
    // shutdown would find no session and do nothing.
    EXPECT_TRUE(velmor_session.initialised);
    VELMOR_shutdown();
    EXPECT_FALSE(velmor_session.initialised);
}

TEST_F(SessionTest, LoadEntryStartsAndStopsTheReader)
{
    struct Case {
        unsigned long reason;
        bool running_after;
    };
    // The order matters, since each case starts from the state the one before left: 1 starts the
    // reader, 2 and 3 leave it running, 0 stops it, and 7 does not start it again.
    for (const Case& c : {Case{1, true}, Case{2, true}, Case{3, true}, Case{0, false}, Case{7, false}}) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(DllMain(nullptr, c.reason, nullptr), 1);
        EXPECT_EQ(rsim::running(), c.running_after);
    }
    EXPECT_FALSE(velmor_session.initialised) << "the load entry never opens the session";
}

TEST_F(SessionTest, LoadEntryAssertsOnUnknownReason)
{
    // Checking must be on for the assertion to be recorded.
    qsim::set_checking_level(1);
    DllMain(nullptr, 9, nullptr);
    std::vector<qsim::Assertion> assertions = qsim::assertions();
    // Fatal on failure, because the next lines read the first element.
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].text, "FALSE");
    EXPECT_EQ(assertions[0].file, "velmor_bv_interface");
}

TEST_F(SessionTest, SavedPartNameTest)
{
    struct Case {
        const char* name;
        bool saved;
    };
    // The text after the last backslash must equal DO_NOT_SAVE exactly, including case. A forward
    // slash does not separate folders, so C:/parts/DO_NOT_SAVE counts as one name and is saved; an
    // added extension, or the word as a folder name, also leaves the part saved.
    for (const Case& c : {Case{"C:\\parts\\DO_NOT_SAVE", false}, Case{"DO_NOT_SAVE", false},
                          Case{"C:/parts/DO_NOT_SAVE", true}, Case{"do_not_save", true},
                          Case{"C:\\parts\\DO_NOT_SAVE.prt", true}, Case{"C:\\DO_NOT_SAVE\\a.prt", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velmor__is_saved_part_name(c.name), c.saved);
    }
}

} // namespace
