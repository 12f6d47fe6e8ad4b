/* The destination placement: which placements make no transform, the matrix made for the
 * others (units of the work part, transposed orientation, reciprocal scale), where the
 * vertices of a placed body land, and refusals by the kernel. */
#include <gmock/gmock.h>
#include <cmath>
#include <limits>
#include <string>
#include "platform_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor_internal.h"

namespace {

// Places one box, LOW to HIGH in metres, and checks what comes back. Each test asks
// velmor__calculate_transformation for a transform handle; the tests that place a body hand it on
// to velmor__transform_body and read the vertices back from the kernel simulator. Placement points
// are in units of the work part, so an inch part has to exist before the transform is calculated.
// The refusal tests of the calculation start from a null handle and expect it to stay null. The
// returned-code tests clear the kernel's error handler first, so they see errors the library
// raises from the codes it gets.
const double ZEROS[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
// Differs from ZEROS in effect: with the origin at zero and scale 1, ZEROS makes no transform,
// while IDENTITY still makes one.
const double IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Each group of three is one axis of the orientation. As columns of the matrix they take (0.1,
// 0.2, 0.3) to (-0.2, 0.1, 0.3).
const double QUARTER_TURN[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
const double ORIGIN[3] = {0, 0, 0};
const bvk::Point LOW = {0.0, 0.0, 0.0};
// Three different coordinates, so a swapped axis or a lost sign shows in where this corner lands.
const bvk::Point HIGH = {0.1, 0.2, 0.3};

class PlacementTest : public PlatformTest {
protected:
    // The second assertion checks that the new part has also become the work part, because the
    // placement is converted with the work part's units.
    void use_inch_work_part()
    {
        tag_t part = NULL_TAG;
        ASSERT_EQ(JA_PART_new_display("inch_part", PART_NEW_INCHES, &part), 0);
        ASSERT_EQ(PART_ask_units(CONTEXT_ask_work_part()), PART_UNITS_INCHES);
    }

    // Finds a vertex by exact comparison, which works on a box that has not been moved yet.
    // Returns -1 when no vertex matches. The index is used again after the transform, so it relies
    // on the kernel keeping the order of the vertices.
    static int index_of(const bvk::BodyGeometry& geometry, bvk::Point point)
    {
        for (size_t i = 0; i < geometry.vertices.size(); ++i) {
            const bvk::Point& v = geometry.vertices[i];
            if (v.x == point.x && v.y == point.y && v.z == point.z)
                return static_cast<int>(i);
        }
        return -1;
    }
};

// The tolerance, in metres, absorbs the rounding of sums and products such as 0.3 + 0.005.
void expect_near_point(const bvk::Point& actual, const bvk::Point& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.z, expected.z, 1e-12);
}

/* Placements that ask for nothing within the tolerances. */
struct NoTransformCase {
    const char* label;
    double point[3];
    double scale;
};

class NoTransformTest : public PlacementTest, public ::testing::WithParamInterface<NoTransformCase> {};

TEST_P(NoTransformTest, MakesNoTransformAndLeavesTheBody)
{
    const NoTransformCase& placement = GetParam();
    BM_ENTITY_t body = bvk::make_box(BM_BODY_type_solid, LOW, HIGH);
    bvk::BodyGeometry before = bvk::body_geometry(body);
    // Counted before the call, so that a transform made and then dropped without being returned
    // would still show.
    long transforms = bvk::alive_count_of_class(BM_CLASS_transf);

    // Starts as a value that is not null, to prove that the function itself writes the null
    // handle.
    int transform = 12345;
    velmor__calculate_transformation(ZEROS, placement.point, placement.scale, &transform);
    EXPECT_EQ(transform, BM_ENTITY_null);
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_transf), transforms);

    // A null transform must be accepted and mean no change. The coordinates are compared exactly
    // because no arithmetic should have touched them.
    velmor__transform_body(body, transform);
    bvk::BodyGeometry after = bvk::body_geometry(body);
    ASSERT_EQ(after.vertices.size(), before.vertices.size());
    for (size_t i = 0; i < after.vertices.size(); ++i) {
        EXPECT_EQ(after.vertices[i].x, before.vertices[i].x);
        EXPECT_EQ(after.vertices[i].y, before.vertices[i].y);
        EXPECT_EQ(after.vertices[i].z, before.vertices[i].z);
    }
}

// A scale off by 1e-11, or a point 1e-11 part units from the origin, counts as no placement at
// all.
INSTANTIATE_TEST_SUITE_P(Placements, NoTransformTest,
                         ::testing::Values(NoTransformCase{"Nothing", {0, 0, 0}, 1.0},
                                           NoTransformCase{"ScaleWithinTolerance", {0, 0, 0}, 1.0 + 1e-11},
                                           NoTransformCase{"PointWithinTolerance", {1e-11, 0, 0}, 1.0}),
                         [](const ::testing::TestParamInfo<NoTransformCase>& info) { return info.param.label; });

/* Placements that make a transform: its matrix, and where the box's high corner lands. */
struct TransformCase {
    const char* label;
    // Nine numbers, one axis after the other. The pointer is not owned; it refers to the constants
    // at the top.
    const double* csys;
    // In units of the work part: 10 becomes 0.01 in a millimetre part and 10 * 0.0254 = 0.254 in
    // an inch part.
    double point[3];
    bool inch_part;
    double scale;
    // The translation is in the last column, in metres, and the reciprocal of the scale is in
    // [3][3].
    double matrix[4][4];
    // The matrix applied to HIGH, then divided by [3][3].
    bvk::Point high_corner;
};

class TransformTest : public PlacementTest, public ::testing::WithParamInterface<TransformCase> {};

TEST_P(TransformTest, MatrixAndPlacedVertices)
{
    const TransformCase& placement = GetParam();
    // Has to come before the calculation, which reads the units of the current work part.
    if (placement.inch_part)
        use_inch_work_part();
    BM_ENTITY_t body = bvk::make_box(BM_BODY_type_solid, LOW, HIGH);
    bvk::BodyGeometry before = bvk::body_geometry(body);
    // Both corners are looked up while their coordinates are still the exact ones the box was made
    // from.
    int low = index_of(before, LOW);
    int high = index_of(before, HIGH);
    ASSERT_GE(low, 0);
    ASSERT_GE(high, 0);

    int transform = BM_ENTITY_null;
    velmor__calculate_transformation(placement.csys, placement.point, placement.scale, &transform);
    ASSERT_NE(transform, BM_ENTITY_null);
    double matrix[4][4];
    ASSERT_TRUE(bvk::transf_matrix(transform, matrix));
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_NEAR(matrix[row][column], placement.matrix[row][column], 1e-15) << row << "," << column;

    velmor__transform_body(body, transform);
    bvk::BodyGeometry after = bvk::body_geometry(body);
    ASSERT_EQ(after.vertices.size(), before.vertices.size());
    // The low corner sits at the origin, so only the translation moves it.
    double s = placement.scale;
    // Dividing by [3][3], which is 1/s, multiplies the translation by s as well.
    expect_near_point(after.vertices[low], {s * placement.matrix[0][3], s * placement.matrix[1][3],
                                            s * placement.matrix[2][3]});
    expect_near_point(after.vertices[high], placement.high_corner);
    EXPECT_TRUE(bvk::alive(transform)) << "the transform stays in the kernel";
}

// InchOrigin moves the corner from 0.1 to 0.1 + 0.254 = 0.354. RotationAndOrigin turns first and
// then lifts by 5 mm, 0.3 + 0.005 = 0.305. ScaleTwo stores 1/2 = 0.5 in [3][3], so dividing by it
// doubles the box.
INSTANTIATE_TEST_SUITE_P(
    Placements, TransformTest,
    ::testing::Values(
        TransformCase{"MillimetreOrigin", ZEROS, {10, 0, 0}, false, 1.0,
                      {{1, 0, 0, 0.01}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {0.11, 0.2, 0.3}},
        TransformCase{"InchOrigin", ZEROS, {10, 0, 0}, true, 1.0,
                      {{1, 0, 0, 0.254}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {0.354, 0.2, 0.3}},
        TransformCase{"IdentityIsStillApplied", IDENTITY, {0, 0, 0}, false, 1.0,
                      {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {0.1, 0.2, 0.3}},
        TransformCase{"RowsBecomeColumns", QUARTER_TURN, {0, 0, 0}, false, 1.0,
                      {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {-0.2, 0.1, 0.3}},
        TransformCase{"RotationAndOrigin", QUARTER_TURN, {0, 0, 5}, false, 1.0,
                      {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0.005}, {0, 0, 0, 1}}, {-0.2, 0.1, 0.305}},
        TransformCase{"ScaleTwo", ZEROS, {0, 0, 0}, false, 2.0,
                      {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0.5}}, {0.2, 0.4, 0.6}}),
    [](const ::testing::TestParamInfo<TransformCase>& info) { return info.param.label; });

// NaN is in the list because it fails every comparison: the condition 0 < scale refuses it, while
// a test for scale <= 0 would let it pass.
TEST_F(PlacementTest, ScaleThatIsNotPositiveIsRefusedBeforeTheKernel)
{
    // Turns checking on so that the failed condition is recorded as well as raised as an error.
    qsim::set_checking_level(1);
    long transforms = bvk::alive_count_of_class(BM_CLASS_transf);
    for (double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(scale);
        int transform = BM_ENTITY_null;
        try {
            velmor__calculate_transformation(IDENTITY, ORIGIN, scale, &transform);
            ADD_FAILURE() << "no error raised";
        } catch (const Quennic::Error::Exception& error) {
            EXPECT_EQ(error.askCode(), VELMOR_ERROR_IMPORT);
        }
        EXPECT_EQ(transform, BM_ENTITY_null);
    }
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_transf), transforms);
    std::vector<std::string> reported;
    for (const qsim::Assertion& assertion : qsim::assertions())
        reported.push_back(assertion.text);
    EXPECT_THAT(reported, ::testing::Each(std::string("0 < scale")));
    // Each also accepts an empty list, so the count is needed to show one assertion for each of
    // the three scales.
    EXPECT_EQ(reported.size(), 3u);
}

/* A placement whose matrix would hold an entry that is infinite or not a number is
 * refused with the import's error before the kernel sees it. */
TEST_F(PlacementTest, PlacementThatOverflowsAnyMatrixEntryIsRefused)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both bad axis values are on the diagonal, so transposing the orientation leaves them at
    // [0][0] and [2][2].
    const double infinite_axis[9] = {infinity, 0, 0, 0, 1, 0, 0, 0, 1};
    const double nan_axis[9] = {1, 0, 0, 0, 1, 0, 0, 0, nan};
    const double infinite_origin[3] = {0, infinity, 0};
    const double nan_origin[3] = {0, 0, nan};
    struct Case {
        const char* label;
        const double* csys;
        const double* origin;
        double scale;
        // The entry the message must name, with its value as printed.
        const char* entry;
    } cases[] = {
        {"infinite axis", infinite_axis, ORIGIN, 1.0, "[0][0] is inf"},
        {"axis not a number", nan_axis, ORIGIN, 1.0, "[2][2] is nan"},
        {"infinite origin", ZEROS, infinite_origin, 1.0, "[1][3] is inf"},
        {"origin not a number", IDENTITY, nan_origin, 1.0, "[2][3] is nan"},
        {"scale whose reciprocal overflows", IDENTITY, ORIGIN, 1e-310, "[3][3] is inf"},
    };
    long transforms = bvk::alive_count_of_class(BM_CLASS_transf);
    // The last case has a positive scale, so it passes the scale check; but 1 / 1e-310 is above
    // the largest double, about 1.8e308, and becomes infinite.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int transform = BM_ENTITY_null;
        try {
            velmor__calculate_transformation(c.csys, c.origin, c.scale, &transform);
            ADD_FAILURE() << "no error raised";
        } catch (const Quennic::Error::Exception& error) {
            EXPECT_EQ(error.askCode(), VELMOR_ERROR_IMPORT);
            EXPECT_THAT(error.askMessage(), ::testing::HasSubstr(std::string("matrix entry ") + c.entry));
        }
        EXPECT_EQ(transform, BM_ENTITY_null);
    }
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_transf), transforms);
}

