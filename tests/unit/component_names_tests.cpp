/* Component part naming: the component name taken from a kernel instance, the file names
 * and database part names made from it (numbering against files on disk, the host's
 * naming rule and the database), the reuse of a known part's name, the process-wide
 * default counter, and names from hostile model files that must stay in the output
 * folder. */
#include <gmock/gmock.h>
#include <filesystem>
#include <string>
#include "library_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string take(char* text)
{
    std::string copy = text ? text : "<null>";
    SM_free(text);
    return copy;
}

class ComponentNameTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        velmor__clear_component_files();
        out_dir = make_scratch_dir("names");
        top = to_host(out_dir) + "\\top.prt";
    }
    void TearDown() override
    {
        velmor__clear_component_files();
        std::filesystem::remove_all(out_dir);
        LibraryTest::TearDown();
    }

    /* An instance of a fresh box in a fresh assembly; name NULL: no name attribute. */
    BM_ENTITY_t instance_named(const char* name)
    {
        BM_ENTITY_t assembly = bvk::make_assembly();
        BM_ENTITY_t part = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
        BM_ENTITY_t instance = bvk::add_instance(assembly, part, BM_ENTITY_null);
        if (name != nullptr)
            bvk::add_string_attrib(instance, "KRD/TYSA_NAME", name);
        return instance;
    }
    BM_ENTITY_t part_of(BM_ENTITY_t instance)
    {
        BM_INSTANCE_sf_t description = {};
        BM_INSTANCE_ask(instance, &description);
        return description.part;
    }
    std::string component_name(BM_ENTITY_t instance)
    {
        char* name = nullptr;
        velmor__get_name_from_attribute(instance, &name);
        return take(name);
    }
    std::string file_name(BM_ENTITY_t instance, const std::string& qv_filename)
    {
        char* name = nullptr;
        velmor__create_qv_file_name(instance, qv_filename.c_str(), &name);
        return take(name);
    }
    std::string in_out_dir(const std::string& file) { return to_host(out_dir) + "\\" + file; }

    std::string out_dir;
    std::string top;
};

struct NameCase {
    const char* model_name;
    const char* component;
};

class ModelNameTest : public ComponentNameTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ModelNameTest, VersionAndExtensionAreTrimmed)
{
    BM_ENTITY_t instance = instance_named(GetParam().model_name);
    EXPECT_EQ(component_name(instance), GetParam().component);
    EXPECT_EQ(file_name(instance, top), in_out_dir(std::string(GetParam().component) + "_proe.prt"));
}

INSTANTIATE_TEST_SUITE_P(Examples, ModelNameTest,
                         ::testing::Values(NameCase{"bracket.prt.3", "bracket"}, NameCase{"BASE.ASM.12", "BASE"},
                                           NameCase{"bolt.prt", "bolt"}, NameCase{"a.b.c", "a.b"},
                                           NameCase{"plate.step", "plate"}, NameCase{".prt.1", ".prt"},
                                           NameCase{"abcd.prt", "abcd"}, NameCase{"Shaft.PRT.2", "Shaft"},
                                           NameCase{"flange", "flange"}, NameCase{"a.prt.1", "a"}));

/* Names from a model file that would address another folder, a drive, a device or a
 * different database part; each must stay a plain name in the output folder. */
INSTANTIATE_TEST_SUITE_P(Hostile, ModelNameTest,
                         ::testing::Values(NameCase{"..\\..\\evil", ".._."}, NameCase{"C:\\Windows\\x", "C__Windows_x"},
                                           NameCase{"a/b", "a_b"}, NameCase{"../../etc/x", ".._."},
                                           NameCase{"CON", "_CON"}, NameCase{"con.prt", "_con"},
                                           NameCase{"nul.txt.1", "_nul.txt"}, NameCase{"Lpt9.asm.2", "_Lpt9"},
                                           NameCase{"aux.x.y", "_aux.x"}, NameCase{"COM0", "COM0"},
                                           NameCase{"CONSOLE", "CONSOLE"}, NameCase{"tab\there\x7f.prt", "tab_here_"},
                                           NameCase{"line\nbreak", "line_break"},
                                           NameCase{"q<>:\"|?*.prt", "q_______"}));

