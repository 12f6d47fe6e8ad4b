/* The import driver: the undo mark, the part path and the assembly path, "DO_NOT_SAVE",
 * the failure table (every failure rolls the host model back and removes the mark),
 * and the flag-argument form's fixed repair profile. */
#include <gmock/gmock.h>
#include "library_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/bvmendrix_sim.h"
#include "sim/bvproe_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The wire sits between the solid and the sheet on purpose: the tests expect a null entry at index
// 1 with real bodies on both sides of it. Layer 5 on the solid is checked again in the part made.
const char* three_types_model = R"({"format": "velmor-model", "version": 1, "units": "mm",
  "parts": {"p": {"bodies": [
     {"box": {"min": [0,0,0], "max": [10,10,10]}, "name": "SOLID", "layer": 5},
     {"type": "wire", "vertices": [[0,0,0],[1,0,0]], "edges": [[0,1]], "faces": []},
     {"type": "sheet", "box": {"min": [0,0,0], "max": [5,5,0]}, "name": "SHEET"}]}},
  "top": ["p"]})";

const char* one_box_model = R"({"format": "velmor-model", "version": 1, "units": "mm",
  "parts": {"p": {"bodies": [{"box": {"min": [0,0,0], "max": [10,20,30]}, "name": "BOX"}]}},
  "top": ["p"]})";

// Well formed but with nothing in "top", so it takes the zero-bodies failure and not the path of
// an unreadable file such as "not a model".
const char* empty_model = R"({"format": "velmor-model", "version": 1, "top": []})";

// Both instances share one name and one ref and differ only in the translation of 10 along x, so
// the import should write one bolt part and one assembly.
const char* assembly_model = R"({"format": "velmor-model", "version": 1, "units": "mm",
  "parts": {"bolt": {"bodies": [{"box": {"min": [0,0,0], "max": [1,1,5]}, "name": "BOLT"}]}},
  "assemblies": {"top": {"instances": [
     {"name": "bolt.prt.1", "ref": "bolt"},
     {"name": "bolt.prt.1", "ref": "bolt", "transform": {"translate": [10, 0, 0]}}]}},
  "top": ["top"]})";

// Tests call import() and then read its results from the members. Each call overwrites bodies, so
// a test that imports more than once must free the array and null the pointer in between; TearDown
// frees only the last one.
class ImportTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        folder = make_scratch_dir("import");
    }

    /* Imports through the options form; returns the code raised, 0 for none. */
    int import(const std::string& model_json, const std::string& target_name, VELMOR_import_o_s options = {},
               unsigned int** bodies_out = nullptr)
    {
        std::string model = write_model(folder, "model.prt", model_json);
        // A bare name lands in the scratch folder, while a name holding either separator is passed
        // on unchanged. So "box.prt" becomes folder\box.prt, and "DO_NOT_SAVE" reaches the driver
        // as the last component of a path.
        target = target_name.find('\\') == std::string::npos && target_name.find('/') == std::string::npos
                     ? to_host(folder) + "\\" + target_name
                     : target_name;
        // No import yields -1, so a later 0 or 1 shows that the driver wrote the count itself.
        n_bodies = -1;
        // The address of n_bodies serves as a marker that is neither null nor a host allocation. A
        // test can tell an untouched pointer from one set to null, and whoever frees bodies must
        // first rule the marker out.
        bodies = reinterpret_cast<unsigned int*>(&n_bodies); // must be overwritten
        try {
            // A null bodies_out means "use the member", so this helper can't pass a null array
            // pointer to the driver; tests that need one call VELMOR_import directly.
            VELMOR_import(model.c_str(), target.c_str(), "", options, IP_ORIG, zero_csys, origin, 1.0, &n_bodies,
                          bodies_out ? bodies_out : &bodies);
        } catch (const Quennic::Error::Exception& error) {
            // Only host errors are turned into a return code; any other exception escapes and
            // fails the test. The message is not cleared on success, so it is meaningful only
            // after a nonzero return.
            message = error.askMessage();
            return error.askCode();
        }
        return 0;
    }

    void TearDown() override
    {
        // The marker set by import() was never allocated, so it must not reach SM_free.
        if (bodies != nullptr && bodies != reinterpret_cast<unsigned int*>(&n_bodies))
            SM_free(bodies);
        LibraryTest::TearDown();
    }

    std::string folder;
    // Host path of the last import as the driver received it, for comparing with the saved files
    // and part records.
    std::string target;
    std::string message;
    int n_bodies = 0;
    unsigned int* bodies = nullptr;
    const double zero_csys[9] = {};
    const double origin[3] = {};
};

