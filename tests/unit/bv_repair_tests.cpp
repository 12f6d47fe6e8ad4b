/* The repair passes after a read and the fixed profile of the flag-argument form: which
 * entities each pass takes, the calls and their order, the notes written for failures,
 * the replacement of array slots, and the option records as the repair library received
 * them, byte by byte. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include "platform_fixture.h"
#include "sim/bvkernel_sim.h"
#include "bvmendrix/bvmendrix.h"
#include "sim/bvmendrix_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor_internal.h"

namespace {

// The first four values are used as indexes into the body types of make_entity(), so the two
// orders must agree. ASSEMBLY has no body type and has to stay last.
enum EntityKind { SOLID, SHEET, WIRE, ACORN, ASSEMBLY };

int make_entity(EntityKind kind)
{
    static const int body_types[] = {BM_BODY_type_solid, BM_BODY_type_sheet, BM_BODY_type_wire,
                                     BM_BODY_type_acorn};
    // This must come before the lookup, because ASSEMBLY is 4 and the table ends at index 3.
    if (kind == ASSEMBLY)
        return bvk::make_assembly();
    return bvk::make_box(body_types[kind], {0, 0, 0}, {1, 1, 1});
}

/* "<operation> <body>" for every call the repair library received. */
std::vector<std::string> mendrix_calls()
{
    // The calls are kept in the order received, so comparing the whole list checks which entity
    // was repaired, by what and when.
    std::vector<std::string> calls;
    for (int i = 0; i < BVB_sim_n_calls(); ++i)
        calls.push_back(BVB_sim_call(i)->operation + " " + std::to_string(BVB_sim_call(i)->body));
    return calls;
}

// Finds the first call of an operation, or nullptr if there was none. The call belongs to the
// simulator, so the tests read it before they reset the records.
const BVB_sim_call_t* mendrix_call_of(const std::string& operation)
{
    for (int i = 0; i < BVB_sim_n_calls(); ++i)
        if (BVB_sim_call(i)->operation == operation)
            return BVB_sim_call(i);
    return nullptr;
}

/* Platform calls made since the last fault arm or clear, keeping only the names given. */
std::vector<std::string> calls_among(const std::set<std::string>& names)
{
    // Order and repeats are kept. The size of the result is therefore a count of calls, and the
    // tests use it as one.
    std::vector<std::string> kept;
    for (const std::string& name : sim::fault_call_names())
        if (names.count(name))
            kept.push_back(name);
    return kept;
}

/* Host log lines holding text. */
int log_lines_with(const std::string& text)
{
    // Counts lines, not occurrences: the comparison adds 1 for a line that holds the text, however
    // often it does.
    int n = 0;
    for (const std::string& line : qsim::log_lines())
        n += line.find(text) != std::string::npos;
    return n;
}

// Tells whether healing reached an entity, by its first host call. The tag is searched with a
// space on both sides, so entity 12 is not found in a line about 112 or 120.
bool healed(int entity)
{
    std::string mark = " " + std::to_string(entity) + " ";
    for (const std::string& line : sim::journal_lines("geoheal"))
        if (line.find("GEOHEAL_reset_large_edge_tols" + mark) != std::string::npos)
            return true;
    return false;
}

// Calls the repair passes directly on entities made by the test, without a read. The two variables
// that steer the fixed profile are unset before and after each test, so a test that sets them does
// not affect the next.
class BvRepairTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        qsim::set_env("ZRII_ProE_HEAL_GEOMETRY", NULL);
        qsim::set_env("ZRII_ProE_BV_MENDRIX", NULL);
    }
    void TearDown() override
    {
        qsim::set_env("ZRII_ProE_HEAL_GEOMETRY", NULL);
        qsim::set_env("ZRII_ProE_BV_MENDRIX", NULL);
        PlatformTest::TearDown();
    }
    /* Starts the records afresh after the entities are made. */
    static void clear_records()
    {
        // Faults and replacements have to be set up after this call, since clearing would drop
        // them. Entities have to be made before it, or their kernel calls would be counted as
        // those of a pass.
        sim::fault_clear();
        sim::journal_clear();
        qsim::clear_records();
        BVB_sim_reset();
    }
};

