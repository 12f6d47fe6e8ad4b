/* The assembly builder and its clean-up: host parts, instances and matrices made from a
 * kernel assembly, the "Saving" messages, the order of saving and display, "DO_NOT_SAVE",
 * failures absorbed where they happen, hostile component names, and the deletion of the
 * kernel tree (each entity once). */
#include <gmock/gmock.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include "library_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAreArray;

namespace {

// Builds small kernel assemblies out of boxes, passes them to velmor__create_assembly and checks
// the host model that results: part files, child links, matrices, save order, displayed part and
// messages. The fixture gives each test its own output folder and empties the library's global
// component map and deletion list before and after it. Some tests arm a fault on a numbered host
// or kernel call to see how far a failure reaches. The last group runs
// velmor__delete_assembly_tree and checks which entities go, how often and in what order. This
// list gathers the text of each log callback in call order.
std::vector<std::string> saving_messages;

// A plain function has no fixture to write to, so the text goes into the global list. The two
// numbers that come with it are ignored.
void record_log(int, int, const char* text) { saving_messages.push_back(text); }

class AssemblyTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Both globals hold kernel tags. An entry left by another test could match a tag of this
        // one, and a new part would then be taken for one already built or already deleted.
        velmor__clear_component_files();
        velmor_deleted_entities.clear();
        saving_messages.clear();
        velmor_session.callbacks.log_callback = record_log;
        out_dir = make_scratch_dir("assembly");
        top = in_out_dir("top.prt");
    }
    void TearDown() override
    {
        velmor__clear_component_files();
        velmor_deleted_entities.clear();
        std::filesystem::remove_all(out_dir);
        LibraryTest::TearDown();
    }

    // The builder is given host-syntax paths, hence the backslash. Checks on the real disk have to
    // turn such a path back with sim::native_path.
    std::string in_out_dir(const std::string& file) { return to_host(out_dir) + "\\" + file; }

    // Each call makes a new body. Two calls therefore stand for two different parts even under one
    // name, while one result placed twice stands for a shared part.
    static BM_ENTITY_t box() { return bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {0.01, 0.02, 0.03}); }
    // Lengths are in metres, and the translation sits in the last column of the matrix.
    static BM_ENTITY_t translation(double x, double y, double z)
    {
        double matrix[4][4] = {{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}, {0, 0, 0, 1}};
        return bvk::make_transf(matrix);
    }
    // The name goes on the instance, not on the part, so one part can be placed under several
    // names. A null name leaves the attribute off, and a null transform stands for the identity.
    static BM_ENTITY_t place(BM_ENTITY_t assembly, BM_ENTITY_t part, const char* name,
                             BM_ENTITY_t transf = BM_ENTITY_null)
    {
        BM_ENTITY_t instance = bvk::add_instance(assembly, part, transf);
        if (name != nullptr)
            bvk::add_string_attrib(instance, "KRD/TYSA_NAME", name);
        return instance;
    }

    void build(BM_ENTITY_t assembly, const std::string& qv_filename, bool inch_units = false)
    {
        build_all({assembly}, qv_filename, inch_units);
    }
    // NULL_TAG as the top-level part leaves it to the builder to make that part from qv_filename,
    // or to use the work part for "DO_NOT_SAVE".
    void build_all(const std::vector<int>& assemblies, const std::string& qv_filename, bool inch_units = false)
    {
        velmor__create_assembly(qv_filename.c_str(), NULL_TAG, (int)assemblies.size(), assemblies.data(), IP_WORK,
                                no_orientation, origin, 1.0, inch_units);
    }

    // The result points into the vector passed in, so that vector must outlive it. A temporary
    // such as qsim::parts() will do only when the pointer is used up within the same expression.
    // Null means no part has that file name.
    static const qsim::PartRecord* part_named(const std::vector<qsim::PartRecord>& parts, const std::string& file)
    {
        for (const qsim::PartRecord& part : parts)
            if (part.file_name == file)
                return &part;
        return nullptr;
    }
    // Finds the work part, which the tests know by its tag and not by a file name.
    static const qsim::PartRecord* part_tagged(const std::vector<qsim::PartRecord>& parts, tag_t tag)
    {
        for (const qsim::PartRecord& part : parts)
            if (part.tag == tag)
                return &part;
        return nullptr;
    }
    static std::vector<std::string> assertion_texts()
    {
        std::vector<std::string> texts;
        for (const qsim::Assertion& assertion : qsim::assertions())
            texts.push_back(assertion.text);
        return texts;
    }
    // One entry for each instance, in instance order and with repeats kept, so a part placed twice
    // shows up as the same tag twice.
    static std::vector<tag_t> children_of(const qsim::PartRecord& part)
    {
        std::vector<tag_t> children;
        for (const qsim::InstanceRecord& instance : part.instances)
            children.push_back(instance.child);
        return children;
    }

    // With these zero axes, the zero origin and a scale of 1, the matrices the tests expect hold
    // just the instance's own transform in the part's unit.
    const double no_orientation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const double origin[3] = {0, 0, 0};
    std::string out_dir;
    std::string top;
};

