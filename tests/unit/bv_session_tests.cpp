/* The reader session of the bridge: starting and stopping the reader, what reaches the
 * reader (Init, Shutdown, the log callback), the progress hook, and the progress
 * function's line and forwarding to the host. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include "bvproe/bvxlatorbase.h"
#include "platform_fixture.h"
#include "sim/bvproe_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

namespace {

void host_log(int, int, const char*) {}

struct ProgressReport {
    double fraction;
    int value;
};
// Filled by host_progress and read by the tests. SetUp empties it, so its size counts the host
// calls of the current test alone.
std::vector<ProgressReport> progress_reports;

// Stands in for the host's progress callback. The value is recorded before it is overwritten, so
// the report keeps what the bridge passed in, while the -99 would show up in the reader's variable
// if the bridge handed over the reader's own storage.
int host_progress(double fraction, int* value)
{
    progress_reports.push_back({fraction, *value});
    *value = -99; // must not reach the reader
    return 1;
}

const VELMOR_callbacks_s no_callbacks = {NULL, NULL, NULL};
const VELMOR_callbacks_s log_only = {host_log, NULL, NULL};
const VELMOR_callbacks_s progress_only = {NULL, host_progress, NULL};
const VELMOR_callbacks_s both_callbacks = {host_log, host_progress, NULL};

/* Every test starts with the bridge stopped and the reader's records empty, whatever an
 * earlier test of the program left behind. */
class BvSessionTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The stop comes before the reset because stopping a bridge left running calls the reader,
        // and those calls must not count among the test's own.
        stop_quietly();
        reset_platform();
        progress_reports.clear();
    }
    void TearDown() override
    {
        // A test that set a failing shutdown result may end before it puts the result back, so it
        // is cleared here to let the stop below succeed.
        rsim::set_shutdown_result(0);
        stop_quietly();
        PlatformTest::TearDown();
    }
    // Stopping raises an exception when the reader reports a failed shutdown. It is swallowed here
    // because this stop only prepares or tidies up; tests that care about the error call
    // VELMOR_bv_shutdown themselves.
    static void stop_quietly()
    {
        try {
            VELMOR_bv_shutdown();
        } catch (const std::exception&) {
        }
    }
};

// Runs the operation and returns a copy of the exception, so code and message can be checked after
// the handler has ended. The parameter is a plain function pointer, so a lambda passed in must
// capture nothing; the callback records it uses therefore live at namespace scope. If nothing is
// raised, the test is marked failed and an exception with code 0 comes back, which lets the
// caller's checks still run.
Quennic::Error::Exception raised_by(void (*operation)())
{
    try {
        operation();
    } catch (const Quennic::Error::Exception& error) {
        return error;
    }
    ADD_FAILURE() << "no host exception raised";
    return Quennic::Error::Exception(0, "", 0, "");
}

/* A run of session calls: 'n' start with no record, 'e' with a record of null members,
 * 'l' log callback only, 'p' progress callback only, 'b' both, 's' stop. */
struct SessionCase {
    const char* steps;
    // The reader's calls over the whole run, in order. An empty list means that no step reached
    // the reader, as for a stop of a bridge that is not running.
    std::vector<std::string> reader_calls;
    bool log_registered;
    // Whether the bridge is started after the last step, judged by the installed progress
    // function.
    bool running;
};
void PrintTo(const SessionCase& c, std::ostream* os) { *os << "steps " << c.steps; }

