/* The fault sweep: every platform call that one import makes (host, kernel, repair
 * library, reader, every host memory allocation) is made to fail in turn, once on its own
 * and once from that call on, until a pass injects nothing.  After every pass the import
 * has either completed or raised a host error; when it raised, the host model is as it was
 * and no mark of the import is left; host memory is back to its baseline apart from what
 * the caller owns; the heap validates; the kernel's callbacks and argument checking are
 * the host's again.  Also: a long session of imports and undos that must not grow. */
#include <gmock/gmock.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include "library_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

namespace {

const int injected_code = 4242;

struct ImportCase {
    const char* label;
    const char* model;  /* a file of the source tree */
    const char* target; /* file name in a fresh folder */
};

struct PassOutcome {
    bool raised = false;
    int code = 0;
    std::string unexpected; /* empty when the outcome is one of the allowed ones */
};

PassOutcome run_import(const ImportCase& c, const std::string& folder)
{
    PassOutcome outcome;
    std::string model = to_host(source_file(c.model));
    std::string target = to_host(folder) + "\\" + c.target;
    const double csys[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    const double origin[3] = {10, 0, 0};
    int n_bodies = 0;
    unsigned int* bodies = nullptr;
    VELMOR_import_o_s options = every_repair_pass();
    try {
        VELMOR_import(model.c_str(), target.c_str(), "", options, IP_ORIG, csys, origin, 2.0, &n_bodies, &bodies);
    } catch (const Quennic::Error::Exception& error) {
        outcome.raised = true;
        outcome.code = error.askCode();
    } catch (const std::exception& error) {
        outcome.unexpected = std::string("a standard exception that is no host error: ") + error.what();
    } catch (...) {
        outcome.unexpected = "an exception of no standard kind";
    }
    SM_free(bodies); // the caller's, on success and when already handed out
    return outcome;
}

struct Baseline {
    std::string host_model;
    long long bytes_in_use;
    BM_logical_t check_arguments;
};

Baseline take_baseline()
{
    Baseline baseline;
    baseline.host_model = host_model_dump();
    baseline.bytes_in_use = qsim::bytes_in_use();
    baseline.check_arguments = BM_false;
    BM_SESSION_ask_check_arguments(&baseline.check_arguments);
    return baseline;
}

/* Calls whose whole job is to give memory back: when one of them fails, the platform
 * keeps that memory, and nothing the library does can free it. */
bool releases_memory(const std::string& call)
{
    return call == "PX_BREP_free_states" || call == "BM_TOPOL_track_r_f" || call == "BM_MEMORY_free";
}

/* Calls that give the kernel its process-wide state back: failing from then on, the
 * kernel cannot be given it back; the import must then fail and say so. */
bool restores_kernel_state(const std::string& call)
{
    return call == "BM_MEMORY_register_callbacks" || call == "BM_ERROR_register_callbacks" ||
           call == "BM_SESSION_set_check_arguments";
}

/* What is wrong after a pass, or "" when everything holds. */
std::string check_pass(const std::string& call, sim::FaultMode mode, const PassOutcome& outcome,
                       const Baseline& baseline)
{
    if (!outcome.unexpected.empty())
        return outcome.unexpected;
    std::string wrong;
    if (outcome.raised) {
        if (host_model_dump() != baseline.host_model)
            wrong += " host model not rolled back;";
        for (const std::string& mark : qsim::undo_marks())
            if (mark == "VELMOR_import")
                wrong += " the import's undo mark is left;";
    }
    bool kernel_state_lost = mode == sim::FaultMode::from_then_on && restores_kernel_state(call);
    if (kernel_state_lost) {
        if (!outcome.raised)
            wrong += " the kernel kept the read's state, yet the import reported success;";
        qsim::register_kernel_callbacks();
        BM_SESSION_set_check_arguments(baseline.check_arguments);
    }
    if (!releases_memory(call) && qsim::bytes_in_use() != baseline.bytes_in_use)
        wrong += " host memory " + std::to_string(qsim::bytes_in_use() - baseline.bytes_in_use) + " bytes off;";
    if (int validation = SM_validate_all())
        wrong += " heap validation " + std::to_string(validation) + ";";
    wrong += kernel_callbacks_not_restored();
    BM_logical_t check = BM_false;
    BM_SESSION_ask_check_arguments(&check);
    if (check != baseline.check_arguments)
        wrong += " kernel argument checking not restored;";
    return wrong;
}

struct SweepReport {
    long points = 0;
    long held = 0;
    std::vector<std::string> failures;
};

SweepReport sweep(const ImportCase& c)
{
    // A clean pass names the calls the import makes.
    reset_library();
    std::string folder = make_scratch_dir("sweep");
    sim::fault_clear();
    PassOutcome clean = run_import(c, folder);
    EXPECT_FALSE(clean.raised) << c.label << ": the clean import failed with " << clean.code;
    std::vector<std::string> names = sim::fault_call_names();
    std::filesystem::remove_all(folder);
    std::map<std::string, long> occurrences;
    for (const std::string& name : names)
        ++occurrences[name];

    SweepReport report;
    for (const auto& call : occurrences) {
        for (sim::FaultMode mode : {sim::FaultMode::once, sim::FaultMode::from_then_on}) {
            // Beyond the clean pass's count, until a pass injects nothing.
            for (long nth = 1;; ++nth) {
                reset_library();
                folder = make_scratch_dir("sweep");
                Baseline baseline = take_baseline();
                sim::fault_arm(call.first, nth, injected_code, mode);
                PassOutcome outcome = run_import(c, folder);
                long injected = sim::fault_injected();
                sim::fault_clear();
                std::filesystem::remove_all(folder);
                if (injected == 0)
                    break;
                ++report.points;
                std::string wrong = check_pass(call.first, mode, outcome, baseline);
                if (wrong.empty())
                    ++report.held;
                else
                    report.failures.push_back(call.first + " #" + std::to_string(nth) +
                                              (mode == sim::FaultMode::once ? " once" : " from then on") +
                                              (outcome.raised ? " (raised " + std::to_string(outcome.code) + ")"
                                                              : " (completed)") +
                                              ":" + wrong);
            }
        }
    }
    reset_library();
    return report;
}

class FaultSweepTest : public LibraryTest {};

TEST_F(FaultSweepTest, EveryFailingCallOfAnImportIsSurvived)
{
    const ImportCase cases[] = {
        {"part import", "examples/bracket.prt", "bracket.prt"},
        {"assembly import", "examples/gearbox.asm", "gearbox.prt"},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.label);
        SweepReport report = sweep(c);
        std::printf("\nfault sweep, %s: %ld of %ld points held\n", c.label, report.held, report.points);
        EXPECT_GT(report.points, 100);
        EXPECT_EQ(report.held, report.points);
        for (size_t i = 0; i < report.failures.size() && i < 40; ++i)
            ADD_FAILURE() << report.failures[i];
    }
}

} // namespace