TEST_F(AssemblyTest, PartSharedByThreeInstancesIsMadeOnce)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t bolt = box();
    place(assembly, bolt, "bolt.prt.1", translation(0.001, 0, 0));
    place(assembly, bolt, "bolt.prt.1", translation(0, 0.002, 0));
    place(assembly, bolt, "bolt.prt.1", translation(0, 0, 0.003));
    // Taken after the kernel assembly is made, so that only the build lies between the two
    // readings.
    long long bytes_before = qsim::bytes_in_use();
    build(assembly, top);
    // The component map still holds file names after a build. Emptying it first leaves the
    // comparison to show only memory the builder itself kept.
    velmor__clear_component_files();
    EXPECT_EQ(qsim::bytes_in_use(), bytes_before) << "the builder releases what it does not hand over";

    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* top_part = part_named(parts, top);
    const qsim::PartRecord* component = part_named(parts, in_out_dir("bolt_proe.prt"));
    ASSERT_NE(top_part, nullptr);
    ASSERT_NE(component, nullptr);
    EXPECT_THAT(component->bodies, SizeIs(1)) << "one body transfer";
    ASSERT_THAT(top_part->instances, SizeIs(3));
    // The 0.001, 0.002 and 0.003 m above become 1, 2 and 3 in a millimetre part. The index row * 4
    // + 3 picks entries 3, 7 and 11 of the matrix, its translation column.
    const double expected[3][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(top_part->instances[i].child, component->tag);
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(top_part->instances[i].matrix[row * 4 + 3], expected[i][row], 1e-9) << i << "," << row;
    }
    // Three instances give one message, since the component is made once. The top part is saved
    // too but is not announced.
    EXPECT_THAT(saving_messages, ElementsAre("Saving " + component->file_name + "\n"));
    EXPECT_THAT(qsim::saved_files(), ElementsAre(component->file_name, top));
    EXPECT_EQ(qsim::displayed_part(), top_part->tag);
}

TEST_F(AssemblyTest, SubAssemblyReferencedTwiceIsBuiltOnceAndSavedTwice)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t sub = bvk::make_assembly();
    place(sub, box(), "pin.prt");
    place(assembly, sub, "holder.asm.2", translation(0.1, 0, 0));
    place(assembly, sub, "holder.asm.2", translation(0.2, 0, 0));
    build(assembly, top);

    std::vector<qsim::PartRecord> parts = qsim::parts();
    std::string pin = in_out_dir("pin_proe.prt"), holder = in_out_dir("holder_proe.prt");
    ASSERT_NE(part_named(parts, holder), nullptr);
    ASSERT_NE(part_named(parts, pin), nullptr);
    EXPECT_THAT(parts, SizeIs(4)) << "work part, top, holder and pin";
    tag_t holder_tag = part_named(parts, holder)->tag;
    EXPECT_THAT(children_of(*part_named(parts, top)), ElementsAre(holder_tag, holder_tag));
    EXPECT_THAT(children_of(*part_named(parts, holder)), ElementsAre(part_named(parts, pin)->tag));
    // The two saves of the holder do not come from its two instances: in the depth-first test
    // below, sub-assemblies placed once are saved twice as well. The second instance adds neither
    // a save nor a message.
    EXPECT_THAT(qsim::saved_files(), ElementsAre(pin, holder, holder, top));
    EXPECT_THAT(saving_messages, ElementsAre("Saving " + pin + "\n", "Saving " + holder + "\n"));
}

TEST_F(AssemblyTest, SavingIsDepthFirstWithTheTopLevelPartLast)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t sub = bvk::make_assembly();
    BM_ENTITY_t inner = bvk::make_assembly();
    place(assembly, box(), "a.prt");
    place(assembly, sub, "sub.asm");
    place(sub, box(), "b.prt");
    place(sub, inner, "inner.asm");
    place(inner, box(), "c.prt");
    place(assembly, box(), "d.prt");
    build(assembly, top);

    auto file = [&](const char* stem) { return in_out_dir(std::string(stem) + "_proe.prt"); };
    // The walk finishes one instance before it starts the next. After a it enters sub, where b
    // comes first, then c inside inner, then inner itself and at last sub. Only then does d
    // follow. Each sub-assembly comes after all it contains and is saved twice in a row.
    EXPECT_THAT(qsim::saved_files(), ElementsAre(file("a"), file("b"), file("c"), file("inner"), file("inner"),
                                                 file("sub"), file("sub"), file("d"), top));
    // The simulated host writes real files, so a recorded save can be checked on disk.
    for (const std::string& saved : qsim::saved_files())
        EXPECT_TRUE(file_exists(sim::native_path(saved))) << saved;
    EXPECT_EQ(qsim::displayed_part(), part_named(qsim::parts(), top)->tag);
}

struct UnitCase {
    const char* label;
    bool inch_units;
    double translation; /* expected host x translation for 0.0254 m */
    int part_units;
};

