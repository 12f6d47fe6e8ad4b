/* Names in the host's narrow encoding whose characters are more than one byte: on Windows
 * the active ANSI code page, here code page 932, where ソ (0x83 0x5C) and 表 (0x95 0x5C)
 * end in the byte of '\' and ポ (0x83 0x7C) in the byte of '|'; UTF-8 elsewhere.  Each
 * must reach the host byte for byte: in the folder and "DO_NOT_SAVE" tests, the reader's
 * directory and log names, component names and files, the instances of an assembly and
 * the names of host bodies, also when a name is shortened.
 *
 * Under Wine the code page comes from the locale of the wine process; CTest runs these
 * cases a second time with LC_ALL=ja_JP.UTF-8 (unit_tests_cp932). */
#include <gmock/gmock.h>
#include <cstring>
#include <filesystem>
#include <string>
#include "library_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

namespace {

/* One character three ways: as the host's narrow text, and as the UTF-8 that the host
 * keeps in its strings. */
struct Character {
    std::string narrow;
    std::string utf8;
};

std::string times(const std::string& text, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += text;
    return out;
}

class DoubleByteNameTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
#if defined(_WIN32)
        if (GetACP() != 932)
            GTEST_SKIP() << "the ANSI code page is " << GetACP()
                         << ", not 932: run with LC_ALL=ja_JP.UTF-8 (CTest's unit_tests_cp932)";
        so = {"\x83\x5C", "\xE3\x82\xBD"};
        hyo = {"\x95\x5C", "\xE8\xA1\xA8"};
        po = {"\x83\x7C", "\xE3\x83\x9D"};
#else
        so = {"\xE3\x82\xBD", "\xE3\x82\xBD"};
        hyo = {"\xE8\xA1\xA8", "\xE8\xA1\xA8"};
        po = {"\xE3\x83\x9D", "\xE3\x83\x9D"};
#endif
        narrow = so.narrow + hyo.narrow + po.narrow;
        out_dir = make_scratch_dir("double-byte");
        folder = to_host(out_dir) + "\\";
    }
    void TearDown() override
    {
        velmor__clear_component_files();
        velmor_deleted_entities.clear();
        qsim::set_env("ZRII_TMP_DIR", NULL);
        if (!out_dir.empty())
            std::filesystem::remove_all(out_dir);
        LibraryTest::TearDown();
    }

    Character so, hyo, po;
    std::string narrow; /* ソ表ポ */
    std::string out_dir;
    std::string folder;
};

TEST_F(DoubleByteNameTest, SeparatorsAreFoundByCharacter)
{
    std::string path = "C:\\" + narrow + "\\" + narrow;
    const char* last = velmor__last_character(path.c_str(), '\\');
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last - path.c_str(), (long)(3 + narrow.size()));
    EXPECT_EQ(velmor__last_character(narrow.c_str(), '\\'), nullptr);
    EXPECT_EQ(velmor__last_character(narrow.c_str(), '|'), nullptr);

    // The last component is "表DO_NOT_SAVE", not "DO_NOT_SAVE".
    EXPECT_TRUE(velmor__is_saved_part_name(("C:\\w\\" + hyo.narrow + "DO_NOT_SAVE").c_str()));
    EXPECT_FALSE(velmor__is_saved_part_name(("C:\\" + so.narrow + "\\DO_NOT_SAVE").c_str()));

    // Whole characters only: never half of ソ.
    std::string three = times(so.narrow, 3);
    EXPECT_EQ(velmor__whole_characters_within(three.c_str(), so.narrow.size() * 2 + 1), so.narrow.size() * 2);
}

TEST_F(DoubleByteNameTest, ReaderDirectoryAndLogNamesKeepTheCharacters)
{
    char* directory = nullptr;
    velmor__get_proe_directory(("C:\\data\\" + so.narrow + "\\top.asm").c_str(), &directory);
    EXPECT_EQ(take(directory), "C:/data/" + so.narrow + "/");

    char* log_name = nullptr;
    velmor__create_log_file_name(("D:\\w\\" + hyo.narrow + ".prt").c_str(), &log_name);
    EXPECT_EQ(take(log_name), "D:\\w\\" + hyo.narrow + ".log");

    // A temporary folder ending in ソ has no backslash at its end yet.
    qsim::set_env("ZRII_TMP_DIR", ("C:\\tmp\\" + so.narrow).c_str());
    velmor__create_log_file_name("D:\\w\\DO_NOT_SAVE", &log_name);
    std::string temporary = take(log_name);
    std::string expected = "C:\\tmp\\" + so.narrow + "\\qvproe";
    EXPECT_EQ(temporary.compare(0, expected.size(), expected), 0) << temporary;
}

