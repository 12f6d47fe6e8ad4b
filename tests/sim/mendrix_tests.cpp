/* The stand-in repair library: which record versions each operation takes, the bytes
 * it records of every record received, the work it does on kernel bodies, scripted
 * replacements and failures, and output arrays that the host's memory manager
 * releases. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "platform_fixture.h"
#include "quennic/memory.h"
#include "sim/bvkernel_sim.h"
#include "sim/bvmendrix_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

namespace {

using MendrixTest = PlatformTest;

/* A box with one extra vertex 1e-6 from a corner and another 1e-3 from the opposite
 * one: a cleaning tolerance of 1e-5 merges the first only. */
BM_ENTITY_t box_with_near_vertices()
{
    // Vertices 0 to 7 are the corners; 8 lies beside corner 0 and 9 beside corner 7, so the body
    // starts with ten vertices.
    bvk::BodySpec shape;
    shape.body_type = BM_BODY_type_solid;
    // The bits of i give x, y and z in that order, so corner 5 (binary 101) is (1, 0, 1). The edge
    // and face lists below rely on this numbering.
    for (int i = 0; i < 8; ++i)
        shape.vertices.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    shape.vertices.push_back({1e-6, 0, 0});
    shape.vertices.push_back({1 - 1e-3, 1, 1});
    // Twelve box edges, then one for each extra vertex, so that 8 and 9 belong to the wireframe:
    // 14 edges in all. The faces use the corners alone.
    shape.edges = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7}, {7, 6}, {6, 4}, {0, 4}, {1, 5}, {3, 7}, {2, 6},
                  {8, 1}, {9, 6}};
    shape.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return bvk::make_body(shape);
}