class UnitScalingTest : public AssemblyTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(UnitScalingTest, TranslationIsScaledToThePartUnitAndRotationPasses)
{
    // A quarter turn about z with a move of 0.0254 m along x. That length is exactly one inch, so
    // the expected value is 25.4 in a millimetre part and 1.0 in an inch part.
    double rotation[4][4] = {{0, -1, 0, 0.0254}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t part = box();
    place(assembly, part, "turned.prt", bvk::make_transf(rotation));
    place(assembly, part, "turned.prt");
    build(assembly, top, GetParam().inch_units);

    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* top_part = part_named(parts, top);
    ASSERT_NE(top_part, nullptr);
    ASSERT_THAT(top_part->instances, SizeIs(2));
    const double* turned = top_part->instances[0].matrix;
    // Only the converted translation has a tolerance. The other 15 entries must match exactly, so
    // a unit factor that reached the rotation would fail here.
    EXPECT_THAT(std::vector<double>(turned, turned + 16),
                ElementsAre(0, -1, 0, DoubleNear(GetParam().translation, 1e-12), 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    const double* plain = top_part->instances[1].matrix;
    EXPECT_THAT(std::vector<double>(plain, plain + 16), ElementsAre(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1))
        << "no transform: identity";
    EXPECT_EQ(top_part->units, GetParam().part_units);
    EXPECT_EQ(part_named(parts, in_out_dir("turned_proe.prt"))->units, GetParam().part_units);
}

INSTANTIATE_TEST_SUITE_P(Units, UnitScalingTest,
                         ::testing::Values(UnitCase{"Millimetres", false, 25.4, PART_UNITS_MILLIMETRES},
                                           UnitCase{"Inches", true, 1.0, PART_UNITS_INCHES}),
                         [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.label); });

TEST_F(AssemblyTest, DoNotSaveFillsTheWorkPartAndSavesNothing)
{
    // With "DO_NOT_SAVE" the instances go under the part that is the work part at the call, so its
    // tag is taken before the build.
    tag_t work_part = qsim::work_part();
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t sub = bvk::make_assembly();
    place(sub, box(), "leaf.prt");
    place(assembly, sub, "sub.asm");
    place(assembly, box(), "other.prt");
    build(assembly, "DO_NOT_SAVE");

    std::vector<qsim::PartRecord> parts = qsim::parts();
    EXPECT_THAT(qsim::saved_files(), IsEmpty());
    // There is no output path to take a folder from, so the components carry bare file names.
    const qsim::PartRecord* leaf = part_named(parts, "leaf_proe.prt");
    const qsim::PartRecord* sub_part = part_named(parts, "sub_proe.prt");
    const qsim::PartRecord* other = part_named(parts, "other_proe.prt");
    ASSERT_TRUE(leaf && sub_part && other);
    EXPECT_THAT(leaf->bodies, SizeIs(1));
    EXPECT_THAT(other->bodies, SizeIs(1));
    EXPECT_THAT(children_of(*sub_part), ElementsAre(leaf->tag));
    EXPECT_THAT(children_of(*part_tagged(parts, work_part)), ElementsAre(sub_part->tag, other->tag));
    // The messages appear although no file was written, so they are no proof of a save. The leaf
    // comes before the sub-assembly that holds it.
    EXPECT_THAT(saving_messages, ElementsAre("Saving leaf_proe.prt\n", "Saving sub_proe.prt\n",
                                             "Saving other_proe.prt\n"));
    EXPECT_EQ(qsim::displayed_part(), work_part);
}

TEST_F(AssemblyTest, EmptyAssemblyGivesASavedPartWithoutInstances)
{
    build(bvk::make_assembly(), top);
    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* top_part = part_named(parts, top);
    ASSERT_NE(top_part, nullptr);
    EXPECT_THAT(top_part->instances, IsEmpty());
    EXPECT_THAT(qsim::saved_files(), ElementsAre(top));
    EXPECT_EQ(qsim::displayed_part(), top_part->tag);
    EXPECT_THAT(saving_messages, IsEmpty());
}

TEST_F(AssemblyTest, ComponentTheHostCannotMakeIsLeftOut)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    place(assembly, box(), "first.prt");
    place(assembly, box(), "second.prt");
    place(assembly, box(), "third.prt");
    // The fourth call, for third, succeeds again. That tells a component being left out from a
    // build that stops at the first failure.
    sim::fault_arm("JA_PART_new_display", 3, 1); // top, first, second
    build(assembly, top);
    sim::fault_clear();

    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* first = part_named(parts, in_out_dir("first_proe.prt"));
    const qsim::PartRecord* third = part_named(parts, in_out_dir("third_proe.prt"));
    ASSERT_TRUE(first && third);
    EXPECT_EQ(part_named(parts, in_out_dir("second_proe.prt")), nullptr);
    EXPECT_THAT(children_of(*part_named(parts, top)), ElementsAre(first->tag, third->tag));
    EXPECT_THAT(qsim::saved_files(), ElementsAre(first->file_name, third->file_name, top));
    // The component that failed is not announced either: the two messages are for first and third.
    EXPECT_THAT(saving_messages, SizeIs(2));
}

TEST_F(AssemblyTest, FailureInASubAssemblyCutsShortOnlyThatSubAssembly)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t sub = bvk::make_assembly();
    // All four instances carry a transform, if only a zero move, so that each accounts for one
    // BM_TRANSF_ask call and the third call belongs to c.
    place(assembly, sub, "sub.asm", translation(0, 0, 0));
    place(sub, box(), "b.prt", translation(0, 0, 0));
    place(sub, box(), "c.prt", translation(0, 0, 0));
    place(assembly, box(), "d.prt", translation(0, 0, 0));
    int status_before = velmor_session.status;
    // The instance transforms are read in the order sub, b, c, d: c's fails.
    sim::fault_arm("BM_TRANSF_ask", 3, BM_ERROR_bad_tag);
    long long bytes_before = qsim::bytes_in_use();
    build(assembly, top);
    sim::fault_clear();
    velmor__clear_component_files();
    EXPECT_EQ(qsim::bytes_in_use(), bytes_before);

