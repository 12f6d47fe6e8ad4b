/* Component part naming: the component name taken from a kernel instance, the file names
 * and database part names made from it (numbering against files on disk, the host's
 * naming rule and the database), the reuse of a known part's name, the process-wide
 * default counter, and names from hostile model files that must stay in the output
 * folder. */
#include <gmock/gmock.h>
#include <cstring>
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

// Prepares an empty scratch folder and an empty table of known parts for each test. The table
// outlives a single test, so it is cleared both before and after; the default counter is left to
// run on, which is why tests compare it with a value read at their start.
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
        // A new assembly and a new box on each call, so the part has no entry in
        // velmor_component_files and its name has to be worked out from the attribute.
        BM_ENTITY_t assembly = bvk::make_assembly();
        BM_ENTITY_t part = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
        BM_ENTITY_t instance = bvk::add_instance(assembly, part, BM_ENTITY_null);
        // Null leaves the attribute off, while an empty string is still attached as an attribute
        // with no text. Both cases end in a default name.
        if (name != nullptr)
            bvk::add_string_attrib(instance, "KRD/TYSA_NAME", name);
        return instance;
    }
    // Gives the part an instance refers to, which is the key of velmor_component_files; several
    // instances can share it.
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
    // The form of the result follows qv_filename. With a folder, the component goes into that
    // folder; without one, the result is a bare file name or, with the database manager active, a
    // name of the form "@DB\\bracket_proe\\A".
    std::string file_name(BM_ENTITY_t instance, const std::string& qv_filename)
    {
        char* name = nullptr;
        velmor__create_qv_file_name(instance, qv_filename.c_str(), &name);
        return take(name);
    }
    std::string in_out_dir(const std::string& file) { return to_host(out_dir) + "\\" + file; }

    // Kept in native form for std::filesystem and write_file, while top and in_out_dir use the
    // host's form with backslashes, which is what the bridge returns.
    std::string out_dir;
    std::string top;
};

struct NameCase {
    const char* model_name;
    // Trimming cuts at the last dot, even one inside a path: "..\\..\\evil" becomes "..\\.", and
    // then ".._." once the separator is replaced. Each forbidden character turns into one
    // underscore, so the seven after the q in the last hostile case give seven underscores.
    const char* component; /* the trimmed (and cleaned) component name */
    // The component plus "_proe.prt", with an underscore in front when the text before the first
    // dot would be a device name. "nul.txt" needs it, while "CON" does not, since the suffix makes
    // that text "CON_proe".
    const char* file;      /* the component file in the output folder */
};

class ModelNameTest : public ComponentNameTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ModelNameTest, GivesItsComponentAndFileInTheOutputFolder)
{
    BM_ENTITY_t instance = instance_named(GetParam().model_name);
    int before = velmor_component_count;
    EXPECT_EQ(component_name(instance), GetParam().component);
    std::string name = file_name(instance, top);
    EXPECT_EQ(name, in_out_dir(GetParam().file));
    EXPECT_EQ(velmor_component_count, before) << "a named instance draws no default number";
    // Compared as a path, not as text: a separator surviving in the name would change the parent
    // folder, as "a/b" would give a parent ending in "a".
    EXPECT_EQ(std::filesystem::path(sim::native_path(name)).parent_path(), std::filesystem::path(out_dir)) << name;
    EXPECT_TRUE(PART_validate_name_for_creation(name.c_str())) << name;
}

// A trailing version number goes first and then the model extension, so "bracket.prt.3" loses two
// parts. In "a.b.c" the last part is no number and only ".c" is dropped.
INSTANTIATE_TEST_SUITE_P(Examples, ModelNameTest,
                         ::testing::Values(NameCase{"bracket.prt.3", "bracket", "bracket_proe.prt"},
                                           NameCase{"BASE.ASM.12", "BASE", "BASE_proe.prt"},
                                           NameCase{"bolt.prt", "bolt", "bolt_proe.prt"},
                                           NameCase{"a.b.c", "a.b", "a.b_proe.prt"},
                                           NameCase{"plate.step", "plate", "plate_proe.prt"},
                                           NameCase{"abcd.prt", "abcd", "abcd_proe.prt"},
                                           NameCase{"Shaft.PRT.2", "Shaft", "Shaft_proe.prt"},
                                           NameCase{"flange", "flange", "flange_proe.prt"},
                                           NameCase{"a.prt.1", "a", "a_proe.prt"},
                                           NameCase{"bolt(M8).prt.2", "bolt(M8)", "bolt(M8)_proe.prt"},
                                           NameCase{"A&B #2, o'ring+x.prt.5", "A&B #2, o'ring+x",
                                                    "A&B #2, o'ring+x_proe.prt"}));