// Runs the passes in the order the option form uses with all its switches on. They share one
// array, so a body that cleaning puts in a slot is the one the later passes work on.
void run_all_passes(int count, int* bodies)
{
    velmor__heal_bodies(count, bodies);
    velmor__clean_bodies(count, bodies);
    velmor__simplify_bodies(count, bodies);
    velmor__optimize(count, bodies);
}

struct SelectionCase {
    EntityKind kind;
    // Assemblies are cleaned through BVB_BODY_clean_sheet, and the four body types, sheets
    // included, through BVB_BODY_clean.
    const char* cleaning;
    // One flag is enough for both passes, because they take the same entities: solid and sheet
    // bodies, but no wires, acorns or assemblies.
    bool simplified_and_optimized;
};
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << "entity kind " << c.kind; }

class BvRepairSelection : public BvRepairTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(BvRepairSelection, EachPassTakesItsClassesAndTypes)
{
    int entity = make_entity(GetParam().kind);
    ASSERT_NE(entity, BM_ENTITY_null);
    clear_records();
    // No replacement is set up, so the slot keeps its tag and the expected calls can be written
    // with the tag of the original entity.
    run_all_passes(1, &entity);

    EXPECT_TRUE(healed(entity)) << "healing takes every entity";
    std::string tag = " " + std::to_string(entity);
    std::vector<std::string> expected = {GetParam().cleaning + tag};
    if (GetParam().simplified_and_optimized) {
        // For a solid or a sheet the repair library gets three calls in this order: cleaning,
        // simplification, then the edge repair that belongs to the optimization pass.
        expected.push_back("BVB_BODY_simplify_geom" + tag);
        expected.push_back("BVB_BODY_heal_edges" + tag);
    }
    EXPECT_EQ(mendrix_calls(), expected);
    // The kernel does its own share of both passes, with one call to simplify and one to share
    // geometry. That makes 2 for a solid or a sheet and 0 for the rest.
    int kernel_repairs = (int)calls_among({"BM_BODY_simplify_geom", "BM_BODY_share_geom"}).size();
    EXPECT_EQ(kernel_repairs, GetParam().simplified_and_optimized ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Entities, BvRepairSelection,
                         ::testing::Values(SelectionCase{SOLID, "BVB_BODY_clean", true},
                                           SelectionCase{SHEET, "BVB_BODY_clean", true},
                                           SelectionCase{WIRE, "BVB_BODY_clean", false},
                                           SelectionCase{ACORN, "BVB_BODY_clean", false},
                                           SelectionCase{ASSEMBLY, "BVB_BODY_clean_sheet", false}));

TEST_F(BvRepairTest, EveryPassLeavesEmptyOrMissingArraysAlone)
{
    int entity = make_entity(SOLID);
    // The six passes have the same signature, so one loop can put them through the same two calls.
    void (*passes[])(int, int*) = {velmor__heal_bodies, velmor__clean_bodies, velmor__simplify_bodies,
                                   velmor__optimize, velmor__heal_bodies_fixed_profile,
                                   velmor__simplify_bodies_fixed_profile};
    // Both switches are on, because otherwise the fixed profile would skip healing and cleaning
    // anyway and the test would prove nothing about empty arrays.
    qsim::set_env("ZRII_ProE_HEAL_GEOMETRY", "1");
    qsim::set_env("ZRII_ProE_BV_MENDRIX", "1");
    for (auto pass : passes) {
        clear_records();
        // A count of 0 with a real entity behind the pointer, then a count of 1 without an array.
        // Neither may lead to a platform call, so the check has to come before the first kernel
        // query.
        pass(0, &entity);
        pass(1, NULL);
        EXPECT_TRUE(sim::fault_call_names().empty());
        EXPECT_EQ(BVB_sim_n_calls(), 0);
    }
    EXPECT_TRUE(bvk::alive(entity));
}

TEST_F(BvRepairTest, HealingCallsTheHostInOrderWithItsTolerance)
{
    // BM_TOPOL_delete_redundant is listed although the first sequence lacks it. That way the first
    // comparison also proves that the current settings do not call it.
    const std::set<std::string> healing = {"GEOHEAL_reset_large_edge_tols", "GEOHEAL_reset_large_vtx_tols",
                                           "GEOHEAL_collapse_tiny_edges",   "GEOHEAL_delete_wire_edges",
                                           "GEOHEAL_remove_spike_and_sliver", "BM_TOPOL_delete_redundant",
                                           "PX_BREP_heal_body",             "PX_BREP_free_states"};
    int body = make_entity(SOLID);
    clear_records();
    velmor__heal_bodies(1, &body);
    EXPECT_EQ(calls_among(healing),
              (std::vector<std::string>{"GEOHEAL_reset_large_edge_tols", "GEOHEAL_reset_large_vtx_tols",
                                        "GEOHEAL_collapse_tiny_edges", "GEOHEAL_delete_wire_edges",
                                        "GEOHEAL_remove_spike_and_sliver", "PX_BREP_heal_body",
                                        "PX_BREP_free_states"}));
    std::string b = std::to_string(body);
    // The journal gives the call, the body and the tolerance, so this fixes 1e-06 as the tolerance
    // of the current healing.
    EXPECT_EQ(sim::journal_lines("geoheal")[0], "GEOHEAL_reset_large_edge_tols " + b + " 1e-06");

    // The earlier settings: 0.001 and the redundant topology removed before the B-rep healing.
    clear_records();
    // An empty value still counts as set, so this is enough to turn on the healing of the fixed
    // profile.
    qsim::set_env("ZRII_ProE_HEAL_GEOMETRY", "");
    velmor__heal_bodies_fixed_profile(1, &body);
    EXPECT_EQ(calls_among(healing),
              (std::vector<std::string>{"GEOHEAL_reset_large_edge_tols", "GEOHEAL_reset_large_vtx_tols",
                                        "GEOHEAL_collapse_tiny_edges", "GEOHEAL_delete_wire_edges",
                                        "GEOHEAL_remove_spike_and_sliver", "BM_TOPOL_delete_redundant",
                                        "PX_BREP_heal_body", "PX_BREP_free_states"}));
    for (const std::string& line : sim::journal_lines("geoheal")) {
        // The journal line for deleting wire edges is left out of the tolerance check. The other
        // healing lines must name the body followed by 0.001.
        if (line.find("delete_wire_edges") == std::string::npos) {
            EXPECT_NE(line.find(b + " 0.001"), std::string::npos) << line;
        }
    }
}

TEST_F(BvRepairTest, HealingFailureEndsThatBodysSequenceOnly)
{
    int bodies[] = {make_entity(SOLID), make_entity(SOLID)};
    clear_records();
    // Only the first call fails, and that is the one for the first body. The second body then goes
    // through its whole sequence.
    sim::fault_arm("GEOHEAL_collapse_tiny_edges", 1, 4711);
    velmor__heal_bodies(2, bodies);
    std::vector<std::string> heal_calls = calls_among({"GEOHEAL_delete_wire_edges", "PX_BREP_heal_body"});
    // Both names come after the failed step. The second body makes one call of each, which gives
    // 2, and a first body that carried on would make it 4.
    EXPECT_EQ(heal_calls.size(), 2u) << "only the second body gets past the failed call";
    EXPECT_TRUE(qsim::log_lines().empty()) << "healing failures are not noted";
}

TEST_F(BvRepairTest, CleaningReplacesTheSlotAndDeletesTheOldBody)
{
    int bodies[] = {make_entity(SOLID), make_entity(ASSEMBLY)};
    int old_body = bodies[0];
    int assembly = bodies[1];
    clear_records();
    // Makes the cleaning of this body hand back a different one, so the pass has to store the new
    // tag and delete the old body.
    BVB_sim_replace(old_body);
    velmor__clean_bodies(2, bodies);
    EXPECT_NE(bodies[0], old_body);
    EXPECT_FALSE(bvk::alive(old_body));
    EXPECT_EQ(bvk::class_of(bodies[0]), BM_CLASS_body);
    // The assembly is cleaned in the same run without a replacement, so its slot must keep the tag
    // and the entity must live on.
    EXPECT_EQ(bodies[1], assembly);
    EXPECT_TRUE(bvk::alive(assembly));
}

TEST_F(BvRepairTest, FailedCleaningLeavesTheSlotAndNotesNothing)
{
    int body = make_entity(SOLID);
    int original = body;
    clear_records();
    // The body itself is left as it was. The pass may neither overwrite the slot nor delete the
    // body, and unlike a failed simplification this leaves no line in the host log.
    BVB_sim_fail("BVB_BODY_clean", body, BVB_ERROR_failed);
    velmor__clean_bodies(1, &body);
    EXPECT_EQ(body, original);
    EXPECT_TRUE(bvk::alive(body));
    EXPECT_TRUE(qsim::log_lines().empty());
}

TEST_F(BvRepairTest, EmptySlotIsReportedAndNotCleaned)
{
    // The checks report at this level, and the level is put back to 0 before the results are
    // examined. The pass must also skip the slot by itself, which the call count of 0 shows.
    qsim::set_checking_level(1);
    int slots[] = {BM_ENTITY_null};
    clear_records();
    velmor__clean_bodies(1, slots);
    qsim::set_checking_level(0);
    EXPECT_EQ(BVB_sim_n_calls(), 0);
    std::vector<qsim::Assertion> reported = qsim::assertions();
    // A single empty slot is reported twice with the same text. The size has to be right before
    // the two entries are read.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].text, "BM_ENTITY_null != *body");
    EXPECT_EQ(reported[1].text, "BM_ENTITY_null != *body");
}

/* A failure injected into one step of one body, and the note it must leave. */
struct NoteCase {
    // The name serves twice: it selects the step to fail and, for the repair library, it is also
    // the operation looked for on the second body.
    const char* failing;     /* repair-library operation or kernel call */
    bool repair_library;     /* failed through the repair stand-in, else by a kernel fault */
    void (*pass)(int, int*);
    const char* note;
    const char* still_called; /* a later step of the same body that must still run, or "" */
};
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.failing; }

