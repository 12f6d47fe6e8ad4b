/* The fault sweep: every platform call that one import makes (host, kernel, repair
 * library, reader, every host memory allocation) is made to fail in turn, once on its own
 * and once from that call on, until a pass injects nothing.  After every pass the import
 * has either completed or raised a host error; when it raised, the host model is as it was
 * and no mark of the import is left; host memory is back to its baseline apart from what
 * the caller owns; the heap validates; the kernel's callbacks and argument checking are
 * the host's again.  Also: a long session of imports and undos that must not grow. */
#include <gmock/gmock.h>
#include <algorithm>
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
    const char* model;      /* a file of the source tree, or nullptr for model_json */
    const char* model_json; /* written into the pass's folder when model is nullptr */
    const char* target;     /* file name in the pass's folder */
    bool succeeds;          /* what a pass without a fault does */
};

/* Two solids: the second lies so far out that placing it at twice the size sends it to
 * infinity, so the transfer fails after the first body is in the host. */
const char* const transfer_failing_model = R"({
  "format": "velmor-model", "version": 1, "units": "m",
  "parts": {"pair": {"bodies": [
    {"name": "NEAR", "colour": [0.9, 0.1, 0.1], "box": {"min": [0, 0, 0], "max": [1, 1, 1]}},
    {"name": "FAR", "box": {"min": [0, 0, 0], "max": [1e308, 1, 1]}}
  ]}},
  "top": ["pair"]
})";

const ImportCase sweep_cases[] = {
    {"part import", "examples/bracket.prt", nullptr, "bracket.prt", true},
    {"assembly import", "examples/gearbox.asm", nullptr, "gearbox.prt", true},
    {"refused import", "examples/refused.prt", nullptr, "refused.prt", false},
    {"failing transfer", nullptr, transfer_failing_model, "pair.prt", false},
};

struct PassOutcome {
    bool raised = false;
    int code = 0;
    std::string message;
    std::string unexpected; /* empty when the outcome is one of the allowed ones */
};

PassOutcome run_import(const ImportCase& c, const std::string& folder)
{
    PassOutcome outcome;
    std::string model = c.model ? to_host(source_file(c.model)) : write_model(folder, "model.prt", c.model_json);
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
        outcome.message = error.askMessage();
    } catch (const std::exception& error) {
        outcome.unexpected = std::string("a standard exception that is no host error: ") + error.what();
    } catch (...) {
        outcome.unexpected = "an exception of no standard kind";
    }
    SM_free(bodies); // the caller's, on success and when already handed out
    return outcome;
}

/* The host model without its tags (they differ from pass to pass). */
std::string host_model_shape()
{
    std::string text;
    auto object = [&](const char* kind, const qsim::FaceRecord& record) {
        text += std::string("    ") + kind + " \"" + record.name + "\" colour " + std::to_string(record.color) + "\n";
    };
    for (const qsim::PartRecord& part : qsim::parts()) {
        text += "part \"" + part.file_name + "\" units " + std::to_string(part.units) + "\n";
        for (const qsim::BodyRecord& body : part.bodies) {
            text += "  body \"" + body.name + "\" colour " + std::to_string(body.color) + " layer " +
                    std::to_string(body.layer) + "\n";
            for (const qsim::FaceRecord& face : body.faces)
                object("face", face);
            for (const qsim::FaceRecord& edge : body.edges)
                object("edge", edge);
        }
        for (const qsim::InstanceRecord& instance : part.instances) {
            text += "  instance of \"" + instance.child_file + "\"";
            for (double element : instance.matrix)
                text += " " + std::to_string(element);
            text += "\n";
        }
    }
    for (const std::string& mark : qsim::undo_marks())
        text += "undo mark " + mark + "\n";
    text += "host partitions " + std::to_string(qsim::host_partitions().size()) + "\n";
    return text;
}

std::string conversion_summary()
{
    int n_read = 0, n_converted = 0, n_checked = 0, status = 0;
    VELMOR_get_conversion_summary(&n_read, &n_converted, &n_checked, &status);
    return "read " + std::to_string(n_read) + ", converted " + std::to_string(n_converted) + ", checked " +
           std::to_string(n_checked) + ", status " + std::to_string(status);
}

/* Every file of the folder that the import wrote, by name, with its text. */
std::string files_written(const std::string& folder)
{
    std::map<std::string, std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != "model.prt")
            texts[entry.path().filename().string()] = read_file(entry.path().string());
    std::string dump;
    for (const auto& file : texts)
        dump += "== " + file.first + "\n" + file.second + "\n";
    return dump;
}

void empty_folder(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(entry.path());
}