/* With the host's kernel error handler cleared the kernel returns its codes, and the
 * library raises them in its own words. */
class ReturnedKernelCodeTest : public PlacementTest {
protected:
    // The handler is cleared after the base set-up, so that nothing done there can put it back.
    void SetUp() override
    {
        PlacementTest::SetUp();
        BM_ERROR_register_callbacks(nullptr);
    }
    // The host's callbacks are registered again before the base tear-down, so the cleared handler
    // does not last into a later test.
    void TearDown() override
    {
        qsim::register_kernel_callbacks();
        PlacementTest::TearDown();
    }

    // Takes a plain function pointer, so a lambda passed here cannot capture; values it needs must
    // be static. The message is compared in full, not by a part of it.
    static void expect_import_error(void (*action)(), const std::string& message)
    {
        try {
            action();
            ADD_FAILURE() << "no error raised";
        } catch (const Quennic::Error::Exception& error) {
            EXPECT_EQ(error.askCode(), VELMOR_ERROR_IMPORT);
            EXPECT_EQ(std::string(error.askMessage()), message);
        }
    }
};

TEST_F(ReturnedKernelCodeTest, RefusedTransformIsRaisedAsImportError)
{
    // The armed error code appears in the expected message as its number, 7003.
    sim::fault_arm("BM_TRANSF_create", 1, BM_ERROR_bad_argument);
    expect_import_error(
        [] {
            int transform = BM_ENTITY_null;
            velmor__calculate_transformation(IDENTITY, ORIGIN, 1.0, &transform);
        },
        "Error #7003 returned from BM_TRANSF_create");
}

TEST_F(ReturnedKernelCodeTest, RefusedBodyTransformIsRaisedAndFreesTheKernelArray)
{
    // Static so that the lambda without captures can reach them; both are assigned anew on each
    // run.
    static BM_ENTITY_t body;
    static BM_ENTITY_t transform;
    body = bvk::make_box(BM_BODY_type_solid, LOW, HIGH);
    const double shift[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Made directly in the simulator, so the refusal under test can come only from applying the
    // transform.
    transform = bvk::make_transf(shift);
    // Both counts are taken once the body and the transform exist, so a difference afterwards
    // belongs to the refused call: the first covers the host's memory, the second the kernel's own
    // blocks.
    long long bytes = qsim::bytes_in_use();
    long kernel_blocks = bvk::own_blocks_in_use();
    sim::fault_arm("BM_BODY_transform", 1, BM_ERROR_bad_argument);
    expect_import_error([] { velmor__transform_body(body, transform); },
                        "Error #7003 returned from BM_BODY_transform");
    EXPECT_EQ(qsim::bytes_in_use(), bytes);
    EXPECT_EQ(bvk::own_blocks_in_use(), kernel_blocks);
}

} // namespace