/* Names that trimming leaves empty or only dots keep what trimming gives: after the
 * suffix they are plain names in the folder. */
INSTANTIATE_TEST_SUITE_P(Dotted, ModelNameTest,
                         ::testing::Values(NameCase{".prt.1", ".prt", ".prt_proe.prt"},
                                           NameCase{".prt", "", "_proe.prt"}, NameCase{".x", "", "_proe.prt"},
                                           NameCase{"..x", ".", "._proe.prt"}, NameCase{".", "", "_proe.prt"},
                                           NameCase{"..", ".", "._proe.prt"}, NameCase{"...", "..", ".._proe.prt"}));

/* Windows judges a device by the file name's text before its first dot: only a dot kept
 * by the trimming makes one. */
INSTANTIATE_TEST_SUITE_P(DeviceLike, ModelNameTest,
                         ::testing::Values(NameCase{"CON", "CON", "CON_proe.prt"},
                                           NameCase{"con.prt", "con", "con_proe.prt"},
                                           NameCase{"Lpt9.asm.2", "Lpt9", "Lpt9_proe.prt"},
                                           NameCase{"COM0", "COM0", "COM0_proe.prt"},
                                           NameCase{"CONSOLE", "CONSOLE", "CONSOLE_proe.prt"},
                                           NameCase{"nul.txt.1", "nul.txt", "_nul.txt_proe.prt"},
                                           NameCase{"aux.x.y", "aux.x", "_aux.x_proe.prt"},
                                           NameCase{"Com3 .b.c", "Com3 .b", "_Com3 .b_proe.prt"},
                                           NameCase{"nulx.txt.1", "nulx.txt", "nulx.txt_proe.prt"}));

/* Names from a model file that would address another folder, a drive or a different
 * database part; each must stay a plain name in the output folder. */
INSTANTIATE_TEST_SUITE_P(Hostile, ModelNameTest,
                         ::testing::Values(NameCase{"..\\..\\evil", ".._.", ".._._proe.prt"},
                                           NameCase{"..\\..\\evil.prt", ".._.._evil", ".._.._evil_proe.prt"},
                                           NameCase{"C:\\Windows\\x", "C__Windows_x", "C__Windows_x_proe.prt"},
                                           NameCase{"a/b", "a_b", "a_b_proe.prt"},
                                           NameCase{"../../etc/x", ".._.", ".._._proe.prt"},
                                           NameCase{"x\\..\\..\\y.prt.1", "x_.._.._y", "x_.._.._y_proe.prt"},
                                           NameCase{"tab\there\x7f.prt", "tab_here_", "tab_here__proe.prt"},
                                           NameCase{"line\nbreak", "line_break", "line_break_proe.prt"},
                                           NameCase{"q<>:\"|?*.prt", "q_______", "q________proe.prt"}));

TEST_F(ComponentNameTest, UnusableNamesTakeTheProcessWideDefault)
{
    // No attribute, and an empty text.
    const char* unusable[] = {nullptr, ""};
    // The counter may already have been advanced by earlier tests in the same process, so the
    // expected names are built from its current value. The two unusable names take the next two
    // numbers.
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
    // Asking for a name neither creates the file nor records the part, so the same instance can be
    // asked again and gets a different answer once the disk has changed.
    EXPECT_EQ(file_name(instance, top), in_out_dir("bracket_proe.prt"));
    // Only the existence of the file matters, not its text. The number then goes between the
    // component name and the suffix: "bracket_1_proe.prt".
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
    // A refusal applies to one exact name. In the folder only the unnumbered name is refused, so
    // number 1 is free there; as bare names the unnumbered one and number 1 are both refused,
    // which leaves number 2.
    qsim::refuse_part_name(in_out_dir("bracket_proe.prt"));
    qsim::refuse_part_name("bracket_proe.prt");
    qsim::refuse_part_name("bracket_1_proe.prt");
    EXPECT_EQ(file_name(instance, top), in_out_dir("bracket_1_proe.prt"));
    EXPECT_EQ(file_name(instance, "bare.prt"), "bracket_2_proe.prt");
}

TEST_F(ComponentNameTest, DatabasePartNameInAModelNameStaysOnePartNumber)
{
    qsim::set_zrmanager_active(true);
    // The backslashes of the model name become underscores, so the only separators left are those
    // the bridge adds itself, and the name cannot point to another part.
    EXPECT_EQ(file_name(instance_named("@DB\\other\\B"), "DO_NOT_SAVE"), "@DB\\@DB_other_B_proe\\A");
}