    auto file = [&](const char* stem) { return in_out_dir(std::string(stem) + "_proe.prt"); };
    std::vector<qsim::PartRecord> parts = qsim::parts();
    EXPECT_EQ(part_named(parts, file("c")), nullptr);
    // What was built before the failure stays: b remains in sub, and sub remains in the top part.
    // The walk then goes on with d.
    EXPECT_THAT(children_of(*part_named(parts, file("sub"))), ElementsAre(part_named(parts, file("b"))->tag));
    EXPECT_THAT(children_of(*part_named(parts, top)),
                ElementsAre(part_named(parts, file("sub"))->tag, part_named(parts, file("d"))->tag));
    EXPECT_THAT(qsim::saved_files(), ElementsAre(file("b"), file("sub"), file("sub"), file("d"), top));
    EXPECT_EQ(velmor_session.status, status_before) << "absorbed failures leave the conversion status";
}

TEST_F(AssemblyTest, TopLevelPartThatCannotBeMadeBuildsNothing)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    place(assembly, box(), "first.prt");
    size_t parts_before = qsim::parts().size();
    tag_t displayed = qsim::displayed_part();
    long long bytes_before = qsim::bytes_in_use();
    // Call 1 is the one that makes the top-level part. Without it there is nothing to hold
    // instances, so the component is not made either.
    sim::fault_arm("JA_PART_new_display", 1, 1);
    build(assembly, top);
    sim::fault_clear();

    EXPECT_EQ(qsim::parts().size(), parts_before);
    EXPECT_THAT(qsim::saved_files(), IsEmpty());
    EXPECT_EQ(qsim::displayed_part(), displayed);
    // The component map is not emptied before this comparison, unlike in the tests above: no
    // component was made, so none should have been recorded.
    EXPECT_EQ(qsim::bytes_in_use(), bytes_before);
}

TEST_F(AssemblyTest, SeveralTopLevelAssembliesShareOnePart)
{
    BM_ENTITY_t first = bvk::make_assembly();
    BM_ENTITY_t second = bvk::make_assembly();
    BM_ENTITY_t shared = box();
    place(first, shared, "shared.prt");
    place(second, shared, "shared.prt");
    place(second, box(), "own.prt");
    build_all({first, second}, top);

    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* top_part = part_named(parts, top);
    ASSERT_NE(top_part, nullptr);
    tag_t shared_tag = part_named(parts, in_out_dir("shared_proe.prt"))->tag;
    // The instances of both roots land directly under the one top part, in the order of the list:
    // shared from the first root, then shared and own from the second. Neither root is saved as a
    // part of its own.
    EXPECT_THAT(children_of(*top_part),
                ElementsAre(shared_tag, shared_tag, part_named(parts, in_out_dir("own_proe.prt"))->tag));
    EXPECT_THAT(qsim::saved_files(),
                ElementsAre(in_out_dir("shared_proe.prt"), in_out_dir("own_proe.prt"), top));
    EXPECT_EQ(qsim::displayed_part(), top_part->tag);
}

TEST_F(AssemblyTest, DifferentPartsOfOneNameGetNumberedFiles)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    place(assembly, box(), "bolt.prt");
    place(assembly, box(), "bolt.prt");
    build(assembly, top);
    // The two boxes are different bodies, so they cannot share a file. The second one placed gets
    // a number between the stem and the suffix.
    EXPECT_THAT(qsim::saved_files(), ElementsAre(in_out_dir("bolt_proe.prt"), in_out_dir("bolt_1_proe.prt"), top));
}