class BvRepairNotes : public BvRepairTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(BvRepairNotes, FailureIsNotedWithItsCodeAndThePassGoesOn)
{
    const NoteCase& c = GetParam();
    int bodies[] = {make_entity(SOLID), make_entity(SOLID)};
    clear_records();
    // The repair library fails by operation and body, the kernel by the first call of that name.
    // As bodies are taken in order, both hit the first body with code 42.
    if (c.repair_library)
        BVB_sim_fail(c.failing, bodies[0], 42);
    else
        sim::fault_arm(c.failing, 1, 42);
    c.pass(2, bodies);

    EXPECT_EQ(log_lines_with(c.note), 1) << c.note;
    // Together with the line above, this shows that the log holds the expected note and nothing
    // else, so the second body left no note.
    EXPECT_EQ(qsim::log_lines().size(), 1u) << "one note only";
    std::string second = " " + std::to_string(bodies[1]);
    std::vector<std::string> calls = mendrix_calls();
    if (c.repair_library) {
        // The second body must still get the operation that failed on the first one. For kernel
        // failures the count below does a similar job.
        EXPECT_NE(std::find(calls.begin(), calls.end(), c.failing + second), calls.end())
            << "the next body was not repaired";
    }
    if (*c.still_called) {
        // The later step runs once for each of the two bodies. A count of 1 would mean that the
        // failure also ended the work on the first body.
        EXPECT_EQ(calls_among({c.still_called}).size(), 2u) << c.still_called << " skipped after the failure";
    }
}