TEST_F(ComponentNameTest, NameWithoutFolderIsTestedByTheNamingRuleOnly)
{
    BM_ENTITY_t instance = instance_named("bracket.prt.3");
    // Empties the list of recorded calls, so that the checks below judge this one naming. Without
    // a folder there is no place on disk to look in, hence no question about an existing file.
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
    // The database is searched by the bare part number, without the "@DB\\" in front or the "\\A"
    // behind.
    qsim::zrmgr_add_part("bracket_proe");
    EXPECT_EQ(file_name(instance, "DO_NOT_SAVE"), "@DB\\bracket_1_proe\\A");
    qsim::zrmgr_add_part("bracket_1_proe");
    // Any name without a folder selects database naming, not just "DO_NOT_SAVE"; the text "top"
    // does not appear in the result.
    EXPECT_EQ(file_name(instance, "top"), "@DB\\bracket_2_proe\\A");
    // With a folder, plain file names as without the database manager.
    EXPECT_EQ(file_name(instance, top), in_out_dir("bracket_proe.prt"));
}

TEST_F(ComponentNameTest, KnownPartKeepsItsFirstNameWithoutTests)
{
    BM_ENTITY_t first = instance_named("bolt.prt");
    BM_ENTITY_t part = part_of(first);
    // The entry is planted by hand with a number that naming could not produce here, as nothing is
    // on disk or refused. Getting "bolt_3" back therefore proves that the name came from the
    // table.
    velmor_component_files[part] = SM_string_copy_persistent(in_out_dir("bolt_3_proe.prt").c_str());
    BM_ENTITY_t assembly = bvk::make_assembly();
    // A second instance of the same part with a different model name. Its own name would give
    // "other_proe.prt", so the lookup has to go by part and not by instance.
    BM_ENTITY_t second = bvk::add_instance(assembly, part, BM_ENTITY_null);
    bvk::add_string_attrib(second, "KRD/TYSA_NAME", "other.prt");

    sim::fault_clear();
    EXPECT_EQ(file_name(second, top), in_out_dir("bolt_3_proe.prt"));
    // The stored name is returned unchanged, folder included, although this call passes no folder.
    EXPECT_EQ(file_name(second, "DO_NOT_SAVE"), in_out_dir("bolt_3_proe.prt"));
    EXPECT_THAT(sim::fault_call_names(), Not(Contains("CFI_ask_file_exist")));
    EXPECT_THAT(sim::fault_call_names(), Not(Contains("PART_validate_name_for_creation")));

    // A nameless instance of a known part still draws a default number.
    BM_ENTITY_t nameless = bvk::add_instance(assembly, part, BM_ENTITY_null);
    int before = velmor_component_count;
    // The component name is worked out before the table is consulted, so a number is drawn even
    // though the stored name is the one returned.
    EXPECT_EQ(file_name(nameless, top), in_out_dir("bolt_3_proe.prt"));
    EXPECT_EQ(velmor_component_count, before + 1);
}

struct RefusalCase {
    // Becomes part of the test's name, so it must be unique and hold only characters googletest
    // allows there.
    const char* label;
    bool managed;
    const char* qv_filename; /* NULL: the output folder's top.prt */
};

// Blocks every number of a name in the way that suits the case: by the host's naming rule for full
// paths and bare names, or by existing parts for database names.
class EndlessRefusalTest : public ComponentNameTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    std::string qv_filename() const { return GetParam().qv_filename ? GetParam().qv_filename : top; }
    /* Makes the host refuse, or the database hold, every numbered name of base. */
    void refuse_every_number(const std::string& base)
    {
        bool in_folder = GetParam().qv_filename == nullptr;
        // Covers the plain name at 0 and the numbers 1 to 10000, which is 10001 names in all. The
        // upper end agrees with the "_10000" for which the long-name test below keeps room.
        for (int n = 0; n <= 10000; ++n) {
            std::string numbered = n == 0 ? base : base + "_" + std::to_string(n);
            if (GetParam().managed && !in_folder)
                qsim::zrmgr_add_part(numbered + "_proe");
            else
                qsim::refuse_part_name(in_folder ? in_out_dir(numbered + "_proe.prt") : numbered + "_proe.prt");
        }
    }
    std::string expected(const std::string& base) const
    {
        // The folder is tested first because a name with a folder stays a plain file name even
        // when the database manager is active.
        if (GetParam().qv_filename == nullptr)
            return to_host(out_dir) + "\\" + base + "_proe.prt";
        return GetParam().managed ? "@DB\\" + base + "_proe\\A" : base + "_proe.prt";
    }
};

/* A component is not lost for its name: when the host refuses every number of it, the
 * component takes the next default name. */