TEST_F(AssemblyTest, HostileComponentNamesStayInTheOutputFolder)
{
    std::string outside = std::filesystem::path(out_dir).parent_path().string();
    BM_ENTITY_t assembly = bvk::make_assembly();
    // The names cover steps to a parent folder, a drive path, an absolute path, a folder
    // separator, the Windows device names CON and nul, and a control character.
    for (const char* name : {"..\\..\\evil.prt", "..\\escape", "C:\\Windows\\x", "a/b", "CON", "nul.prt.3", "..",
                             "bell\a.prt", "/tmp/abs"})
        place(assembly, box(), name);
    build(assembly, top);

    std::vector<std::string> saved = qsim::saved_files();
    // Nine components and the top part make ten saves, so even a name like ".." must still yield a
    // part and not be dropped.
    EXPECT_THAT(saved, SizeIs(10));
    for (const std::string& file : saved) {
        std::filesystem::path native = sim::native_path(file);
        // The parent must be the output folder itself. A file in a subfolder, as "a/b" could give,
        // fails just like one placed further up.
        EXPECT_EQ(native.parent_path(), std::filesystem::path(out_dir)) << file;
        EXPECT_TRUE(std::filesystem::exists(native)) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(outside + "/evil_proe.prt"));
}

/* Names of everyday parts, every one of which a Windows host takes: each instance arrives
 * under its own name. */
TEST_F(AssemblyTest, EverydayNamesArriveEveryOneUnderItsOwnName)
{
    const char* names[] = {"housing.prt.1", "bolt(M8).prt.2", "cover.prt.3", "PART#2.prt.4", "A&B.prt.5",
                           "nut,m6.prt.6",  "x+y.prt.7",      "o'ring.prt.8", "last.prt.9"};
    BM_ENTITY_t assembly = bvk::make_assembly();
    std::vector<std::string> expected;
    for (const char* name : names) {
        place(assembly, box(), name);
        std::string model_name = name;
        // Cutting at the first ".prt" drops the extension together with the number behind it:
        // "bolt(M8).prt.2" is expected as "bolt(M8)_proe.prt".
        expected.push_back(in_out_dir(model_name.substr(0, model_name.find(".prt")) + "_proe.prt"));
    }
    build(assembly, top);

    std::vector<qsim::PartRecord> parts = qsim::parts();
    std::vector<std::string> components;
    for (const qsim::InstanceRecord& instance : part_named(parts, top)->instances)
        components.push_back(instance.child_file);
    EXPECT_THAT(components, ElementsAreArray(expected)) << components.size() << " of 9 instances";
    // The top part is added only now, because the instance list compared above must not contain it
    // while the save list must end with it.
    expected.push_back(top);
    EXPECT_THAT(qsim::saved_files(), ElementsAreArray(expected));
}

/* Instance names far beyond the host's limit still give every instance its part, under a
 * shortened name. */
TEST_F(AssemblyTest, OverlongNamesArriveShortened)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    // Each length comes twice, so the shortened names would be equal too and still need telling
    // apart. The longer names have 1,048,576 letters before the ending.
    for (size_t length : {size_t(300), size_t(300), size_t(1) << 20, size_t(1) << 20})
        place(assembly, box(), (std::string(length, 'L') + ".prt.1").c_str());
    build(assembly, top);

    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* top_part = part_named(parts, top);
    ASSERT_NE(top_part, nullptr);
    ASSERT_THAT(top_part->instances, SizeIs(4));
    std::vector<std::string> files;
    for (const qsim::InstanceRecord& instance : top_part->instances) {
        EXPECT_LT(instance.child_file.size(), size_t(PART_MAX_FILENAME)) << instance.child_file;
        // With a start position of 0, rfind can match only at the beginning, so this tests for a
        // prefix.
        EXPECT_EQ(instance.child_file.rfind(in_out_dir("LLLLLLLL"), 0), 0u) << "its own name, shortened";
        EXPECT_TRUE(std::filesystem::exists(sim::native_path(instance.child_file))) << instance.child_file;
        files.push_back(instance.child_file);
    }
    // std::unique compares neighbours only, hence the sort. It returns the end just when no two
    // names are equal.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(std::unique(files.begin(), files.end()), files.end()) << "four parts, four files";
}

TEST_F(AssemblyTest, AssemblyContainingItselfEnds)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t sub = bvk::make_assembly();
    place(assembly, sub, "loop.asm");
    place(sub, box(), "leaf.prt");
    // Closes the circle: assembly holds sub, and sub holds assembly. A walk that simply followed
    // each instance would not end.
    place(sub, assembly, "back.asm");
    build(assembly, top);

    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* loop = part_named(parts, in_out_dir("loop_proe.prt"));
    ASSERT_NE(loop, nullptr);
    // Only the leaf is under loop. The instance that leads back to the assembly being built gets
    // no child.
    EXPECT_THAT(children_of(*loop), ElementsAre(part_named(parts, in_out_dir("leaf_proe.prt"))->tag));

    int roots[] = {assembly};
    // The deletion walks the same circle and must end as well, with both assemblies gone.
    velmor__delete_assembly_tree(1, roots);
    EXPECT_FALSE(bvk::alive(assembly));
    EXPECT_FALSE(bvk::alive(sub));
}

/* A translation the host part's unit cannot hold (1e308 m is past the largest double in
 * millimetres) is named in the host log; the instance is left out, the others stay. */