TEST_F(ComponentNameTest, HostileNamesStayInTheOutputFolder)
{
    const char* names[] = {"..\\..\\evil", "C:\\Windows\\x", "a/b", "..", ".", "CON", "/abs\\path", "x\\..\\..\\y.prt.1"};
    for (const char* model_name : names) {
        std::string name = file_name(instance_named(model_name), top);
        std::filesystem::path native = sim::native_path(name);
        EXPECT_EQ(native.parent_path(), std::filesystem::path(out_dir)) << model_name << " gave " << name;
        EXPECT_EQ(name.rfind('\\'), to_host(out_dir).size()) << model_name << " gave " << name;
        std::string leaf = native.filename().string();
        EXPECT_NE(leaf.substr(0, 3), "CON") << leaf;
    }
}

TEST_F(ComponentNameTest, UnusableNamesTakeTheProcessWideDefault)
{
    // No attribute, an empty text, and texts that trimming or cleaning leave empty.
    const char* unusable[] = {nullptr, "", ".prt", ".", "..", "..."};
    int before = velmor_component_count;
    int expected = before;
    for (const char* model_name : unusable)
        EXPECT_EQ(component_name(instance_named(model_name)), "component" + std::to_string(++expected))
            << (model_name ? model_name : "no attribute");
    EXPECT_EQ(velmor_component_count, expected);

    // The counter is never reset by the end of an import; it runs on.
    velmor__clear_component_files();
    EXPECT_EQ(component_name(instance_named(nullptr)), "component" + std::to_string(expected + 1));
}

TEST_F(ComponentNameTest, NamedInstanceLeavesCounterAlone)
{
    int before = velmor_component_count;
    component_name(instance_named("bolt.prt"));
    EXPECT_EQ(velmor_component_count, before);
}

TEST_F(ComponentNameTest, FilesOnDiskAreNumberedAround)
{
    BM_ENTITY_t instance = instance_named("bracket.prt.3");
    EXPECT_EQ(file_name(instance, top), in_out_dir("bracket_proe.prt"));
    write_file(out_dir + "/bracket_proe.prt", "earlier import");
    EXPECT_EQ(file_name(instance, top), in_out_dir("bracket_1_proe.prt"));
    write_file(out_dir + "/bracket_1_proe.prt", "earlier import");
    EXPECT_EQ(file_name(instance, top), in_out_dir("bracket_2_proe.prt"));
    // The numbering starts afresh at 1 in every call: a freed number is taken again.
    std::filesystem::remove(out_dir + "/bracket_1_proe.prt");
    EXPECT_EQ(file_name(instance, top), in_out_dir("bracket_1_proe.prt"));
}

TEST_F(ComponentNameTest, NamesTheHostRefusesAreNumberedAround)
{
    BM_ENTITY_t instance = instance_named("bracket.prt.3");
    qsim::refuse_part_name(in_out_dir("bracket_proe.prt"));
    qsim::refuse_part_name("bracket_proe.prt");
    qsim::refuse_part_name("bracket_1_proe.prt");
    EXPECT_EQ(file_name(instance, top), in_out_dir("bracket_1_proe.prt"));
    EXPECT_EQ(file_name(instance, "bare.prt"), "bracket_2_proe.prt");
}

TEST_F(ComponentNameTest, DatabasePartNameInAModelNameStaysOnePartNumber)
{
    qsim::set_zrmanager_active(true);
    EXPECT_EQ(file_name(instance_named("@DB\\other\\B"), "DO_NOT_SAVE"), "@DB\\@DB_other_B_proe\\A");
}

TEST_F(ComponentNameTest, NameWithoutFolderIsTestedByTheNamingRuleOnly)
{
    BM_ENTITY_t instance = instance_named("bracket.prt.3");
    sim::fault_clear();
    EXPECT_EQ(file_name(instance, "DO_NOT_SAVE"), "bracket_proe.prt");
    EXPECT_THAT(sim::fault_call_names(), Not(Contains("CFI_ask_file_exist")));
    EXPECT_THAT(sim::fault_call_names(), Contains("PART_validate_name_for_creation"));
}