TEST_P(EndlessRefusalTest, RefusedNameTakesTheDefaultName)
{
    qsim::set_zrmanager_active(GetParam().managed);
    refuse_every_number("bracket");
    // Read before the naming call, because that call draws the default number and advances the
    // counter.
    int next = velmor_component_count + 1;
    EXPECT_EQ(file_name(instance_named("bracket.prt.3"), qv_filename()), expected("component" + std::to_string(next)));
    EXPECT_EQ(velmor_component_count, next);
}

TEST_P(EndlessRefusalTest, NumberingStopsWithAnErrorWhenTheDefaultIsRefusedToo)
{
    qsim::set_zrmanager_active(GetParam().managed);
    refuse_every_number("bracket");
    // The default name that the call will fall back on is predicted from the counter and blocked
    // as well. Creating the instance afterwards draws no number, so the prediction still holds
    // when the naming starts.
    refuse_every_number("component" + std::to_string(velmor_component_count + 1));
    BM_ENTITY_t instance = instance_named("bracket.prt.3");
    // Measured after the instance exists, so that the comparison at the end covers only what the
    // naming itself allocated.
    long long bytes_before = qsim::bytes_in_use();

    char* name = nullptr;
    try {
        velmor__create_qv_file_name(instance, qv_filename().c_str(), &name);
        ADD_FAILURE() << "no error raised";
    } catch (const Quennic::Error::Exception& error) {
        EXPECT_EQ(error.askCode(), VELMOR_ERROR_IMPORT);
        EXPECT_THAT(error.askMessage(), HasSubstr("No free component part name for "));
        // The message names both attempts, the model's own name and then the default one.
        EXPECT_THAT(error.askMessage(), HasSubstr("bracket nor "));
    }
    // On an error the caller's pointer stays null, so there is nothing for the caller to release.
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(qsim::bytes_in_use(), bytes_before) << "names made before the error are released";
}

INSTANTIATE_TEST_SUITE_P(Paths, EndlessRefusalTest,
                         ::testing::Values(RefusalCase{"FolderRule", false, nullptr},
                                           RefusalCase{"BareRule", false, "DO_NOT_SAVE"},
                                           RefusalCase{"Database", true, "DO_NOT_SAVE"}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

/* Names too long for the host are shortened so that every numbered name fits its limit,
 * with nothing asked of the host that it must refuse for the length. */
TEST_F(ComponentNameTest, LongNamesAreShortenedSoThatEveryNumberFits)
{
    const size_t limit = PART_MAX_FILENAME - 1;
    // The longest tail a name can receive: six characters of number and nine of suffix, 15 in all.
    // Room for it is kept from the start, so the shortened text stays the same whichever number is
    // needed.
    const std::string suffix_room = "_10000_proe.prt";
    for (size_t length : {size_t(300), size_t(1) << 20}) {
        std::string model_name(length, 'n');
        BM_ENTITY_t instance = instance_named((model_name + ".prt.1").c_str());
        std::string name = file_name(instance, top);
        std::string folder = to_host(out_dir) + "\\";
        // Asserted first because the cut below takes off the folder by its length and would yield
        // nonsense for a name in another place.
        ASSERT_EQ(name.compare(0, folder.size(), folder), 0) << name;
        std::string kept = name.substr(folder.size(), name.size() - folder.size() - std::strlen("_proe.prt"));
        // Besides the 15 characters of the tail, one more is held back, which is enough for the
        // underscore put in front of device-like names.
        EXPECT_EQ(kept, std::string(limit - folder.size() - 1 - suffix_room.size(), 'n'));
        EXPECT_TRUE(PART_validate_name_for_creation((folder + kept + suffix_room).c_str()));

        qsim::set_zrmanager_active(true);
        std::string spec = file_name(instance, "DO_NOT_SAVE");
        // The database name returned here carries no number yet, so the length of the largest one
        // is added before comparing with the limit.
        EXPECT_LE(spec.size() + std::strlen("_10000"), limit) << spec.size();
        EXPECT_TRUE(PART_validate_name_for_creation(spec.c_str())) << spec.size();
        qsim::set_zrmanager_active(false);
    }
}

TEST_F(ComponentNameTest, FolderTooLongForAnyNameRaisesWithoutAskingTheHost)
{
    // The folder alone already exceeds the host's limit, so no shortening of the component name
    // can help and the call has to raise an error instead of trying numbers.
    std::string deep = to_host(out_dir) + "\\" + std::string(PART_MAX_FILENAME, 'd') + "\\top.prt";
    BM_ENTITY_t instance = instance_named("bracket.prt.3");
    sim::fault_clear();
    char* name = nullptr;
    EXPECT_THROW(velmor__create_qv_file_name(instance, deep.c_str(), &name), Quennic::Error::Exception);
    EXPECT_EQ(name, nullptr);
    EXPECT_THAT(sim::fault_call_names(), Not(Contains("PART_validate_name_for_creation")));
}

} // namespace