// Notes are searched as parts of a line, so the kernel rows would also match a note with "+++" in
// front. The test that follows the table settles that difference.
INSTANTIATE_TEST_SUITE_P(
    Failures, BvRepairNotes,
    ::testing::Values(
        NoteCase{"BVB_BODY_simplify_geom", true, velmor__simplify_bodies,
                 "+++ Error code 42 returned from BVB_BODY_simplify_geom.", ""},
        NoteCase{"BVB_BODY_heal_edges", true, velmor__optimize, "+++ Error code 42 returned from BVB_BODY_heal_edges.",
                 "BM_BODY_share_geom"},
        NoteCase{"BM_BODY_share_geom", false, velmor__optimize, "Error code 42 returned from BM_BODY_share_geom.",
                 "BM_TOPOL_delete_redundant"},
        NoteCase{"BM_TOPOL_delete_redundant", false, velmor__optimize,
                 "Error code 42 returned from BM_TOPOL_delete_redundant.", ""},
        NoteCase{"BVB_BODY_simplify_geom", true, velmor__simplify_bodies_fixed_profile,
                 "+++ Error code 42 returned from BVB_BODY_simplify_geom.", ""},
        NoteCase{"BVB_BODY_heal_edges", true, velmor__simplify_bodies_fixed_profile,
                 "+++ Error code 42 returned from BVB_BODY_heal_edges.", "BM_TOPOL_track_r_f"}));