/* The kernel entities outside the host's partitions: what is left of the read. */
bvk::Census read_residue() { return bvk::census(qsim::host_partitions()); }

/* What one import left behind. */
struct PassState {
    PassOutcome outcome;
    bvk::Census census;
    bvk::Census residue;
    std::string host_model;
    std::string summary;
    std::string files; /* only of completed passes */
};

/* clean: the clean pass to compare with, or nullptr for the clean pass itself.  The host
 * model and the files are taken only where they can tell: a pass that raised, or whose
 * census or summary already differs from the clean pass, is judged without them. */
PassState observe(const PassOutcome& outcome, const std::string& folder, const PassState* clean = nullptr)
{
    PassState state;
    state.outcome = outcome;
    state.census = bvk::census();
    state.residue = read_residue();
    state.summary = conversion_summary();
    bool telling = !clean || (!outcome.raised && state.census == clean->census && state.summary == clean->summary);
    if (telling) {
        state.host_model = host_model_shape();
        if (!outcome.raised)
            state.files = files_written(folder);
    }
    return state;
}

struct Baseline {
    std::string host_model;
    bvk::Census census;
    long long bytes_in_use;
    BM_logical_t check_arguments;
};

Baseline take_baseline()
{
    Baseline baseline;
    baseline.host_model = host_model_dump();
    baseline.census = bvk::census();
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

/* The calls of the roll-back itself: failing from then on, the host keeps the model and
 * the mark; the import must still fail, and the host log must say which call refused. */
bool rolls_back(const std::string& call) { return call == "UNDO_ZR_undo_to_mark" || call == "UNDO_ZR_delete_mark"; }

/* Calls that the clean-up needs to reach and delete the read entities: failing from then
 * on, the kernel keeps what they would have reached, and nothing the library does can
 * delete it. */
bool reaches_read_entities(const std::string& call)
{
    return call == "BM_ASSEMBLY_ask_instances" || call == "BM_INSTANCE_ask" || call == "BM_ENTITY_delete";
}

/* True when no class of the census holds more than in limit. */
bool census_within(const bvk::Census& census, const bvk::Census& limit)
{
    for (long bvk::Census::*count :
         {&bvk::Census::bodies, &bvk::Census::faces, &bvk::Census::edges, &bvk::Census::vertices,
          &bvk::Census::assemblies, &bvk::Census::instances, &bvk::Census::transforms, &bvk::Census::partitions,
          &bvk::Census::attribute_definitions, &bvk::Census::attributes})
        if (census.*count > limit.*count)
            return false;
    return true;
}

/* The census after a pass that raised may differ from the one before it only by what a
 * read leaves for the session (the attribute definitions, the reader's partition) and by
 * the placement transform, up to what the clean pass left of them. */
std::string census_after_raise(const bvk::Census& before, const bvk::Census& after, const bvk::Census& clean,
                               const bvk::Census& clean_residue)
{
    bvk::Census allowed = after;
    auto within = [](long before_count, long after_count, long limit) {
        return after_count >= before_count && after_count <= std::max(before_count, limit);
    };
    if (!within(before.attribute_definitions, after.attribute_definitions, clean.attribute_definitions) ||
        !within(before.partitions, after.partitions, before.partitions + clean_residue.partitions) ||
        !within(before.transforms, after.transforms, before.transforms + 1))
        return " kernel census " + bvk::census_text(after) + ", before " + bvk::census_text(before) + ";";
    allowed.attribute_definitions = before.attribute_definitions;
    allowed.partitions = before.partitions;
    allowed.transforms = before.transforms;
    if (allowed != before)
        return " kernel census " + bvk::census_text(after) + ", before " + bvk::census_text(before) + ";";
    return "";
}

const char* const copier_rule = "a name, colour or layer copier records the error in the status";

/* The documented rule under which a completed import that differs from the clean one
 * absorbed the injected failure, from the host's record of the handlers; "" when none. */
std::string absorption_rule(const ImportCase& c, const PassState& pass)
{
    const std::string code = std::to_string(injected_code);
    bool rethrown = false, acknowledged = false, in_reader_bridge = false;
    for (const std::string& line : sim::journal_lines("error")) {
        if (line == "rethrown " + code)
            rethrown = true;
        if (line == "acknowledged " + code)
            acknowledged = true;
        if (line.rfind("caught " + code + " at velmor_bv_interface:", 0) == 0)
            in_reader_bridge = true;
    }
    bool status_recorded = pass.summary.find("status " + code) != std::string::npos;
    if (!acknowledged)
        return "a platform result that the import does not examine";
    if (in_reader_bridge)
        return "a repair failure noted in the host log";
    bool assembly = std::string(c.target) == "gearbox.prt";
    if (assembly && (rethrown || !status_recorded))
        return "the assembly builder absorbs a failed component";
    if (status_recorded)
        return copier_rule;
    return "";
}

/* What is wrong after a pass, or "" when everything holds. */
std::string check_pass(const ImportCase& c, const std::string& call, sim::FaultMode mode, const PassState& pass,
                       const Baseline& baseline, const PassState& clean, std::map<std::string, long>* rules)
{
    const PassOutcome& outcome = pass.outcome;
    if (!outcome.unexpected.empty())
        return outcome.unexpected;
    std::string wrong;
    bool from_then_on = mode == sim::FaultMode::from_then_on;
    if (outcome.raised) {
        if (from_then_on && rolls_back(call)) {
            bool named = false;
            for (const std::string& line : qsim::log_lines())
                named = named || line.find(call) != std::string::npos;
            if (!named)
                wrong += " the host log does not say that " + call + " refused the roll-back;";
            ++(*rules)["the host refuses the roll-back: the import fails and says so"];
        } else {
            if (host_model_dump() != baseline.host_model)
                wrong += " host model not rolled back;";
            for (const std::string& mark : qsim::undo_marks())
                if (mark == "VELMOR_import")
                    wrong += " the import's undo mark is left;";
            std::string census_wrong = census_after_raise(baseline.census, pass.census, clean.census, clean.residue);
            if (census_wrong.empty())
                ;
            else if (from_then_on && reaches_read_entities(call))
                ++(*rules)["the kernel refuses every later call that reaches the read: what it keeps stays"];
            else if (from_then_on && call == "BM_MEMORY_register_callbacks")
                ++(*rules)["the kernel keeps the read's allocator: its assemblies cannot be walked, only deleted"];
            else
                wrong += census_wrong;
        }
    } else if (from_then_on && reaches_read_entities(call) && pass.census != clean.census) {
        ++(*rules)["the kernel refuses every later call that reaches the read: what it keeps stays"];
    } else if (!c.succeeds) {
        wrong += " an import that fails without a fault completed;";
    } else if (pass.census != clean.census || pass.host_model != clean.host_model || pass.summary != clean.summary ||
               pass.files != clean.files) {
        std::string rule = absorption_rule(c, pass);
        if (rule.empty()) {
            wrong += " completed, unlike the clean pass (summary " + pass.summary + ", kernel " +
                     bvk::census_text(pass.census) + "), under no rule;";
        } else {
            ++(*rules)[rule];
            // Whatever was absorbed, nothing of the read model may stay behind.
            bvk::Census residue = pass.residue;
            // Fewer is no leak: the placement transform or definitions not made.
            if (residue.transforms <= clean.residue.transforms)
                residue.transforms = clean.residue.transforms;
            if (residue.attribute_definitions <= clean.residue.attribute_definitions)
                residue.attribute_definitions = clean.residue.attribute_definitions;
            if (residue != clean.residue)
                wrong += " absorbed (" + rule + ") but left the read in the kernel: " + bvk::census_text(pass.residue) +
                         ", clean " + bvk::census_text(clean.residue) + ";";
            // What is absorbed leaves something out; it never adds to the kernel, but for
            // the ProE attributes that a failed copier did not get to delete from the
            // host body's kernel copy (they go with that body).
            bvk::Census limit = clean.census;
            if (rule == copier_rule)
                limit.attributes = pass.census.attributes;
            if (!census_within(pass.census, limit))
                wrong += " absorbed (" + rule + ") but the kernel holds more than after the clean pass: " +
                         bvk::census_text(pass.census) + ", clean " + bvk::census_text(clean.census) + ";";
        }
    }
    bool kernel_state_lost = from_then_on && restores_kernel_state(call);
    if (kernel_state_lost) {
        if (!outcome.raised)
            wrong += " the kernel kept the read's state, yet the import reported success;";
        qsim::register_kernel_callbacks();
        BM_SESSION_set_check_arguments(baseline.check_arguments);
    }
    if (!releases_memory(call) && qsim::bytes_in_use() != baseline.bytes_in_use)
        wrong += " host memory " + std::to_string(qsim::bytes_in_use() - baseline.bytes_in_use) + " bytes off;";
    if (int validation = SM_validate_all())
    {
        wrong += " heap validation " + std::to_string(validation) + ":";
        for (const std::string& fault : qsim::memory_faults())
            wrong += " " + fault;
        wrong += ";";
    }
    wrong += kernel_callbacks_not_restored();
    BM_logical_t check = BM_false;
    BM_SESSION_ask_check_arguments(&check);
    if (check != baseline.check_arguments)
        wrong += " kernel argument checking not restored;";
    return wrong;
}

struct SweepReport {
    long points[2] = {0, 0}; /* by mode: once, from then on */
    long held[2] = {0, 0};
    std::map<std::string, long> rules; /* absorbed passes by rule */
    std::vector<std::string> failures;
};

/* A fault that tests may plant in the stand-in kernel to prove that the sweep sees a
 * leak: run after every import, it may leave entities behind. */
using PlantedLeak = void (*)();

SweepReport sweep(const ImportCase& c, PlantedLeak plant = nullptr, const std::vector<std::string>& only_calls = {})
{
    // A clean pass names the calls the import makes and gives what the others must match.
    reset_library();
    std::string folder = make_scratch_dir("sweep");
    sim::fault_clear();
    Baseline clean_baseline = take_baseline();
    PassOutcome clean_outcome = run_import(c, folder);
    EXPECT_EQ(clean_outcome.raised, !c.succeeds) << c.label << ": the clean import, code " << clean_outcome.code;
    std::vector<std::string> names = sim::fault_call_names();
    PassState clean = observe(clean_outcome, folder);
    std::map<std::string, long> no_rules;
    // An import that fails of itself must leave the host as it found it, too.
    EXPECT_EQ(check_pass(c, "", sim::FaultMode::once, clean, clean_baseline, clean, &no_rules), "") << c.label;
    std::map<std::string, long> occurrences;
    for (const std::string& name : names)
        ++occurrences[name];

    SweepReport report;
    for (const auto& call : occurrences) {
        if (!only_calls.empty() && std::find(only_calls.begin(), only_calls.end(), call.first) == only_calls.end())
            continue;
        for (sim::FaultMode mode : {sim::FaultMode::once, sim::FaultMode::from_then_on}) {
            int m = mode == sim::FaultMode::once ? 0 : 1;
            // Beyond the clean pass's count, until a pass injects nothing.
            for (long nth = 1;; ++nth) {
                reset_library();
                empty_folder(folder);
                Baseline baseline = take_baseline();
                sim::fault_arm(call.first, nth, injected_code, mode);
                PassOutcome outcome = run_import(c, folder);
                long injected = sim::fault_injected();
                sim::fault_clear();
                if (injected == 0)
                    break;
                if (plant)
                    plant();
                ++report.points[m];
                PassState pass = observe(outcome, folder, &clean);
                std::string wrong = check_pass(c, call.first, mode, pass, baseline, clean, &report.rules);
                if (wrong.empty())
                    ++report.held[m];
                else
                    report.failures.push_back(call.first + " #" + std::to_string(nth) + (m == 0 ? " once" : " from then on") +
                                              (outcome.raised ? " (raised " + std::to_string(outcome.code) + ")"
                                                              : " (completed)") +
                                              ":" + wrong);
            }
        }
    }
    std::filesystem::remove_all(folder);
    reset_library();
    return report;
}

class FaultSweepTest : public LibraryTest {};

TEST_F(FaultSweepTest, EveryFailingCallOfAnImportIsSurvived)
{
    for (const ImportCase& c : sweep_cases) {
        SCOPED_TRACE(c.label);
        SweepReport report = sweep(c);
        std::printf("\nfault sweep, %s: once %ld of %ld points held, from then on %ld of %ld\n", c.label,
                    report.held[0], report.points[0], report.held[1], report.points[1]);
        for (const auto& rule : report.rules)
            std::printf("  absorbed %ld: %s\n", rule.second, rule.first.c_str());
        EXPECT_GT(report.points[0], 10);
        EXPECT_GT(report.points[1], 10);
        EXPECT_EQ(report.held[0], report.points[0]);
        EXPECT_EQ(report.held[1], report.points[1]);
        for (size_t i = 0; i < report.failures.size(); ++i)
            if (i < 40)
                ADD_FAILURE() << report.failures[i];
            else
                std::printf("  also: %s\n", report.failures[i].c_str());
    }
}

/* The sweep cannot pass vacuously: a fault planted in the kernel after each pass, that
 * leaves one entity behind, fails every point, whether the import raised, absorbed the
 * failure or came out as the clean pass did. */
TEST_F(FaultSweepTest, PlantedLeakOfOneKernelEntityFailsTheSweep)
{
    SweepReport report = sweep(sweep_cases[0], [] { bvk::make_assembly(); },
                               {"es7008", "ES_write_color", "BM_MEMORY_free"});
    std::printf("\nplanted leak, %s: once %ld of %ld points held, from then on %ld of %ld\n", sweep_cases[0].label,
                report.held[0], report.points[0], report.held[1], report.points[1]);
    EXPECT_GT(report.points[0], 0);
    EXPECT_GT(report.points[1], 0);
    EXPECT_EQ(report.held[0], 0);
    EXPECT_EQ(report.held[1], 0);
}

/* Faults once seen to leak or to report a wrong result: each now gives a clear error or
 * the clean pass's summary, with nothing of the read model left in the kernel. */
TEST_F(FaultSweepTest, FaultsOnceMishandledGiveAClearErrorOrTheCleanResult)
{
    const ImportCase& part = sweep_cases[0];
    const ImportCase& assembly = sweep_cases[1];
    const ImportCase& refused = sweep_cases[2];
    struct Case {
        const ImportCase& import;
        const char* call;
        long nth;
        int code;
        const char* message; /* of the error raised, or nullptr: the import completes */
    } cases[] = {
        {part, "BM_ENTITY_delete", 1, 7001, "Error #7001 returned from BM_ENTITY_delete"},
        {part, "BM_ENTITY_copy", 1, 7001, "Error #7001 returned from BM_ENTITY_copy"},
        {part, "UNDO_BV_cre_partition", 1, 77, "UNDO_BV_cre_partition: injected fault"},
        {assembly, "es7008", 2, 77, nullptr},
        {refused, "UNDO_ZR_delete_mark", 1, 77, "Error #16777218 return from VELMOR import routine."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.import.label) + ", " + c.call);
        reset_library();
        std::string folder = make_scratch_dir("mishandled");
        PassOutcome clean_outcome = run_import(c.import, folder);
        PassState clean = observe(clean_outcome, folder);
        reset_library();
        empty_folder(folder);
        sim::fault_arm(c.call, c.nth, c.code);
        PassOutcome outcome = run_import(c.import, folder);
        ASSERT_EQ(sim::fault_injected(), 1);
        sim::fault_clear();
        EXPECT_EQ(outcome.raised, c.message != nullptr);
        if (c.message) {
            EXPECT_THAT(outcome.message, ::testing::HasSubstr(c.message));
            EXPECT_THAT(qsim::undo_marks(), ::testing::Not(::testing::Contains("VELMOR_import")));
            bvk::Census left = bvk::census();
            EXPECT_EQ(left.bodies + left.assemblies + left.instances + left.attributes, 0) << bvk::census_text(left);
        } else {
            bvk::Census residue = read_residue();
            EXPECT_EQ(bvk::census_text(residue), bvk::census_text(clean.residue)) << "the read stays in the kernel";
        }
        std::filesystem::remove_all(folder);
    }
}

} // namespace