TEST_F(ImportTest, PartImportSavesOnePartAndLeavesOneMark)
{
    ASSERT_EQ(import(one_box_model, "box.prt"), 0) << message;
    ASSERT_EQ(n_bodies, 1);
    ASSERT_NE(bodies, nullptr);
    EXPECT_NE(bodies[0], NULL_TAG);
    // The mark outlives a successful import, and the exact match also rules out a second one.
    // Failed imports are expected to leave none.
    EXPECT_THAT(qsim::undo_marks(), ElementsAre("VELMOR_import"));
    EXPECT_THAT(qsim::saved_files(), ElementsAre(target));
    EXPECT_TRUE(file_exists(sim::native_path(target)));
    EXPECT_TRUE(velmor_session.initialised) << "the driver starts the session and leaves it running";
    EXPECT_EQ(velmor_session.status, 0);
}

TEST_F(ImportTest, BodiesOfOtherTypesGetNullEntries)
{
    ASSERT_EQ(import(three_types_model, "three.prt"), 0) << message;
    // The count covers the wire too: three entries are handed out although the part holds only two
    // bodies. Callers must therefore check each entry against NULL_TAG.
    ASSERT_EQ(n_bodies, 3);
    EXPECT_NE(bodies[0], NULL_TAG);
    EXPECT_EQ(bodies[1], NULL_TAG);
    EXPECT_NE(bodies[2], NULL_TAG);
    // This local copy has to outlive made, which points into it.
    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* made = nullptr;
    for (const qsim::PartRecord& part : parts)
        if (part.file_name == target)
            made = &part;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->bodies.size(), 2u);
    EXPECT_EQ(made->units, PART_UNITS_MILLIMETRES);
    EXPECT_EQ(made->bodies[0].layer, 5);
}

TEST_F(ImportTest, ReadEntitiesAreDeletedOnceTheHostHasItsCopies)
{
    ASSERT_EQ(import(three_types_model, "three.prt"), 0) << message;
    // Left in the kernel: the placed copies with their partitions; the wire body and the
    // read entities are gone.
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_body), 2);
}

TEST_F(ImportTest, InchUnitsMakeAnInchPart)
{
    VELMOR_import_o_s options = {};
    // The model itself says "mm", so an inch part can only come from this option.
    options.inch_units = true;
    ASSERT_EQ(import(one_box_model, "inch.prt", options), 0) << message;
    for (const qsim::PartRecord& part : qsim::parts()) {
        if (part.file_name == target) {
            EXPECT_EQ(part.units, PART_UNITS_INCHES);
        }
    }
}

TEST_F(ImportTest, DoNotSaveGoesIntoTheWorkPart)
{
    struct Case {
        const char* target;
        bool saved;
    };
    for (const Case& c : {Case{"DO_NOT_SAVE", false}, Case{"C:\\parts\\DO_NOT_SAVE", false}}) {
        SCOPED_TRACE(c.target);
        reset_platform();
        // Taken after the reset and before the import, so the later comparisons show that no part
        // was added and the work part did not change.
        tag_t work = qsim::work_part();
        size_t n_parts = qsim::parts().size();
        ASSERT_EQ(import(one_box_model, c.target), 0) << message;
        EXPECT_TRUE(qsim::saved_files().empty());
        EXPECT_EQ(qsim::parts().size(), n_parts);
        EXPECT_EQ(qsim::work_part(), work);
        ASSERT_EQ(n_bodies, 1);
        EXPECT_NE(bodies[0], NULL_TAG) << "the bodies are still handed out";
        SM_free(bodies);
        bodies = nullptr;
    }
}

TEST_F(ImportTest, OnlyTheExactLastComponentMeansDoNotSave)
{
    // One name differs in its separator, the other in its case. With the forward slash, the text
    // after the last backslash is more than "DO_NOT_SAVE", so both are ordinary targets and get
    // saved.
    for (const char* name : {"/DO_NOT_SAVE", "do_not_save"}) {
        SCOPED_TRACE(name);
        reset_platform();
        std::string spelled = to_host(folder) + (name[0] == '/' ? std::string("/DO_NOT_SAVE") : std::string("\\") + name);
        ASSERT_EQ(import(one_box_model, spelled), 0) << message;
        EXPECT_THAT(qsim::saved_files(), ElementsAre(spelled));
        SM_free(bodies);
        bodies = nullptr;
    }
}