// Copies the bytes out rather than casting the pointer, since a byte buffer promises neither the
// alignment nor the type of T.
template <class T> T read_at(const std::vector<unsigned char>& bytes, size_t offset)
{
    T value;
    EXPECT_LE(offset + sizeof value, bytes.size());
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The counterpart of read_at for a raw buffer. It has no length to check against, so the caller
// must keep offset plus the size of T inside the buffer.
template <class T> void write_at(unsigned char* bytes, size_t offset, T value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

// Needs at least one recorded call, or the index falls to -1. The tests ask again after each
// operation, as the newest call is then another one.
const BVB_sim_call_t* last_call() { return BVB_sim_call(BVB_sim_n_calls() - 1); }

/* ---- record versions ------------------------------------------------------- */

struct VersionCase {
    // The full function name: call_operation picks the call by it, and the suite cuts the test's
    // name from it.
    const char* operation;
    int version;
    bool accepted;
    size_t tolerance_offset; /* where the cleaning tolerance sits in that version */
};

// Runs the operation named in the table on an untyped record, so one byte buffer can stand for
// each layout. Only the two cleaning operations are given new_body; with the others it keeps the
// caller's value. A name that matches none of the three comparisons ends up at the edge repair.
int call_operation(const std::string& operation, BM_ENTITY_t body, const void* record, int* new_body)
{
    if (operation == "BVB_BODY_clean") {
        BVB_clean_result_t result = {0, 0};
        return BVB_BODY_clean(body, record, new_body, &result);
    }
    if (operation == "BVB_BODY_clean_sheet")
        return BVB_BODY_clean_sheet(body, record, new_body);
    if (operation == "BVB_BODY_simplify_geom") {
        int n = 0;
        // With a null array output only the count comes back, so there is nothing to release here.
        return BVB_BODY_simplify_geom(body, record, &n, nullptr);
    }
    // Both outputs start out empty, so the releases below never see an uninitialised pointer when
    // a refused record leaves them unwritten.
    BVB_heal_edges_result_t result = {0, nullptr};
    BM_TOPOL_track_r_t tracking = {0, nullptr};
    int code = BVB_BODY_heal_edges(body, record, &result, &tracking);
    SM_free(result.edges);
    BM_TOPOL_track_r_f(&tracking);
    return code;
}

// WithParamInterface adds the table's parameter to the platform fixture, which has none of its
// own.
class MendrixVersions : public MendrixTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(MendrixVersions, OnlyTheTwoKnownLayoutsAreTaken)
{
    const VersionCase& c = GetParam();
    BM_ENTITY_t body = box_with_near_vertices();
    // Aligned for the doubles and pointers of the real structs and larger than the 96 bytes of a
    // cleaning record. What the test does not write stays zero, the pointer to a curves sub-record
    // included.
    alignas(8) unsigned char record[128] = {};
    // The version is the first word in each layout, which is what lets the library choose a layout
    // before it reads further.
    write_at<int>(record, 0, c.version);
    write_at<double>(record, c.tolerance_offset, 1e-5);
    // Scripted for refused versions too: new_body staying 0 below then shows that the refusal came
    // before any replacement was made.
    BVB_sim_replace(body);

    int new_body = 0;
    int code = call_operation(c.operation, body, record, &new_body);
    // A refused call is recorded as well. This has to hold before last_call() can index the list.
    ASSERT_EQ(BVB_sim_n_calls(), 1);
    const BVB_sim_call_t* call = last_call();
    EXPECT_EQ(call->operation, c.operation);
    EXPECT_EQ(call->body, body);
    // Counted after the call: a refused record must leave all ten, the eight corners and the two
    // extra vertices.
    size_t vertices = bvk::body_geometry(body).vertices.size();
    if (c.accepted) {
        EXPECT_EQ(code, BVB_ERROR_none);
        // Only more than the version word is asked for here, because the sizes differ by layout;
        // the tests of recorded bytes check them exactly.
        EXPECT_GT(call->record.size(), 4u);
    } else {
        EXPECT_EQ(code, BVB_ERROR_bad_version);
        EXPECT_EQ(call->record.size(), 4u) << "only the version word of an unknown layout is read";
        EXPECT_EQ(vertices, 10u) << "a refused record does nothing";
        EXPECT_EQ(new_body, 0);
    }
}

// Taken from the structs, so the table follows the declared layouts. For a refused version the
// offset is merely that of a known layout.
const size_t clean_tolerance = offsetof(BVB_clean_o_t, tolerance);
const size_t clean_v8_tolerance = offsetof(BVB_clean_o_v8_t, tolerance);
const size_t sheet_tolerance = offsetof(BVB_clean_sheet_o_t, tolerance);
const size_t sheet_v7_tolerance = offsetof(BVB_clean_sheet_o_v7_t, tolerance);
const size_t simplify_tolerance = offsetof(BVB_simplify_o_t, tolerance);
const size_t simplify_v4_tolerance = offsetof(BVB_simplify_o_v4_t, tolerance);
// Serves versions 1 and 2 alike.
const size_t heal_tolerance = offsetof(BVB_heal_edges_o_t, tolerance);

// Refused versions sit between accepted ones (9 and 10 between 8 and 11, 5 between 4 and 6) as
// well as outside them, so a plain range check in the library would fail here.
INSTANTIATE_TEST_SUITE_P(
    Records, MendrixVersions,
    ::testing::Values(VersionCase{"BVB_BODY_clean", 11, true, clean_tolerance},
                      VersionCase{"BVB_BODY_clean", 8, true, clean_v8_tolerance},
                      VersionCase{"BVB_BODY_clean", 10, false, clean_tolerance},
                      VersionCase{"BVB_BODY_clean", 9, false, clean_v8_tolerance},
                      VersionCase{"BVB_BODY_clean_sheet", 10, true, sheet_tolerance},
                      VersionCase{"BVB_BODY_clean_sheet", 7, true, sheet_v7_tolerance},
                      VersionCase{"BVB_BODY_clean_sheet", 11, false, sheet_tolerance},
                      VersionCase{"BVB_BODY_simplify_geom", 6, true, simplify_tolerance},
                      VersionCase{"BVB_BODY_simplify_geom", 4, true, simplify_v4_tolerance},
                      VersionCase{"BVB_BODY_simplify_geom", 5, false, simplify_tolerance},
                      VersionCase{"BVB_BODY_heal_edges", 2, true, heal_tolerance},
                      VersionCase{"BVB_BODY_heal_edges", 1, true, heal_tolerance},
                      VersionCase{"BVB_BODY_heal_edges", 0, false, heal_tolerance},
                      VersionCase{"BVB_BODY_heal_edges", 3, false, heal_tolerance}),
    [](const ::testing::TestParamInfo<VersionCase>& info) {
        // Skips the nine characters of "BVB_BODY_", giving names such as clean_v11. GoogleTest
        // needs them unique, so an operation and version pair may appear only once in the table.
        return std::string(info.param.operation + 9) + "_v" + std::to_string(info.param.version);
    });

/* ---- recorded bytes -------------------------------------------------------- */

TEST_F(MendrixTest, CleaningRecordsAreRecordedWhole)
{
    BM_ENTITY_t body = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    BVB_clean_o_t clean = {};
    clean.version = 11;
    clean.tolerance = 1e-5;
    clean.report = BVB_TOKEN_report_changes;
    clean.max_gap = 0.1;
    clean.finish = BVB_TOKEN_solid_finish;
    int new_body = 0;
    ASSERT_EQ(BVB_BODY_clean(body, &clean, &new_body, nullptr), BVB_ERROR_none);
    std::vector<unsigned char> bytes = last_call()->record;
    ASSERT_EQ(bytes.size(), 96u);
    // Offsets and token values are written as plain numbers, not taken from the structs, so a
    // change of padding or of a token's value shows up here. The last int starts at 92 and ends at
    // 96, the full size.
    EXPECT_EQ(read_at<int>(bytes, 0), 11);
    EXPECT_EQ(read_at<double>(bytes, 24), 1e-5);
    EXPECT_EQ(read_at<int>(bytes, 52), 10230);
    EXPECT_EQ(read_at<double>(bytes, 64), 0.1);
    EXPECT_EQ(read_at<int>(bytes, 92), 10301);

    BVB_clean_sheet_o_v7_t sheet = {};
    sheet.version = 7;
    sheet.report_on = 1;
    sheet.merge_faces = 1;
    sheet.fix_self_intersections = BVB_TOKEN_fix_self_intersections;
    ASSERT_EQ(BVB_BODY_clean_sheet(body, &sheet, &new_body), BVB_ERROR_none);
    bytes = last_call()->record;
    ASSERT_EQ(bytes.size(), 96u);
    // The switches of version 7 are single bytes side by side, so they are read as unsigned char;
    // an int read at 16 would take in both.
    EXPECT_EQ(read_at<unsigned char>(bytes, 16), 1);
    EXPECT_EQ(read_at<unsigned char>(bytes, 17), 1);
    EXPECT_EQ(read_at<int>(bytes, 88), 10121);
    EXPECT_EQ(new_body, 0) << "no replacement unless one is scripted";
}

TEST_F(MendrixTest, SimplificationRecordsBringTheirCurvesSubRecord)
{
    BM_ENTITY_t body = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    // The trailing two bytes are set explicitly because the test compares the sub-record byte by
    // byte.
    BVB_simplify_curves_o_t curves = {1, 1, 1, {0, 0}};
    BVB_simplify_o_t later = {};
    later.version = 6;
    later.curves = &curves;
    later.tolerance = 1e-6;
    later.surfaces = BVB_TOKEN_simplify_to_analytic;
    later.splines = BVB_TOKEN_simplify_splines;
    later.angle = 0.008726646;
    BVB_simplify_o_v4_t earlier = {};
    earlier.version = 4;
    earlier.curves = &curves;
    earlier.tolerance = 1e-6;
    earlier.surfaces = BVB_TOKEN_simplify_to_analytic;

    int n = 0;
    int* faces = nullptr;
    ASSERT_EQ(BVB_BODY_simplify_geom(body, &later, &n, &faces), BVB_ERROR_none);
    SM_free(faces);
    const BVB_sim_call_t* call = last_call();
    ASSERT_EQ(call->record.size(), 64u);
    EXPECT_EQ(read_at<double>(call->record, 24), 1e-6);
    EXPECT_EQ(read_at<int>(call->record, 48), 10080);
    EXPECT_EQ(read_at<int>(call->record, 52), 10220);
    EXPECT_EQ(read_at<double>(call->record, 56), 0.008726646);
    // The first int, 1, in little-endian order, then the two one-byte switches and the two zero
    // bytes: eight in all.
    EXPECT_EQ(call->sub_record, (std::vector<unsigned char>{1, 0, 0, 0, 1, 1, 0, 0}));

    ASSERT_EQ(BVB_BODY_simplify_geom(body, &earlier, &n, nullptr), BVB_ERROR_none);
    call = last_call();
    // The size is a constant of the header because this layout depends on the pointer's width.
    // With 8-byte pointers the tolerance is at 16 + 8 = 24 and the token at 40 + 8 = 48; with
    // 4-byte ones they are at 16 and 40.
    ASSERT_EQ(call->record.size(), size_t(BVB_SIMPLIFY_V4_SIZE));
    size_t shift = UINTPTR_MAX == 0xffffffffu ? 0 : 8; // 64-bit builds move the fields after the pointer
    EXPECT_EQ(read_at<double>(call->record, 16 + shift), 1e-6);
    EXPECT_EQ(read_at<int>(call->record, 40 + shift), 10080);
    EXPECT_EQ(call->sub_record.size(), 8u);
    EXPECT_EQ(n, 6) << "a null array output still gets the count";
}

TEST_F(MendrixTest, EdgeRepairRecordIsRecordedWhole)
{
    BM_ENTITY_t body = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    // Version, a zero word, the tolerance at 8, a one-byte switch at 16 and zeros up to 24.
    BVB_heal_edges_o_t heal = {2, 0, 1e-6, 1, {}};
    BVB_heal_edges_result_t result = {0, nullptr};
    BM_TOPOL_track_r_t tracking = {0, nullptr};
    ASSERT_EQ(BVB_BODY_heal_edges(body, &heal, &result, &tracking), BVB_ERROR_none);
    SM_free(result.edges);
    BM_TOPOL_track_r_f(&tracking);
    std::vector<unsigned char> bytes = last_call()->record;
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(read_at<int>(bytes, 0), 2);
    EXPECT_EQ(read_at<double>(bytes, 8), 1e-6);
    EXPECT_EQ(read_at<unsigned char>(bytes, 16), 1);
}

/* ---- work, replacements, failures ----------------------------------------- */

TEST_F(MendrixTest, CleaningMergesOnlyVerticesWithinTheTolerance)
{
    BM_ENTITY_t body = box_with_near_vertices();
    BVB_clean_o_t clean = {};
    clean.version = 11;
    clean.tolerance = 1e-5;
    // Starting from -1 shows that the call really writes its outputs, since 0 is the value
    // expected of new_body.
    BVB_clean_result_t result = {-1, -1};
    int new_body = -1;
    ASSERT_EQ(BVB_BODY_clean(body, &clean, &new_body, &result), BVB_ERROR_none);
    EXPECT_EQ(new_body, 0);
    EXPECT_EQ(result.n_fixes, 1);
    bvk::BodyGeometry geometry = bvk::body_geometry(body);
    EXPECT_EQ(geometry.vertices.size(), 9u);
    // 14 edges went in. With vertex 8 merged into corner 0, {8, 1} would join the same two ends as
    // {0, 1}.
    EXPECT_EQ(geometry.edges.size(), 13u) << "the edge between the merged pair is gone";

    BVB_clean_sheet_o_t sheet = {};
    sheet.version = 10;
    // Wider than the 1e-3 gap left between vertex 9 and corner 7, so the second pass brings nine
    // vertices down to eight.
    sheet.tolerance = 1e-2;
    ASSERT_EQ(BVB_BODY_clean_sheet(body, &sheet, &new_body), BVB_ERROR_none);
    EXPECT_EQ(bvk::body_geometry(body).vertices.size(), 8u);
    BM_ENTITY_t assembly = bvk::make_assembly();
    EXPECT_EQ(BVB_BODY_clean_sheet(assembly, &sheet, &new_body), BVB_ERROR_none) << "nothing to clean on it";
    EXPECT_EQ(BVB_BODY_clean(assembly, &clean, &new_body, nullptr), BVB_ERROR_bad_body);
}

TEST_F(MendrixTest, ScriptedReplacementAndFailures)
{
    BM_ENTITY_t body = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {2, 2, 2});
    BM_ENTITY_t other = bvk::make_box(BM_BODY_type_sheet, {0, 0, 0}, {1, 1, 1});
    BVB_clean_o_t clean = {};
    clean.version = 11;
    // Tied to this one body: cleaning the other one below gives no replacement.
    BVB_sim_replace(body);
    int new_body = 0;
    ASSERT_EQ(BVB_BODY_clean(body, &clean, &new_body, nullptr), BVB_ERROR_none);
    ASSERT_NE(new_body, 0);
    EXPECT_NE(new_body, body);
    EXPECT_TRUE(bvk::alive(body)) << "the caller deletes the original";
    EXPECT_EQ(bvk::body_geometry(new_body).vertices.size(), 8u);
    // new_body still holds the replacement from the call before, so the 0 expected next must have
    // been written by this call.
    ASSERT_EQ(BVB_BODY_clean(other, &clean, &new_body, nullptr), BVB_ERROR_none);
    EXPECT_EQ(new_body, 0);

    // Bound to an operation and a body. The call on the first body neither meets the failure nor
    // uses it up.
    BVB_sim_fail("BVB_BODY_clean", other, 77);
    EXPECT_EQ(BVB_BODY_clean(body, &clean, &new_body, nullptr), BVB_ERROR_none) << "another body";
    EXPECT_EQ(BVB_BODY_clean(other, &clean, &new_body, nullptr), 77);
    EXPECT_EQ(BVB_BODY_clean(other, &clean, &new_body, nullptr), BVB_ERROR_none) << "once only";

    // Counts calls instead of naming a body: the first passes and the second returns 42.
    sim::fault_arm("BVB_BODY_clean", 2, 42);
    EXPECT_EQ(BVB_BODY_clean(other, &clean, &new_body, nullptr), BVB_ERROR_none);
    EXPECT_EQ(BVB_BODY_clean(other, &clean, &new_body, nullptr), 42);
    bvk::destroy({other});
    EXPECT_EQ(BVB_BODY_clean(other, &clean, &new_body, nullptr), BVB_ERROR_bad_body);
}

TEST_F(MendrixTest, OutputArraysAreTheHostsToRelease)
{
    BM_MEMORY_alloc_f_t alloc_fn = nullptr;
    BM_MEMORY_free_f_t free_fn = nullptr;
    BM_MEMORY_ask_callbacks(&alloc_fn, &free_fn);
    ASSERT_NE(alloc_fn, nullptr) << "the host registers its memory manager with the kernel";
    BM_ENTITY_t body = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    // Taken after the body is built and before any output array exists, so the closing comparison
    // covers the output arrays alone.
    long long before = qsim::bytes_in_use();

    BVB_simplify_curves_o_t curves = {1, 1, 1, {0, 0}};
    BVB_simplify_o_t simplify = {};
    simplify.version = 6;
    simplify.curves = &curves;
    int n = 0;
    int* faces = nullptr;
    ASSERT_EQ(BVB_BODY_simplify_geom(body, &simplify, &n, &faces), BVB_ERROR_none);
    ASSERT_EQ(n, 6);
    // The block's length is in bytes and must match the count exactly, which shows that the array
    // came from the host's own manager.
    EXPECT_EQ(SM_length(faces), 6 * sizeof(int));
    // The tags must also come in the body's own face order.
    EXPECT_EQ(std::vector<int>(faces, faces + n), bvk::body_geometry(body).face_tags);
    SM_free(faces);

    // The older record version, so that its outputs are covered as well.
    BVB_heal_edges_o_v1_t heal = {1, {}, 1e-6, 1, {}};
    BVB_heal_edges_result_t result = {0, nullptr};
    BM_TOPOL_track_r_t tracking = {0, nullptr};
    ASSERT_EQ(BVB_BODY_heal_edges(body, &heal, &result, &tracking), BVB_ERROR_none);
    EXPECT_EQ(result.n_edges, 12);
    ASSERT_NE(tracking.tracks, nullptr);
    EXPECT_GT(qsim::bytes_in_use(), before);
    // The edge array and the tracking record are separate allocations, each with its own release;
    // leaving out either would keep the count above the starting figure.
    SM_free(result.edges);
    ASSERT_EQ(BM_TOPOL_track_r_f(&tracking), BM_ERROR_none);
    EXPECT_EQ(qsim::bytes_in_use(), before);
    EXPECT_TRUE(qsim::memory_faults().empty());
    // Blocks the kernel allocated for itself would not show in the host's count, so they are
    // checked apart.
    EXPECT_EQ(bvk::own_blocks_in_use(), 0);
}

} // namespace