/* Component files, the instances that name them and the bodies inside, all byte for
 * byte; ポ| has a real '|', which alone becomes '_'. */
TEST_F(DoubleByteNameTest, AssemblyComponentsAndBodiesKeepTheirNames)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    struct Expected {
        std::string file;
        std::string body_name;
    };
    std::vector<Expected> expected;
    for (const std::string& model_name : {narrow + ".prt.1", po.narrow + "|" + so.narrow + ".asm.2"}) {
        BM_ENTITY_t body = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {0.01, 0.01, 0.01});
        bvk::add_string_attrib(body, "KRD/TYSA_NAME", narrow);
        BM_ENTITY_t instance = bvk::add_instance(assembly, body, BM_ENTITY_null);
        bvk::add_string_attrib(instance, "KRD/TYSA_NAME", model_name);
    }
    expected.push_back({folder + narrow + "_proe.prt", so.utf8 + hyo.utf8 + po.utf8});
    expected.push_back({folder + po.narrow + "_" + so.narrow + "_proe.prt", so.utf8 + hyo.utf8 + po.utf8});
    std::string top = folder + narrow + ".prt";
    const double orientation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const double origin[3] = {0, 0, 0};
    int assemblies[1] = {assembly};
    velmor__create_assembly(top.c_str(), NULL_TAG, 1, assemblies, IP_WORK, orientation, origin, 1.0, false);

    EXPECT_THAT(qsim::saved_files(), ::testing::ElementsAre(expected[0].file, expected[1].file, top));
    std::vector<qsim::PartRecord> parts = qsim::parts();
    std::vector<std::string> children;
    for (const qsim::PartRecord& part : parts) {
        if (part.file_name == top)
            for (const qsim::InstanceRecord& instance : part.instances)
                children.push_back(instance.child_file);
        for (const Expected& component : expected) {
            if (part.file_name != component.file)
                continue;
            ASSERT_EQ(part.bodies.size(), 1u) << component.file;
            EXPECT_EQ(part.bodies[0].name, component.body_name);
        }
    }
    EXPECT_THAT(children, ::testing::ElementsAre(expected[0].file, expected[1].file));
    for (const Expected& component : expected)
        EXPECT_EQ(CFI_ask_file_exist(component.file.c_str()), 0) << "the file is on disk under that name";
}

/* Long names are cut between characters, by the library for file names and by the host
 * for its 30-character names. */
TEST_F(DoubleByteNameTest, ShortenedNamesEndOnAWholeCharacter)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t body = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {0.01, 0.01, 0.01});
    bvk::add_string_attrib(body, "KRD/TYSA_NAME", times(hyo.narrow, 40));
    BM_ENTITY_t instance = bvk::add_instance(assembly, body, BM_ENTITY_null);
    bvk::add_string_attrib(instance, "KRD/TYSA_NAME", times(so.narrow, 300) + ".prt.1");
    std::string top = folder + "top.prt";
    const double orientation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const double origin[3] = {0, 0, 0};
    int assemblies[1] = {assembly};
    velmor__create_assembly(top.c_str(), NULL_TAG, 1, assemblies, IP_WORK, orientation, origin, 1.0, false);

    std::vector<std::string> saved = qsim::saved_files();
    ASSERT_EQ(saved.size(), 2u);
    std::string file = saved[0];
    ASSERT_EQ(file.compare(0, folder.size(), folder), 0) << file;
    std::string kept = file.substr(folder.size(), file.size() - folder.size() - std::strlen("_proe.prt"));
    EXPECT_GT(kept.size(), 0u);
    EXPECT_EQ(kept, times(so.narrow, kept.size() / so.narrow.size())) << "whole characters of the name";
    EXPECT_LE(file.size() + std::strlen("_10000"), size_t(PART_MAX_FILENAME - 1));

    for (const qsim::PartRecord& part : qsim::parts())
        if (part.file_name == file) {
            ASSERT_EQ(part.bodies.size(), 1u);
            EXPECT_EQ(part.bodies[0].name, times(hyo.utf8, 30));
        }
}

} // namespace