TEST_F(AssemblyTest, InstancePlacedOutOfRangeIsReportedAndLeftOut)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t bolt = box();
    // Both instances place the same body, so its part already exists under the name near when
    // distant is refused. Only the instance is lost, not the part.
    place(assembly, bolt, "near.prt");
    BM_ENTITY_t distant = place(assembly, bolt, "distant.prt", translation(1e308, 0, 0));
    build(assembly, top);

    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* near_part = part_named(parts, in_out_dir("near_proe.prt"));
    ASSERT_NE(near_part, nullptr);
    EXPECT_THAT(children_of(*part_named(parts, top)), ElementsAre(near_part->tag));
    // The lines are joined before the search, so a message spread over several of them is still
    // found.
    std::string logged;
    for (const std::string& line : qsim::log_lines())
        logged += line;
    EXPECT_THAT(logged, ::testing::HasSubstr("Instance " + std::to_string(distant) + " of assembly " + std::to_string(assembly) +
                                  " is placed out of range; the instance is left out"));
}

TEST_F(AssemblyTest, ReusedComponentKeepsTheNumberedNameOfItsFirstInstance)
{
    // A file already on disk takes the plain name, which sends the first gear to gear_1_proe.prt.
    // The second instance has to find that file through the kernel part, because a name worked out
    // afresh from "gear.prt" would not lead to it.
    write_file(out_dir + "/gear_proe.prt", "left by an earlier import");
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t gear = box();
    place(assembly, gear, "gear.prt");
    place(assembly, gear, "gear.prt");
    build(assembly, top);

    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* gear_part = part_named(parts, in_out_dir("gear_1_proe.prt"));
    ASSERT_NE(gear_part, nullptr);
    EXPECT_THAT(children_of(*part_named(parts, top)), ElementsAre(gear_part->tag, gear_part->tag));
    EXPECT_THAT(qsim::saved_files(), ElementsAre(gear_part->file_name, top));
}

TEST_F(AssemblyTest, KnownComponentThatIsNotLoadedIsOpenedFromItsFile)
{
    BM_ENTITY_t earlier = bvk::make_assembly();
    place(earlier, box(), "gear.prt");
    build(earlier, top);
    std::string gear_file = in_out_dir("gear_proe.prt");
    ASSERT_TRUE(file_exists(sim::native_path(gear_file)));

    // A fresh host that has not loaded the component, whose kernel part is known.
    velmor__clear_component_files();
    // The reset empties host and kernel but leaves the scratch folder alone, so the gear's file is
    // still there to be opened.
    reset_platform();
    saving_messages.clear();
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t gear = box();
    place(assembly, gear, "gear.prt");
    // Entered by hand in the form an earlier build leaves behind: the kernel part's tag leads to a
    // host path. An allocated copy is stored, not a pointer into the local string, since the map
    // is emptied only in TearDown.
    velmor_component_files[gear] = SM_string_copy_persistent(gear_file.c_str());
    std::string second_top = in_out_dir("second.prt");
    build(assembly, second_top);

    std::vector<qsim::PartRecord> parts = qsim::parts();
    const qsim::PartRecord* opened = part_named(parts, gear_file);
    ASSERT_NE(opened, nullptr);
    EXPECT_THAT(opened->bodies, SizeIs(1)) << "the saved body came back";
    EXPECT_THAT(children_of(*part_named(parts, second_top)), ElementsAre(opened->tag));
    // The gear was not made in this build, only opened, which is why it gets neither a save nor a
    // message.
    EXPECT_THAT(qsim::saved_files(), ElementsAre(second_top)) << "a known component is not saved again";
    EXPECT_THAT(saving_messages, IsEmpty());
}

struct ManagedCase {
    const char* label;
    bool with_folder;       /* top-level part in the output folder, else "DO_NOT_SAVE" */
    const char* component;  /* file name of the component, relative to the folder when with_folder */
};

class ManagedReuseTest : public AssemblyTest, public ::testing::WithParamInterface<ManagedCase> {};

TEST_P(ManagedReuseTest, SecondInstanceFindsTheFirstInstancesPart)
{
    // reset_platform switches the manager off again, so this must come after SetUp and does not
    // reach the next test.
    qsim::set_zrmanager_active(true);
    qsim::set_zrmgr_folder(to_host(out_dir));
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t bolt = box();
    place(assembly, bolt, "bolt.prt");
    place(assembly, bolt, "bolt.prt");
    std::string qv_filename = GetParam().with_folder ? top : "DO_NOT_SAVE";
    // The work part's tag is needed only for "DO_NOT_SAVE". With a folder the top part is looked
    // up by its file name, and NULL_TAG merely fills the variable.
    tag_t holder = GetParam().with_folder ? NULL_TAG : qsim::work_part();
    build(assembly, qv_filename);

    std::vector<qsim::PartRecord> parts = qsim::parts();
    // A component beside the top part is known by its full path, a database part by the bare "@DB"
    // name without a folder in front.
    std::string component = GetParam().with_folder ? in_out_dir(GetParam().component) : GetParam().component;
    const qsim::PartRecord* bolt_part = part_named(parts, component);
    ASSERT_NE(bolt_part, nullptr);
    const qsim::PartRecord* top_part = GetParam().with_folder ? part_named(parts, top) : part_tagged(parts, holder);
    ASSERT_NE(top_part, nullptr);
    EXPECT_THAT(children_of(*top_part), ElementsAre(bolt_part->tag, bolt_part->tag));
    // A single message for two instances shows that the second one found the part and did not make
    // it again.
    EXPECT_THAT(saving_messages, SizeIs(1));
}