TEST_F(ImportTest, NullBodiesAtLevelZeroImportsWithoutArray)
{
    std::string model = write_model(folder, "model.prt", one_box_model);
    std::string part = to_host(folder) + "\\nobodies.prt";
    int count = -1;
    VELMOR_import(model.c_str(), part.c_str(), "", VELMOR_import_o_s{}, IP_WORK, zero_csys, origin, 1.0, &count,
                  nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(qsim::assertions().empty());
    EXPECT_THAT(qsim::saved_files(), ElementsAre(part));
}

TEST_F(ImportTest, AssemblyImportHandsOutNoBodies)
{
    ASSERT_EQ(import(assembly_model, "top.prt"), 0) << message;
    // For an assembly the count is 1 while the array is null, so a count above zero doesn't prove
    // that there are entries to read.
    EXPECT_EQ(n_bodies, 1);
    EXPECT_EQ(bodies, nullptr);
    // The bolt is saved once despite its two instances, and the assembly is the second file.
    EXPECT_EQ(qsim::saved_files().size(), 2u);
    EXPECT_TRUE(velmor_component_files.empty());
    EXPECT_TRUE(velmor_deleted_entities.empty());
    EXPECT_THAT(qsim::undo_marks(), ElementsAre("VELMOR_import"));
}

/* Each row fails the import: the model is rolled back, no mark stays, status holds the
 * code raised. */
TEST_F(ImportTest, FailuresRollBackAndRemoveTheMark)
{
    // arrange is a plain function pointer, so the lambdas in the table can't capture anything. A
    // null message means that only the code is compared.
    struct Case {
        const char* label;
        const char* model;
        void (*arrange)();
        int code;
        const char* message;
    };
    // The read errors appear in decimal in the message: the result 0x1000011 is 16777233. A
    // failing es7008 is reported as 3750007 with its 77 only in the text, whereas the kernel's
    // 7001 comes through as the code itself.
    const Case cases[] = {
        {"the reader fails to start", one_box_model, [] { rsim::set_init_result(7); }, 3750004,
         "+++ Error code 7 returned from BVPROE_API::Init."},
        {"the read fails", "not a model", [] {}, 3750007, "Error #16777218 return from VELMOR import routine."},
        {"a size warning stays a failure", R"({"format": "velmor-model", "version": 1,
            "reader": {"result": "0x1000011"}, "parts": {"p": {"bodies": [{"box": {"min": [0,0,0], "max": [1,1,1]}}]}},
            "top": ["p"]})",
         [] {}, 3750007, "Error #16777233 return from VELMOR import routine."},
        {"the read is empty", empty_model, [] {}, 3750007, "VELMOR_import cannot import file"},
        {"the host body cannot be made", one_box_model, [] { sim::fault_arm("es7008", 1, 77); }, 3750007,
         "Error #77 returned from es7008"},
        {"the kernel refuses a delete", one_box_model, [] { sim::fault_arm("BM_ENTITY_delete", 2, 7001); }, 7001,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset_library();
        std::string before = host_model_dump();
        long long memory_before = qsim::bytes_in_use();
        // Armed only after both baselines are taken, so that the fault strikes the import and not
        // the setup.
        c.arrange();
        EXPECT_EQ(import(c.model, "failed.prt"), c.code);
        sim::fault_clear();
        rsim::set_init_result(0);
        if (c.message) {
            EXPECT_EQ(message, c.message);
        }
        // An array already handed out stays the caller's; its host bodies are gone.
        if (bodies == reinterpret_cast<unsigned int*>(&n_bodies))
            bodies = nullptr;
        // Must come before the memory comparison below, because an array still held by the caller
        // would count as bytes in use.
        SM_free(bodies);
        bodies = nullptr;
        EXPECT_TRUE(qsim::undo_marks().empty());
        EXPECT_EQ(velmor_session.status, c.code);
        EXPECT_EQ(host_model_dump(), before);
        EXPECT_EQ(kernel_entities_besides_definitions(), 0) << "the read entities go with the failed import";
        EXPECT_EQ(qsim::bytes_in_use(), memory_before);
        EXPECT_EQ(vkierr.mode, 9);
        // Cleared so that the value seen in the next row has to come from that row's own failure.
        vkierr.mode = 0;
    }
}

TEST_F(ImportTest, EmptyReadIsLoggedOnce)
{
    EXPECT_EQ(import(empty_model, "empty.prt"), 3750007);
    // The match covers the whole log, so a repeated line or any extra line fails it.
    EXPECT_THAT(qsim::log_lines(), ElementsAre("\n\nZero bodies read in from file.\n\n"));
}