TEST_F(ComponentNameTest, DatabaseManagerNamesDatabaseParts)
{
    qsim::set_zrmanager_active(true);
    BM_ENTITY_t instance = instance_named("bracket.prt.3");
    EXPECT_EQ(file_name(instance, "DO_NOT_SAVE"), "@DB\\bracket_proe\\A");
    qsim::zrmgr_add_part("bracket_proe");
    EXPECT_EQ(file_name(instance, "DO_NOT_SAVE"), "@DB\\bracket_1_proe\\A");
    qsim::zrmgr_add_part("bracket_1_proe");
    EXPECT_EQ(file_name(instance, "top"), "@DB\\bracket_2_proe\\A");
    // With a folder, plain file names as without the database manager.
    EXPECT_EQ(file_name(instance, top), in_out_dir("bracket_proe.prt"));
}

TEST_F(ComponentNameTest, KnownPartKeepsItsFirstNameWithoutTests)
{
    BM_ENTITY_t first = instance_named("bolt.prt");
    BM_ENTITY_t part = part_of(first);
    velmor_component_files[part] = SM_string_copy_persistent(in_out_dir("bolt_3_proe.prt").c_str());
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t second = bvk::add_instance(assembly, part, BM_ENTITY_null);
    bvk::add_string_attrib(second, "KRD/TYSA_NAME", "other.prt");

    sim::fault_clear();
    EXPECT_EQ(file_name(second, top), in_out_dir("bolt_3_proe.prt"));
    EXPECT_EQ(file_name(second, "DO_NOT_SAVE"), in_out_dir("bolt_3_proe.prt"));
    EXPECT_THAT(sim::fault_call_names(), Not(Contains("CFI_ask_file_exist")));
    EXPECT_THAT(sim::fault_call_names(), Not(Contains("PART_validate_name_for_creation")));

    // A nameless instance of a known part still draws a default number.
    BM_ENTITY_t nameless = bvk::add_instance(assembly, part, BM_ENTITY_null);
    int before = velmor_component_count;
    EXPECT_EQ(file_name(nameless, top), in_out_dir("bolt_3_proe.prt"));
    EXPECT_EQ(velmor_component_count, before + 1);
}

struct RefusalCase {
    const char* label;
    bool managed;
    const char* qv_filename; /* NULL: the output folder's top.prt */
    const char* stem;        /* the stem the message names; NULL: the output folder's stem */
};

class EndlessRefusalTest : public ComponentNameTest, public ::testing::WithParamInterface<RefusalCase> {};

/* The host's rule takes no '#', so every candidate is refused; the database manager is
 * made to hold every candidate. */
TEST_P(EndlessRefusalTest, NumberingStopsWithAnErrorNamingTheStem)
{
    const RefusalCase& refusal = GetParam();
    qsim::set_zrmanager_active(refusal.managed);
    BM_ENTITY_t instance = instance_named("bracket#1.prt.3");
    std::string qv_filename = refusal.qv_filename ? refusal.qv_filename : top;
    std::string stem = refusal.stem ? refusal.stem : in_out_dir("bracket#1");
    if (refusal.managed)
        for (int n = 0; n <= 10000; ++n)
            qsim::zrmgr_add_part(n == 0 ? "bracket#1_proe" : "bracket#1_" + std::to_string(n) + "_proe");
    long long bytes_before = qsim::bytes_in_use();

    char* name = nullptr;
    try {
        velmor__create_qv_file_name(instance, qv_filename.c_str(), &name);
        ADD_FAILURE() << "no error raised";
    } catch (const Quennic::Error::Exception& error) {
        EXPECT_EQ(error.askCode(), VELMOR_ERROR_IMPORT);
        EXPECT_THAT(error.askMessage(), HasSubstr("No free component part name for " + stem));
    }
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(qsim::bytes_in_use(), bytes_before) << "names made before the error are released";
}

INSTANTIATE_TEST_SUITE_P(Paths, EndlessRefusalTest,
                         ::testing::Values(RefusalCase{"FolderRule", false, nullptr, nullptr},
                                           RefusalCase{"BareRule", false, "DO_NOT_SAVE", "bracket#1"},
                                           RefusalCase{"Database", true, "DO_NOT_SAVE", "bracket#1"}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

} // namespace