INSTANTIATE_TEST_SUITE_P(Paths, ManagedReuseTest,
                         ::testing::Values(ManagedCase{"FileBesideTopLevelPart", true, "bolt_proe.prt"},
                                           ManagedCase{"DatabasePart", false, "@DB\\bolt_proe\\A"}),
                         [](const ::testing::TestParamInfo<ManagedCase>& info) { return std::string(info.param.label); });

TEST_F(AssemblyTest, BadArgumentsAreReportedAndBuildNothing)
{
    // The fixture leaves the checking level at 0, so it is raised here for the argument checks
    // whose texts are compared below.
    qsim::set_checking_level(1);
    BM_ENTITY_t assembly = bvk::make_assembly();
    place(assembly, box(), "part.prt");
    int list[] = {assembly};
    size_t parts_before = qsim::parts().size();

    velmor__create_assembly(nullptr, NULL_TAG, 1, list, IP_WORK, no_orientation, origin, 1.0, false);
    velmor__create_assembly(top.c_str(), NULL_TAG, 1, list, IP_WORK, nullptr, origin, 1.0, false);
    velmor__create_assembly(top.c_str(), NULL_TAG, 1, list, IP_WORK, no_orientation, nullptr, 1.0, false);
    velmor__create_instance(NULL_TAG, top.c_str(), assembly, IP_WORK, no_orientation, origin, 1.0, false);
    char* name = nullptr;
    velmor__create_qv_file_name(assembly, nullptr, &name);
    velmor__create_qv_file_name(assembly, top.c_str(), nullptr);
    velmor__get_name_from_attribute(assembly, nullptr);
    velmor__delete_assembly_tree(1, nullptr);

    // The call without a qv_filename had a valid place for its result and must leave it untouched.
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(qsim::parts().size(), parts_before);
    EXPECT_TRUE(bvk::alive(assembly));
    std::vector<std::string> reported = assertion_texts();
    // Eight calls give seven texts, in call order. The deletion with a null list adds none, and
    // the assembly survives it.
    EXPECT_THAT(reported, ElementsAre("NULL != qv_filename", "NULL != dest_csys", "NULL != dest_point",
                                      "NULL_TAG != top_level_part", "NULL != qv_filename", "NULL != name",
                                      "NULL != instance_name"));
}

TEST_F(AssemblyTest, OutOfRangeLayerModeAndScaleAreReported)
{
    qsim::set_checking_level(1);
    BM_ENTITY_t assembly = bvk::make_assembly();
    int list[] = {assembly};
    // Both bad values go into one call: 7 is neither layer mode, and 0.0 fails 0 < scale. The
    // first report must not keep the second from being made.
    velmor__create_assembly(top.c_str(), NULL_TAG, 1, list, 7, no_orientation, origin, 0.0, false);
    std::vector<std::string> reported = assertion_texts();
    // A superset match leaves room for further texts and does not depend on their order.
    EXPECT_THAT(reported, ::testing::IsSupersetOf({"IP_WORK == layer_mode || IP_ORIG == layer_mode", "0 < scale"}));
}

// The deletion notes what it has removed in velmor_deleted_entities. SetUp empties that list once
// per test, so a test that deletes several trees has to empty it between them.
class CleanupTest : public AssemblyTest {};

TEST_F(CleanupTest, EveryEntityOfTheTreeIsDeletedOnce)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t left = bvk::make_assembly();
    BM_ENTITY_t right = bvk::make_assembly();
    BM_ENTITY_t shared = box();
    BM_ENTITY_t own = box();
    place(assembly, left, "left.asm");
    place(assembly, right, "right.asm");
    place(assembly, left, "left.asm");
    place(assembly, own, "own.prt");
    place(assembly, own, "own.prt");
    place(left, shared, "shared.prt");
    // The same body hangs under left and right, and left itself is placed twice, so both a part
    // and an assembly are reached by more than one path.
    place(right, shared, "shared.prt");
    build(assembly, top);

    int roots[] = {assembly};
    velmor__delete_assembly_tree(1, roots);

    std::vector<BM_ENTITY_t> tree = {assembly, left, right, shared, own};
    std::vector<BM_ENTITY_t> deleted;
    // The kernel's record may also name entities outside this list, such as instances, so only the
    // five under test are picked out, in their order of deletion.
    for (BM_ENTITY_t entity : bvk::deleted_entities())
        if (std::find(tree.begin(), tree.end(), entity) != tree.end())
            deleted.push_back(entity);
    // The match is on counts as well as values, so an entity deleted twice would fail here.
    EXPECT_THAT(deleted, UnorderedElementsAreArray(tree)) << "each once";
    for (BM_ENTITY_t entity : tree)
        EXPECT_FALSE(bvk::alive(entity)) << entity;
    // An assembly goes before the parts it references, its sub-assemblies after.
    auto position = [&](BM_ENTITY_t entity) { return std::find(deleted.begin(), deleted.end(), entity) - deleted.begin(); };
    // Together the four checks fix the order assembly, own, left, shared, right. Although own was
    // placed after left, it goes first: an assembly's direct parts are deleted before its
    // sub-assemblies are walked. The shared part goes with left, the first to reach it.
    EXPECT_LT(position(assembly), position(own));
    EXPECT_LT(position(own), position(left));
    EXPECT_LT(position(left), position(shared));
    EXPECT_LT(position(shared), position(right));
}