namespace {

/* Two hundred imports, each undone, in one process: host memory and the kernel's
 * entities do not grow.  What the import leaves behind by design is counted exactly:
 * the placement transform made while the reader's partition is current stays in the
 * kernel (no undo removes that partition), and the reader's attribute definitions are
 * made once for the session. */
TEST_F(FaultSweepTest, LongSessionOfImportsAndUndosDoesNotGrow)
{
    const ImportCase cases[] = {
        {"part import", "examples/bracket.prt", "bracket.prt"},
        {"assembly import", "examples/gearbox.asm", "gearbox.prt"},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.label);
        reset_library();
        std::string folder = make_scratch_dir("session");
        long long memory_at_start = 0;
        long entities_at_start = 0, transforms_at_start = 0, definitions_at_start = 0;
        long transforms_per_import = 0;
        const int iterations = 200;
        for (int i = 0; i < iterations; ++i) {
            ASSERT_FALSE(run_import(c, folder).raised) << "iteration " << i;
            ASSERT_TRUE(qsim::undo_last_mark());
            ASSERT_TRUE(qsim::undo_marks().empty());
            if (i == 0) {
                // After the first round the session's one-off entities exist.
                memory_at_start = qsim::bytes_in_use();
                transforms_at_start = bvk::alive_count_of_class(BM_CLASS_transf);
                definitions_at_start = bvk::alive_count_of_class(BM_CLASS_attdef);
                entities_at_start = bvk::alive_count() - transforms_at_start;
            }
            if (i == 1)
                transforms_per_import = bvk::alive_count_of_class(BM_CLASS_transf) - transforms_at_start;
        }
        EXPECT_EQ(qsim::bytes_in_use(), memory_at_start);
        EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_attdef), definitions_at_start);
        long transforms = bvk::alive_count_of_class(BM_CLASS_transf);
        EXPECT_EQ(bvk::alive_count() - transforms, entities_at_start) << "nothing but placement transforms may stay";
        // The transform made while the reader's partition is current stays; those the
        // later transfers of an assembly make land in the undo's partitions and go with them.
        EXPECT_EQ(transforms - transforms_at_start, (iterations - 1) * transforms_per_import);
        std::printf("\nlong session, %s: %d imports and undos; kernel keeps %ld placement transform%s per import, "
                    "%ld attribute definitions for the session; host memory flat at %lld bytes\n",
                    c.label, iterations, transforms_per_import, transforms_per_import == 1 ? "" : "s",
                    definitions_at_start, memory_at_start);
        std::filesystem::remove_all(folder);
    }
}

} // namespace