TEST_F(BvRepairTest, OptimizationNotesHaveNoPrefixButEdgeRepairsDo)
{
    int body = make_entity(SOLID);
    clear_records();
    sim::fault_arm("BM_BODY_share_geom", 1, 9);
    velmor__optimize(1, &body);
    // The plain text must be found first, as the check for the prefixed text would also pass if no
    // note had been written at all.
    ASSERT_EQ(log_lines_with("Error code 9 returned from BM_BODY_share_geom."), 1);
    EXPECT_EQ(log_lines_with("+++ Error code 9 returned from BM_BODY_share_geom."), 0);
}

TEST_F(BvRepairTest, FixedProfileSkipsEdgeRepairOfABodyWhoseSimplificationFailed)
{
    int bodies[] = {make_entity(SOLID), make_entity(SHEET)};
    clear_records();
    // The first body fails in simplification, so it must be missing from the edge repairs. The
    // second is a sheet, which the fixed profile treats like a solid, and it gets both calls.
    BVB_sim_fail("BVB_BODY_simplify_geom", bodies[0], 42);
    velmor__simplify_bodies_fixed_profile(2, bodies);
    std::string first = " " + std::to_string(bodies[0]);
    std::string second = " " + std::to_string(bodies[1]);
    EXPECT_EQ(mendrix_calls(),
              (std::vector<std::string>{"BVB_BODY_simplify_geom" + first, "BVB_BODY_simplify_geom" + second,
                                        "BVB_BODY_heal_edges" + second}));
    EXPECT_EQ(log_lines_with("+++ Error code 42 returned from BVB_BODY_simplify_geom."), 1);
    EXPECT_TRUE(calls_among({"BM_BODY_simplify_geom", "BM_BODY_share_geom"}).empty())
        << "the fixed profile asks the kernel for neither";
}

/* The environment switches of the fixed profile over a solid, an assembly and a wire. */
struct ProfileCase {
    // Being set is what counts, not the value: the table pairs "1" with "" and "yes" with "", and
    // expects the same from both.
    const char* heal_geometry; /* NULL: unset */
    const char* bv_mendrix;
};
void PrintTo(const ProfileCase& c, std::ostream* os)
{
    *os << "heal " << (c.heal_geometry ? c.heal_geometry : "unset") << " mendrix "
        << (c.bv_mendrix ? c.bv_mendrix : "unset");
}

class BvFixedProfile : public BvRepairTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(BvFixedProfile, EnvironmentSwitchesHealingAndCleaningPerBody)
{
    // The three kinds differ in what they get: the solid takes part in every step, while the
    // assembly and the wire can be healed and cleaned but are never simplified.
    int entities[] = {make_entity(SOLID), make_entity(ASSEMBLY), make_entity(WIRE)};
    qsim::set_env("ZRII_ProE_HEAL_GEOMETRY", GetParam().heal_geometry);
    qsim::set_env("ZRII_ProE_BV_MENDRIX", GetParam().bv_mendrix);
    clear_records();
    velmor__heal_bodies_fixed_profile(3, entities);
    velmor__simplify_bodies_fixed_profile(3, entities);