class BvSessionStates : public BvSessionTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(BvSessionStates, ReaderSeesExactlyTheCallsOfTheStateTable)
{
    const SessionCase& c = GetParam();
    // The steps share one session with no reset between them, so the recorded calls add up. For
    // "nl" the second start finds the bridge running and stops it first: Init,
    // SetLogCallBack(null), Shutdown, then Init and SetLogCallBack(set).
    for (const char* step = c.steps; *step; ++step) {
        switch (*step) {
        case 'n': VELMOR_bv_initialize(NULL); break;
        case 'e': VELMOR_bv_initialize(&no_callbacks); break;
        case 'l': VELMOR_bv_initialize(&log_only); break;
        case 'p': VELMOR_bv_initialize(&progress_only); break;
        case 'b': VELMOR_bv_initialize(&both_callbacks); break;
        case 's': VELMOR_bv_shutdown(); break;
        }
    }
    EXPECT_EQ(rsim::session_calls(), c.reader_calls);
    EXPECT_EQ(rsim::log_callback(), c.log_registered ? &host_log : nullptr);
    // The progress function is installed by every start, with or without callbacks.
    EXPECT_EQ(SPAXProgressReport_fct, c.running ? &velmor__progress_cb : nullptr);
}

const std::vector<std::string> restart = {"SetLogCallBack(null)", "Shutdown", "Init"};

// A stop clears the log callback before Shutdown even if none was set, as "ns" shows. A start
// without a log callback makes no SetLogCallBack call of its own, so "np" ends with Init.
INSTANTIATE_TEST_SUITE_P(
    Cases, BvSessionStates,
    ::testing::Values(
        SessionCase{"s", {}, false, false},
        SessionCase{"ss", {}, false, false},
        SessionCase{"n", {"Init"}, false, true},
        SessionCase{"e", {"Init"}, false, true},
        SessionCase{"b", {"Init", "SetLogCallBack(set)"}, true, true},
        SessionCase{"ns", {"Init", "SetLogCallBack(null)", "Shutdown"}, false, false},
        SessionCase{"nss", {"Init", "SetLogCallBack(null)", "Shutdown"}, false, false},
        SessionCase{"nl", {"Init", "SetLogCallBack(null)", "Shutdown", "Init", "SetLogCallBack(set)"}, true, true},
        SessionCase{"np", {"Init", "SetLogCallBack(null)", "Shutdown", "Init"}, false, true},
        SessionCase{"bn", {"Init", "SetLogCallBack(set)", "SetLogCallBack(null)", "Shutdown", "Init"}, false, true},
        SessionCase{"bs", {"Init", "SetLogCallBack(set)", "SetLogCallBack(null)", "Shutdown"}, false, false}));

TEST_F(BvSessionTest, FailedInitRaisesItsCodeAndLeavesAStopStillToDo)
{
    rsim::set_init_result(7);
    Quennic::Error::Exception error = raised_by([] { VELMOR_bv_initialize(&both_callbacks); });
    EXPECT_EQ(error.askCode(), VELMOR_ERROR_READER);
    EXPECT_STREQ(error.askMessage(), "+++ Error code 7 returned from BVPROE_API::Init.");
    EXPECT_EQ(rsim::log_callback(), nullptr);
    EXPECT_EQ(SPAXProgressReport_fct, nullptr);

    rsim::set_init_result(0);
    VELMOR_bv_shutdown();
    // The failed start never got as far as setting the log callback, yet the stop still runs in
    // full: one Init, then the clearing and Shutdown.
    EXPECT_EQ(rsim::session_calls(), (std::vector<std::string>{"Init", "SetLogCallBack(null)", "Shutdown"}));
}

TEST_F(BvSessionTest, FailedShutdownRaisesItsCodeAndLeavesTheBridgeStopped)
{
    VELMOR_bv_initialize(&both_callbacks);
    rsim::set_shutdown_result(5);
    Quennic::Error::Exception error = raised_by([] { VELMOR_bv_shutdown(); });
    EXPECT_EQ(error.askCode(), VELMOR_ERROR_READER);
    // The message spells the class "BVProE_API", unlike the start's.
    EXPECT_STREQ(error.askMessage(), "+++ Error code 5 returned from BVProE_API::Shutdown.");
    EXPECT_EQ(rsim::log_callback(), nullptr);
    EXPECT_EQ(SPAXProgressReport_fct, nullptr);

    rsim::set_shutdown_result(0);
    int value = 3;
    // Called directly because the reader's hook is null by now. The bridge's function can still
    // run, and the empty report list shows that it no longer knows the host's callback.
    velmor__progress_cb(0.5, value);
    EXPECT_TRUE(progress_reports.empty()) << "the stored progress callback was not cleared";

    // Stopped: the next start does not stop the reader first.
    VELMOR_bv_initialize(NULL);
    std::vector<std::string> calls = rsim::session_calls();
    // The last entry alone would also be Init if the start had stopped the reader first. The count
    // of one Shutdown, the failed one, rules that out.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 1, calls.end()), std::vector<std::string>{"Init"});
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Shutdown"), 1);
}