/* A refused call of the clean-up is tried again, and a refusal that lasts keeps only what
 * the walk cannot reach without it: the rest of the tree still goes. */
TEST_F(CleanupTest, RefusalInANestedWalkKeepsOnlyWhatItCannotReach)
{
    struct Case {
        const char* label;
        sim::FaultMode mode;
        bool parts_kept; /* the instances of broken and fine could not be asked */
    };
    const Case cases[] = {
        {"refused once", sim::FaultMode::once, false},
        {"refused from then on", sim::FaultMode::from_then_on, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BM_ENTITY_t assembly = bvk::make_assembly();
        BM_ENTITY_t broken = bvk::make_assembly();
        BM_ENTITY_t fine = bvk::make_assembly();
        BM_ENTITY_t lost = box();
        BM_ENTITY_t kept = box();
        place(assembly, broken, "broken.asm");
        place(assembly, fine, "fine.asm");
        place(broken, lost, "lost.prt");
        place(fine, kept, "kept.prt");
        // Call 1 asks for the root's instances, call 2 for those of broken. Refused once, the
        // second try is answered and both boxes go. Refused from then on, the walk of fine fails
        // too, so lost and kept both stay alive while the three assemblies are still deleted.
        sim::fault_arm("BM_ASSEMBLY_ask_instances", 2, BM_ERROR_bad_tag, c.mode); // the walk of broken
        int roots[] = {assembly};
        velmor__delete_assembly_tree(1, roots);
        sim::fault_clear();
        // The next case deletes a new tree and must not meet tags from this one.
        velmor_deleted_entities.clear();

        EXPECT_FALSE(bvk::alive(assembly));
        EXPECT_FALSE(bvk::alive(broken));
        EXPECT_FALSE(bvk::alive(fine));
        EXPECT_EQ(bvk::alive(lost), c.parts_kept);
        EXPECT_EQ(bvk::alive(kept), c.parts_kept);
        // After the lasting refusal the two boxes are still alive and are removed here. In the
        // first case both are already gone by this point.
        bvk::destroy({lost, kept});
    }
}

/* A part that two sub-assemblies share is found in the list of what is gone wherever it
 * stands there: in the first 64 entries, at the last of them, further on, or after the
 * last whole 64 (the search takes the list 64 entries at a time). */
TEST_F(CleanupTest, SharedPartIsFoundWhereverItStandsInTheDeletedList)
{
    // The finished list holds the parts and three assemblies: 4 entries for 1 part, 66 for 63, and
    // 133 for 130, which is two blocks of 64 and 5 over.
    for (int n_parts : {1, 63, 64, 65, 130}) {
        SCOPED_TRACE(n_parts);
        BM_ENTITY_t assembly = bvk::make_assembly();
        BM_ENTITY_t left = bvk::make_assembly();
        BM_ENTITY_t right = bvk::make_assembly();
        place(assembly, left, "left.asm");
        place(assembly, right, "right.asm");
        std::vector<BM_ENTITY_t> parts;
        for (int i = 0; i < n_parts; ++i) {
            parts.push_back(box());
            place(left, parts.back(), "shared.prt");
        }
        // The right side gets the very same bodies. By the time it is walked, left's parts are on
        // the list, so each one must be found there and not deleted again.
        for (BM_ENTITY_t part : parts)
            place(right, part, "shared.prt");

        int roots[] = {assembly};
        velmor__delete_assembly_tree(1, roots);
        // Copied before the list is emptied, so the checks can sort it freely and the next round
        // starts from nothing.
        std::vector<int> listed = velmor_deleted_entities;
        velmor_deleted_entities.clear();

        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end()) << "each entity once";
        // The 3 are assembly, left and right.
        EXPECT_EQ(listed.size(), parts.size() + 3);
        for (BM_ENTITY_t part : parts)
            EXPECT_FALSE(bvk::alive(part)) << part;
        EXPECT_FALSE(bvk::alive(right));
    }
}

TEST_F(CleanupTest, SameAssemblyListedTwiceIsWalkedOnce)
{
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t part = box();
    place(assembly, part, "p.prt");
    int roots[] = {assembly, assembly};
    velmor__delete_assembly_tree(2, roots);
    std::vector<BM_ENTITY_t> deleted = bvk::deleted_entities();
    // Counted in the kernel's record, because bvk::alive could not tell one deletion from two.
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), assembly), 1);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), part), 1);
}

} // namespace