namespace {

/* Two hundred imports, each undone, in one process: host memory and the kernel do not
 * grow, apart from one placement transform per import, as the transfer leaves it.  It is
 * made while the partition that the reader made for that read is current; the reader
 * leaves that partition, and no undo removes it, so it stays with the transform.  The
 * reader's attribute definitions are made once for the session. */
TEST_F(FaultSweepTest, LongSessionGrowsByOnePlacementTransformPerImportAndNothingElse)
{
    for (const ImportCase& c : sweep_cases) {
        if (!c.succeeds)
            continue;
        SCOPED_TRACE(c.label);
        reset_library();
        std::string folder = make_scratch_dir("session");
        long long memory_at_start = 0;
        bvk::Census at_start;
        const int iterations = 200;
        for (int i = 0; i < iterations; ++i) {
            ASSERT_FALSE(run_import(c, folder).raised) << "iteration " << i;
            ASSERT_TRUE(qsim::undo_last_mark());
            ASSERT_TRUE(qsim::undo_marks().empty());
            if (i == 0) {
                // After the first round the session's one-off entities exist.
                memory_at_start = qsim::bytes_in_use();
                at_start = bvk::census();
            }
        }
        EXPECT_EQ(qsim::bytes_in_use(), memory_at_start);
        bvk::Census expected = at_start;
        expected.transforms += iterations - 1;
        expected.partitions += iterations - 1; // the reader's, holding the transform
        EXPECT_EQ(bvk::census_text(bvk::census()), bvk::census_text(expected));
        std::printf("\nlong session, %s: %d imports and undos; kernel keeps one placement transform per import, "
                    "as the transfer leaves it (in the reader's partition of that read), and otherwise %s; "
                    "host memory flat at %lld bytes\n",
                    c.label, iterations, bvk::census_text(at_start).c_str(), memory_at_start);
        std::filesystem::remove_all(folder);
    }
}

} // namespace