struct ProgressCase {
    double fraction;
    // The line begins with a carriage return and has no newline, so on a terminal each report
    // overwrites the one before. The percentage has no decimals: 0.333 gives 33.
    const char* line;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << "fraction " << c.fraction; }

class BvProgressLine : public BvSessionTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(BvProgressLine, PrintsThePercentageAndForwardsACopyOfTheReadersValue)
{
    VELMOR_bv_initialize(&progress_only);
    int reader_value = 17;
    testing::internal::CaptureStdout();
    SPAXProgressReport_fct(GetParam().fraction, reader_value);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().line);
    // An assertion, not an expectation, because the next lines index the first report and must not
    // run on an empty vector.
    ASSERT_EQ(progress_reports.size(), 1u);
    EXPECT_EQ(progress_reports[0].fraction, GetParam().fraction);
    EXPECT_EQ(progress_reports[0].value, 17);
    EXPECT_EQ(reader_value, 17) << "the host's write reached the reader";
}

INSTANTIATE_TEST_SUITE_P(Fractions, BvProgressLine,
                         ::testing::Values(ProgressCase{0.0, "\rTranslation Progress : 0 %"},
                                           ProgressCase{0.5, "\rTranslation Progress : 50 %"},
                                           ProgressCase{0.333, "\rTranslation Progress : 33 %"},
                                           ProgressCase{1.0, "\rTranslation Progress : 100 %"}));

TEST_F(BvSessionTest, RestartWithoutProgressCallbackOnlyPrints)
{
    VELMOR_bv_initialize(&both_callbacks);
    // The second start replaces the whole record: with NULL, the progress callback stored by the
    // first start must go, while the bridge's own printing stays.
    VELMOR_bv_initialize(NULL);
    int reader_value = 4;
    testing::internal::CaptureStdout();
    SPAXProgressReport_fct(0.25, reader_value);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\rTranslation Progress : 25 %");
    EXPECT_TRUE(progress_reports.empty()) << "a callback of the earlier record was still called";
}

TEST_F(BvSessionTest, SessionRoutinesAreTracedUnderTheBridgesSourceFile)
{
    qsim::set_checking_level(1);
    qsim::set_debug_flag("VELMOR_debug_trace", true);
    // Cleared after the fixture's own stop, so that the journal holds only the calls made below.
    sim::journal_clear();
    VELMOR_bv_initialize(NULL);
    VELMOR_bv_initialize(&progress_only);
    int reader_value = 0;
    testing::internal::CaptureStdout();
    SPAXProgressReport_fct(1.0, reader_value);
    testing::internal::GetCapturedStdout();
    qsim::set_checking_level(0);
    std::vector<std::string> traced;
    // Routines are listed in the order they are entered. The second start finds the bridge
    // running, so VELMOR_bv_shutdown appears between its own entry and the registration of
    // callbacks; the progress call comes last.
    for (const char* name : {"VELMOR_bv_initialize", "velmor__register_callbacks", "VELMOR_bv_initialize",
                             "VELMOR_bv_shutdown", "velmor__register_callbacks", "velmor__progress_cb"})
        traced.push_back(std::string(VELMOR_BV_SOURCE) + " " + name);
    EXPECT_EQ(sim::journal_lines("debug_routine"), traced);
    // Back at zero, so every traced routine that raised the indentation on entry also lowered it
    // on leaving.
    EXPECT_EQ(DEBUG_indentation, 0);
}

} // namespace