    bool heal = GetParam().heal_geometry != NULL;
    bool clean = GetParam().bv_mendrix != NULL;
    std::vector<std::string> expected;
    std::string solid = " " + std::to_string(entities[0]);
    // Cleaning goes through all three entities before the solid is simplified. The expected list
    // fixes this order, so mixing the two steps entity by entity would fail.
    if (clean) {
        expected.push_back("BVB_BODY_clean" + solid);
        expected.push_back("BVB_BODY_clean_sheet " + std::to_string(entities[1]));
        expected.push_back("BVB_BODY_clean " + std::to_string(entities[2]));
    }
    expected.push_back("BVB_BODY_simplify_geom" + solid);
    expected.push_back("BVB_BODY_heal_edges" + solid);
    EXPECT_EQ(mendrix_calls(), expected);
    // Healing depends on its own variable alone, so it is checked for each entity whether or not
    // cleaning is switched on.
    for (int entity : entities)
        EXPECT_EQ(healed(entity), heal) << entity;
    EXPECT_TRUE(calls_among({"BM_BODY_share_geom", "BM_BODY_simplify_geom"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Switches, BvFixedProfile,
                         ::testing::Values(ProfileCase{NULL, NULL}, ProfileCase{"1", NULL}, ProfileCase{"", NULL},
                                           ProfileCase{NULL, "yes"}, ProfileCase{NULL, ""},
                                           ProfileCase{"1", "1"}));

/* One field of an option record: offset, kind ('i' int, 'd' double, 'l' logical, 'p' a
 * pointer whose bytes are not compared) and value. */
struct Field {
    // The offset counts bytes from the start of the record. The value is a double for every kind,
    // which holds a 32-bit int exactly, so the casts in expect_record() lose nothing.
    size_t offset;
    char kind;
    double value;
};

// Compares a record field by field and requires zero in the bytes that no field covers. A failed
// ASSERT in here leaves this function only, and the calling test goes on with its next record.
void expect_record(const std::vector<unsigned char>& bytes, size_t size, const std::vector<Field>& fields)
{
    ASSERT_EQ(bytes.size(), size);
    // Remembers which bytes belong to a field. With a logical at 8 and a double at 16, bytes 9 to
    // 15 stay unlisted and must be zero.
    std::vector<bool> listed(size, false);
    for (const Field& field : fields) {
        size_t width = field.kind == 'i' ? 4 : field.kind == 'd' ? 8 : field.kind == 'l' ? 1 : sizeof(void*);
        // A field written with a wrong offset in a table would otherwise mark and read bytes past
        // the end of the record.
        ASSERT_LE(field.offset + width, size);
        for (size_t i = 0; i < width; ++i)
            listed[field.offset + i] = true;
        const unsigned char* at = bytes.data() + field.offset;
        if (field.kind == 'i') {
            int32_t value;
            // The bytes are copied out because a byte buffer must not be read through an int or
            // double pointer. The values are taken in the byte order of the machine that runs the
            // test.
            std::memcpy(&value, at, 4);
            EXPECT_EQ(value, (int32_t)field.value) << "int at " << field.offset;
        } else if (field.kind == 'd') {
            double value;
            std::memcpy(&value, at, 8);
            EXPECT_EQ(value, field.value) << "double at " << field.offset;
        } else if (field.kind == 'l') {
            // A pointer has no branch of its own. Its bytes are marked as listed, which exempts
            // them from the zero check, but its value changes from run to run and is not compared.
            EXPECT_EQ(*at, (unsigned char)field.value) << "logical at " << field.offset;
        }
    }
    for (size_t i = 0; i < size; ++i) {
        if (!listed[i]) {
            EXPECT_EQ(bytes[i], 0) << "unlisted byte " << i << " is not zero";
        }
    }
}

// The record that simplification passes through its pointer, which the simulator keeps as a record
// of its own. It is the same for both profiles, with two zero bytes after the last logical.
const std::vector<Field> curves_fields = {{0, 'i', 1}, {4, 'l', 1}, {5, 'l', 1}};

TEST_F(BvRepairTest, CurrentRecordsReachTheRepairLibraryAsLaidOut)
{
    // A solid and an assembly together are enough to reach all four record types, because the
    // assembly is the one cleaned with the sheet record.
    int entities[] = {make_entity(SOLID), make_entity(ASSEMBLY)};
    clear_records();
    velmor__clean_bodies(2, entities);
    velmor__simplify_bodies(2, entities);
    velmor__optimize(2, entities);

    const BVB_sim_call_t* clean = mendrix_call_of("BVB_BODY_clean");
    ASSERT_NE(clean, nullptr);
    // The fields fill the record to its end: the last int starts at 92 and takes 4 bytes, which
    // makes 96. A field added to the record changes the size and fails here first.
    expect_record(clean->record, 96,
                  {{0, 'i', 11}, {4, 'i', 0}, {8, 'l', 0}, {16, 'd', 0.0}, {24, 'd', 1e-5}, {32, 'l', 0},
                   {40, 'd', 1e-5}, {48, 'l', 1}, {52, 'i', 10230}, {56, 'l', 1}, {57, 'l', 0}, {58, 'l', 0},
                   {64, 'd', 0.1}, {72, 'l', 0}, {73, 'l', 0}, {76, 'i', 0}, {80, 'i', 10090}, {84, 'i', 10110},
                   {88, 'i', 10121}, {92, 'i', 10301}});

    const BVB_sim_call_t* sheet = mendrix_call_of("BVB_BODY_clean_sheet");
    ASSERT_NE(sheet, nullptr);
    expect_record(sheet->record, 112,
                  {{0, 'i', 10}, {4, 'i', 0}, {8, 'l', 0}, {16, 'd', 0.0}, {24, 'l', 1}, {28, 'i', 10230},
                   {32, 'l', 1}, {40, 'd', 1e-6}, {48, 'd', 1e-6}, {56, 'l', 0}, {64, 'd', 1e-6}, {72, 'l', 1},
                   {73, 'l', 0}, {74, 'l', 0}, {80, 'd', 0.1}, {88, 'l', 0}, {92, 'i', 0}, {96, 'i', 10090},
                   {100, 'i', 10110}, {104, 'i', 10121}, {108, 'i', 10300}});

    const BVB_sim_call_t* simplify = mendrix_call_of("BVB_BODY_simplify_geom");
    ASSERT_NE(simplify, nullptr);
    // The pointer's slot is 8 bytes wide on every target; beyond a 32-bit pointer it is zero.
    expect_record(simplify->record, 64,
                  {{0, 'i', 6}, {4, 'i', 0}, {8, 'l', 0}, {9, 'l', 1}, {10, 'l', 1}, {11, 'l', 1}, {12, 'l', 0},
                   {16, 'p', 0}, {24, 'd', 1e-6}, {32, 'l', 0}, {40, 'd', 1e-6}, {48, 'i', 10080},
                   {52, 'i', 10220}, {56, 'd', 0.008726646}});
    expect_record(simplify->sub_record, 8, curves_fields);

    const BVB_sim_call_t* edges = mendrix_call_of("BVB_BODY_heal_edges");
    ASSERT_NE(edges, nullptr);
    // The logical takes byte 16 alone, so bytes 17 to 23 are padding up to the size of 24 and must
    // have been cleared.
    expect_record(edges->record, 24, {{0, 'i', 2}, {4, 'i', 0}, {8, 'd', 1e-6}, {16, 'l', 1}});
}

TEST_F(BvRepairTest, EarlierRecordsReachTheRepairLibraryAsLaidOut)
{
    int entities[] = {make_entity(SOLID), make_entity(ASSEMBLY)};
    // Without this variable the fixed profile does not clean, and the two cleaning records would
    // never be sent. Healing stays off, as it sends no record to the repair library.
    qsim::set_env("ZRII_ProE_BV_MENDRIX", "1");
    clear_records();
    velmor__heal_bodies_fixed_profile(2, entities);
    velmor__simplify_bodies_fixed_profile(2, entities);

    const BVB_sim_call_t* clean = mendrix_call_of("BVB_BODY_clean");
    ASSERT_NE(clean, nullptr);
    // The last int ends at 76 and the record is 80 bytes long, so the final 4 bytes are padding
    // and must be zero. The earlier sheet record has the same kind of tail from 92 to 96.
    expect_record(clean->record, 80,
                  {{0, 'i', 8}, {4, 'l', 0}, {8, 'd', 0.0}, {16, 'd', 1e-5}, {24, 'l', 0}, {32, 'd', 1e-5},
                   {40, 'l', 1}, {41, 'l', 1}, {42, 'l', 0}, {43, 'l', 0}, {48, 'd', 0.1}, {56, 'l', 0},
                   {57, 'l', 0}, {60, 'i', 0}, {64, 'i', 10090}, {68, 'i', 10110}, {72, 'i', 10121}});

    const BVB_sim_call_t* sheet = mendrix_call_of("BVB_BODY_clean_sheet");
    ASSERT_NE(sheet, nullptr);
    expect_record(sheet->record, 96,
                  {{0, 'i', 7}, {4, 'l', 0}, {8, 'd', 0.0}, {16, 'l', 1}, {17, 'l', 1}, {24, 'd', 1e-6},
                   {32, 'd', 1e-6}, {40, 'l', 0}, {48, 'd', 1e-6}, {56, 'l', 1}, {57, 'l', 0}, {58, 'l', 0},
                   {64, 'd', 0.1}, {72, 'l', 0}, {76, 'i', 0}, {80, 'i', 10090}, {84, 'i', 10110},
                   {88, 'i', 10121}});

    const BVB_sim_call_t* simplify = mendrix_call_of("BVB_BODY_simplify_geom");
    ASSERT_NE(simplify, nullptr);
#if UINTPTR_MAX == 0xffffffffu
    expect_record(simplify->record, 48,
                  {{0, 'i', 4}, {4, 'l', 1}, {5, 'l', 1}, {6, 'l', 1}, {7, 'l', 1}, {8, 'l', 0}, {12, 'p', 0},
                   {16, 'd', 1e-6}, {24, 'l', 0}, {32, 'd', 1e-6}, {40, 'i', 10080}});
#else
    // A 64-bit pointer does not fit at 12: the record's later fields move 8 bytes on.
    expect_record(simplify->record, 56,
                  {{0, 'i', 4}, {4, 'l', 1}, {5, 'l', 1}, {6, 'l', 1}, {7, 'l', 1}, {8, 'l', 0}, {16, 'p', 0},
                   {24, 'd', 1e-6}, {32, 'l', 0}, {40, 'd', 1e-6}, {48, 'i', 10080}});
#endif
    expect_record(simplify->sub_record, 8, curves_fields);

    const BVB_sim_call_t* edges = mendrix_call_of("BVB_BODY_heal_edges");
    ASSERT_NE(edges, nullptr);
    // Here bytes 4 to 7 are padding, checked as zero like any unlisted byte, where the current
    // edge record has an int field in that place.
    expect_record(edges->record, 24, {{0, 'i', 1}, {8, 'd', 1e-6}, {16, 'l', 1}});
}

/* A square face whose loop repeats a vertex: the kernel's simplification hands the face back. */
int make_body_with_repeated_vertex()
{
    bvk::BodySpec spec;
    spec.body_type = BM_BODY_type_solid;
    spec.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    spec.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    // The numbers are indexes into the vertices above, and corner 2 stands twice in a row. The
    // edges still describe a plain square.
    spec.faces = {{0, 1, 2, 2, 3}};
    return bvk::make_body(spec);
}

TEST_F(BvRepairTest, RepairsReleaseWhatTheyAreHandedBack)
{
    int bodies[] = {make_entity(SOLID), make_entity(SHEET), make_body_with_repeated_vertex()};
    ASSERT_NE(bodies[2], BM_ENTITY_null);
    clear_records();
    // The baseline is taken once the entities exist, so that host memory still in use at the end
    // was left behind by a pass.
    long long before = qsim::bytes_in_use();
    // Simplification first, while the third body still has a loop for the kernel to shorten.
    velmor__simplify_bodies(3, bodies);
    // The full set runs after the separate simplification, and the fixed profile after that, so
    // the blocks handed out by both profiles count towards one balance.
    run_all_passes(3, bodies);
    velmor__simplify_bodies_fixed_profile(3, bodies);
    EXPECT_EQ(qsim::bytes_in_use(), before);
    // Equal byte counts alone would not show a block released in a wrong way, so the host's list
    // of memory faults has to be empty as well.
    EXPECT_EQ(qsim::memory_faults(), std::vector<std::string>{});
}

} // namespace