TEST_F(ImportTest, MarkThatCannotBeSetStopsBeforeAnything)
{
    qsim::set_undo_mark_failure(12);
    EXPECT_EQ(import(one_box_model, "nomark.prt"), 1055003);
    qsim::set_undo_mark_failure(0);
    EXPECT_EQ(message, "VELMOR_import cannot set a mark.Error #12 returned from UNDO_ZR_set_mark\n");
    // import() preset the count to -1 and the pointer to its marker, so 0 and null show that the
    // driver clears both outputs even when it stops at the mark.
    EXPECT_EQ(n_bodies, 0);
    EXPECT_EQ(bodies, nullptr);
    EXPECT_TRUE(rsim::reads().empty());
    EXPECT_FALSE(velmor_session.initialised) << "nothing was done";
}

TEST_F(ImportTest, AssertionsComeInTheirOrder)
{
    qsim::set_checking_level(1);
    std::string model = write_model(folder, "model.prt", one_box_model);
    std::string part = to_host(folder) + "\\asserted.prt";
    int count = 0;
    // Three arguments are wrong at once: layer mode 5, scale -1.0 and the null array. All three
    // texts are expected, so the first failed check must not end the checking.
    EXPECT_THROW(VELMOR_import(model.c_str(), part.c_str(), "", VELMOR_import_o_s{}, 5, zero_csys, origin, -1.0, &count,
                               nullptr),
                 Quennic::Error::Exception);
    std::vector<std::string> texts;
    // Keeps the first three assertions raised under "velmor"; those from other files and any later
    // ones don't matter here.
    for (const qsim::Assertion& assertion : qsim::assertions())
        if (assertion.file == "velmor" && texts.size() < 3)
            texts.push_back(assertion.text);
    EXPECT_THAT(texts, ElementsAre("IP_WORK == layer_mode || IP_ORIG == layer_mode", "0 < scale", "NULL != bodies"));
}

/* The flag-argument form: simplification and edge repair always; healing and cleaning
 * by the repair library only under their environment variables. */
TEST_F(ImportTest, FlagFormFollowsTheFixedProfile)
{
    struct Case {
        const char* heal;
        const char* mendrix;
        bool healed;
        bool cleaned;
    };
    // What counts is whether a variable is set, not its value: the second row sets the cleaning
    // variable to an empty string and still expects cleaning. A null pointer stands for an unset
    // variable.
    for (const Case& c : {Case{nullptr, nullptr, false, false}, Case{nullptr, "", false, true},
                          Case{"1", nullptr, true, false}, Case{"yes", "yes", true, true}}) {
        SCOPED_TRACE(std::string(c.heal ? "heal " : "") + (c.mendrix ? "mendrix" : ""));
        reset_platform();
        qsim::set_env("ZRII_ProE_HEAL_GEOMETRY", c.heal);
        qsim::set_env("ZRII_ProE_BV_MENDRIX", c.mendrix);
        std::string model = write_model(folder, "model.prt", one_box_model);
        std::string part = to_host(folder) + "\\flags.prt";
        int count = 0;
        unsigned int* made = nullptr;
        VELMOR_import(model.c_str(), part.c_str(), "", false, false, IP_WORK, zero_csys, origin, 1.0, &count, &made);
        EXPECT_EQ(count, 1);
        SM_free(made);
        std::vector<std::string> operations;
        for (int i = 0; i < BVB_sim_n_calls(); ++i)
            operations.push_back(BVB_sim_call(i)->operation);
        std::vector<std::string> expected;
        // Cleaning comes before the two fixed steps, and the vectors are compared in order. With
        // both variables set the list is clean, simplify, heal edges.
        if (c.cleaned)
            expected.push_back("BVB_BODY_clean");
        expected.push_back("BVB_BODY_simplify_geom");
        expected.push_back("BVB_BODY_heal_edges");
        EXPECT_EQ(operations, expected);
        // Geometry healing is not among the repair library calls listed above, so it is looked for
        // in its own journal.
        EXPECT_EQ(!sim::journal_lines("geoheal").empty(), c.healed);
        qsim::set_env("ZRII_ProE_HEAL_GEOMETRY", nullptr);
        qsim::set_env("ZRII_ProE_BV_MENDRIX", nullptr);
        // Every row writes the same flags.prt, so it is removed to let the next row start without
        // it.
        unlink(sim::native_path(part).c_str());
    }
}

} // namespace
