/* The reader's STEP module on the hand-written files of examples/ (box.stp, assembly.stp,
 * inch.stp), whose expected kernel entities were worked out by hand from the files; the
 * exchange-structure parser on its edge cases; bad input of every kind, which must fail
 * with a message naming the file, the record and the problem and leave no entity. */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../../platform/sim/bvproe/step/step_parser.h"
#include "../../platform/sim/bvproe/step/step_reader.h"
#include "platform_fixture.h"
#include "sim/bvkernel_sim.h"
#include "step_kernel_view.h"

namespace {

using step_view::instances_of;
using step_view::made_entities;
using step_view::Placed;

// Used to rebuild the expected points of circles from their angles, so that they don't come from
// the reader being tested.
const double pi = 3.14159265358979323846;

// Hangs the name under examples/ in the source tree. Nothing is checked here: a misspelt name
// shows up when the file is read.
std::string example(const std::string& name) { return std::string(VELMOR_TEST_SOURCE_DIR) + "/examples/" + name; }

// Coordinates are in metres, as the kernel holds them, so the caller converts from the file's unit
// first. EXPECT rather than ASSERT lets one run report all three coordinates, and the caller's
// loop goes on to the next point.
void expect_point(const bvk::Point& p, double x, double y, double z, const std::string& what)
{
    EXPECT_NEAR(p.x, x, 1e-12) << what;
    EXPECT_NEAR(p.y, y, 1e-12) << what;
    EXPECT_NEAR(p.z, z, 1e-12) << what;
}

// The columns are the images of the x, y and z axes, so the braces read transposed against the
// usual way of writing a matrix: {{0,1,0},{-1,0,0},{0,0,1}} sends x to y and y to -x, a quarter
// turn about z. The translation is in metres.
void expect_matrix(const double m[4][4], std::vector<std::vector<double>> columns, std::vector<double> t,
                   const std::string& what)
{
    step_view::expect_placement(m, columns, t, 1e-12, what);
}

// Reads go into the kernel of the running process, and the counts of living entities cover
// whatever is in it. A test that reads several texts and then counts or compares therefore calls
// reset_platform() before each of them.
class StepReadTest : public PlatformTest {
protected:
    // A failed read is recorded but doesn't stop the test, and whatever is in top comes back,
    // possibly nothing. Callers must therefore ASSERT the size before they index the result.
    std::vector<int> read(const std::string& path, bool attributes = true)
    {
        std::vector<int> top;
        std::string error;
        EXPECT_TRUE(stepread::read_into_kernel(path, attributes, &top, &error)) << error;
        return top;
    }
};

/* ---- the coloured box ------------------------------------------------------------- */

TEST_F(StepReadTest, BoxBecomesOneSolidWithItsTopologyInMetres)
{
    // The edit tests further down change pieces of this same file, so the order of vertices, edges
    // and faces fixed here is also what their indices rest on.
    std::vector<int> top = read(example("box.stp"));
    ASSERT_EQ(top.size(), 1u);
    ASSERT_EQ(bvk::class_of(top[0]), BM_CLASS_body);
    bvk::BodyGeometry g = bvk::body_geometry(top[0]);
    EXPECT_EQ(g.body_type, BM_BODY_type_solid);
    /* vertices in the order the loops meet them; millimetres become metres */
    const double corners[8][3] = {{0, 10, 0}, {0, 0, 0},  {20, 10, 0}, {20, 0, 0},
                                  {0, 0, 5},  {20, 0, 5}, {20, 10, 5}, {0, 10, 5}};
    // Has to be fatal, since the loop below indexes eight vertices. The corners are kept in the
    // file's millimetres and divided by 1000 there: {20, 10, 0} becomes (0.02, 0.01, 0).
    ASSERT_EQ(g.vertices.size(), 8u);
    for (int i = 0; i < 8; ++i)
        expect_point(g.vertices[i], corners[i][0] / 1000, corners[i][1] / 1000, corners[i][2] / 1000,
                     "vertex " + std::to_string(i));
    // Pairs of indices into the vertices, start first. The comparison is exact, so direction
    // counts as well: {2, 0} runs from (20, 10, 0) to (0, 10, 0), and {0, 2} would fail.
    const std::vector<std::pair<int, int>> edges = {{0, 1}, {2, 0}, {3, 2}, {1, 3},  {4, 5},  {5, 6},
                                                    {6, 7}, {7, 4}, {3, 5}, {1, 4},  {2, 6},  {0, 7}};
    EXPECT_EQ(g.edges, edges);
    // These are vertex indices, not edge indices: the start vertex of each step around the face's
    // loop. Face 0 is 1, 0, 2, 3, that is (0,0,0), (0,10,0), (20,10,0), (20,0,0), which turns
    // anticlockwise seen from below, outside the box. The other five also turn anticlockwise seen
    // from outside, so a flipped face would show up as a reversed list.
    const std::vector<std::vector<int>> faces = {{1, 0, 2, 3}, {4, 5, 6, 7}, {1, 3, 5, 4},
                                                 {3, 2, 6, 5}, {2, 0, 7, 6}, {0, 1, 4, 7}};
    EXPECT_EQ(g.faces, faces);
    // An empty polyline is how a straight edge is told from a curved one; the circles and the
    // spline of the other examples have sampled points here.
    for (const auto& line : g.edge_polylines)
        EXPECT_TRUE(line.empty()) << "lines are drawn as straight segments";
}

TEST_F(StepReadTest, BoxCarriesNamesColoursAndLayer)
{
    std::vector<int> top = read(example("box.stp"));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(step_view::text(top[0], "KRD/TYSA_NAME"), "box_body");
    // The number comes from the front of the layer's name, '12_SOLIDS' in box.stp. A name without
    // a number is numbered by its place instead, as the peg of the assembly shows.
    EXPECT_EQ(step_view::ints(top[0], "ATTRIB_XBEVLAR_LAYER"), std::vector<int>{12});
    bvk::BodyGeometry g = bvk::body_geometry(top[0]);
    // Tags run in the same order as g.faces, so index i means the same face in the colours below
    // and in the topology test. The check is fatal because six tags are indexed.
    ASSERT_EQ(g.face_tags.size(), 6u);
    /* bottom, top (over-ridden blue), front (its own colour), right, back, left */
    const std::vector<std::vector<double>> colours = {{1, 0, 0}, {0, 0, 1}, {0.25, 0.5, 0.75},
                                                      {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(step_view::doubles(g.face_tags[i], "KRD/TYSA_COLOUR"), colours[i]) << "face " << i;
        // text() gives an empty string when the attribute is absent, so this holds for the five
        // unnamed faces whether they carry no name or an empty one.
        EXPECT_EQ(step_view::text(g.face_tags[i], "KRD/TYSA_NAME"), i == 1 ? "top" : "") << "face " << i;
    }
}

// The flag turns off the names, colours and layers but not the geometry: the body still has to be
// there, and is looked at together with its faces.
TEST_F(StepReadTest, WithoutAttributesNothingIsAttached)
{
    std::vector<int> top = read(example("box.stp"), false);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_TRUE(bvk::attribs_of(top[0]).empty());
    for (BM_ENTITY_t face : bvk::body_geometry(top[0]).face_tags)
        EXPECT_TRUE(bvk::attribs_of(face).empty());
}

// Both reads stay in one kernel on purpose, with no reset between them. The tags must differ,
// which shows that the second read builds a body of its own instead of finding the first one,
// while the topology must agree.
TEST_F(StepReadTest, MemoryAndFileReadTheSame)
{
    std::vector<int> from_file = read(example("box.stp"));
    std::vector<int> from_memory;
    std::string error;
    ASSERT_TRUE(stepread::read_into_kernel_from_memory(read_file(example("box.stp")), true, &from_memory, &error))
        << error;
    ASSERT_EQ(from_file.size(), 1u);
    ASSERT_EQ(from_memory.size(), 1u);
    EXPECT_NE(from_file[0], from_memory[0]);
    EXPECT_EQ(bvk::body_geometry(from_file[0]).vertices.size(), bvk::body_geometry(from_memory[0]).vertices.size());
    EXPECT_EQ(bvk::body_geometry(from_file[0]).faces, bvk::body_geometry(from_memory[0]).faces);
}

/* ---- the two-level assembly --------------------------------------------------------- */

TEST_F(StepReadTest, AssemblySharesItsPartAndSubAssembly)
{
    std::vector<int> top = read(example("assembly.stp"));
    ASSERT_EQ(top.size(), 1u);
    ASSERT_EQ(bvk::class_of(top[0]), BM_CLASS_assembly);
    // Sharing is shown by the counts. TOP holds PAIR twice and PEG once, PAIR holds PEG twice, so
    // 3 + 2 = 5 instances, two assemblies and one body. Unfolded, PEG would appear 2 * 2 + 1 = 5
    // times, and a reader that copied parts would make five bodies.
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_body), 1);
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_assembly), 2);
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_instance), 5);

    std::vector<Placed> in_top = instances_of(top[0]);
    ASSERT_EQ(in_top.size(), 3u);
    EXPECT_EQ(in_top[0].name, "PAIR") << "a product without a name is named by its id";
    EXPECT_EQ(in_top[1].name, "PAIR");
    EXPECT_EQ(in_top[2].name, "PEG");
    // Equal tags mean the very same kernel entity, not merely an equal shape. The two usages
    // differ in their instances, which hold the placements.
    EXPECT_EQ(in_top[0].part, in_top[1].part) << "one kernel assembly for PAIR, used twice";
    ASSERT_EQ(bvk::class_of(in_top[0].part), BM_CLASS_assembly);
    ASSERT_EQ(bvk::class_of(in_top[2].part), BM_CLASS_body);

    std::vector<Placed> in_pair = instances_of(in_top[0].part);
    ASSERT_EQ(in_pair.size(), 2u);
    EXPECT_EQ(in_pair[0].part, in_top[2].part) << "one kernel body for PEG, used in PAIR and in TOP";
    EXPECT_EQ(in_pair[1].part, in_top[2].part);
    EXPECT_EQ(in_pair[0].name, "PEG");
}

// An instance's matrix carries the part's coordinates to the assembly's. It is the turn R from the
// part's placement to the target's, with translation target - R * source. The cases below differ
// in R and in whether the source lies off the origin.
TEST_F(StepReadTest, AssemblyPlacesEveryUsageFromItsTwoPlacements)
{
    std::vector<int> top = read(example("assembly.stp"));
    ASSERT_EQ(top.size(), 1u);
    std::vector<Placed> in_top = instances_of(top[0]);
    ASSERT_EQ(in_top.size(), 3u);
    std::vector<Placed> in_pair = instances_of(in_top[0].part);
    ASSERT_EQ(in_pair.size(), 2u);
    /* PEG's own placement sits at z = -1 mm, so each PEG usage lifts it by 1 mm. */
    expect_matrix(in_pair[0].m, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.005, 0, 0.001}, "PEG at x = 5");
    // Half a turn about z leaves the z axis alone, so the source at z = -1 mm still gives a lift
    // of 1 mm. The order in which the relationship names its two shapes must not matter: taken the
    // wrong way round, it would give the inverse placement.
    expect_matrix(in_pair[1].m, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {-0.005, 0, 0.001},
                  "PEG turned at x = -5, relationship written parent first");
    expect_matrix(in_top[0].m, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, "PAIR in place");
    expect_matrix(in_top[1].m, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {0, 0.02, 0}, "PAIR turned about z");
    // Here the turn acts on the source point. R sends z to -y, so (0, 0, -1) becomes (0, 1, 0),
    // and the target (0, 0, 30) less that is (0, -1, 30) mm. Subtracting the source without
    // turning it would give (0, 0, 31) instead.
    expect_matrix(in_top[2].m, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {0, -0.001, 0.03}, "PEG turned about x");
}

TEST_F(StepReadTest, CirclesAreSampledAlongTheirTurnAndLayersWithoutNumbersCountFromOne)
{
    std::vector<int> top = read(example("assembly.stp"));
    ASSERT_EQ(top.size(), 1u);
    // The third usage in TOP is the one of PEG itself; the first two are PAIR, which is an
    // assembly and has no body geometry to ask for.
    BM_ENTITY_t peg = instances_of(top[0])[2].part;
    bvk::BodyGeometry g = bvk::body_geometry(peg);
    ASSERT_EQ(g.edges.size(), 3u);
    EXPECT_EQ(g.edges[0], std::make_pair(0, 0)) << "a closed circle starts and ends at its one vertex";
    // The side's loop runs around the bottom circle from vertex 0, up the seam from 0, around the
    // top circle from 1 and down the seam from 1. That lists each vertex twice, and the two flat
    // faces have one vertex each.
    EXPECT_EQ(g.faces, (std::vector<std::vector<int>>{{0}, {1}, {0, 0, 1, 1}}));
    // Edges 0 and 1 are the bottom and top circles. Edge 2 is the straight seam, which has no
    // samples and is checked after the loop.
    for (int e = 0; e < 2; ++e) {
        const auto& line = g.edge_polylines[static_cast<size_t>(e)];
        // A full turn of 24 segments needs 25 points, because the closing point is stored again at
        // the end. With k = 6 the angle is a quarter turn and the point is (0, 0.002); k = 24
        // comes back to (0.002, 0).
        ASSERT_EQ(line.size(), 25u) << "24 segments for a full turn";
        for (size_t k = 0; k < line.size(); ++k) {
            double t = 2 * pi * static_cast<double>(k) / 24;
            expect_point(line[k], 0.002 * std::cos(t), 0.002 * std::sin(t), e == 0 ? 0.0 : 0.01,
                         "edge " + std::to_string(e) + " point " + std::to_string(k));
        }
    }
    EXPECT_TRUE(g.edge_polylines[2].empty());
    EXPECT_EQ(step_view::text(peg, "KRD/TYSA_NAME"), "peg");
    EXPECT_EQ(step_view::ints(peg, "ATTRIB_XBEVLAR_LAYER"), std::vector<int>{2}) << "\"SOLIDS\" is the second layer";
    EXPECT_EQ(step_view::text(g.face_tags[2], "KRD/TYSA_NAME"), "side");
    EXPECT_TRUE(step_view::doubles(g.face_tags[0], "KRD/TYSA_COLOUR").empty()) << "an uncoloured file gives no colour";
}

/* ---- products that are neither one body nor only usages ----------------------------- */

/* An example file with some of its text replaced, each piece once. */
std::string example_edited(const char* file, const std::vector<std::pair<std::string, std::string>>& edits)
{
    // Edits are applied in the order given, each to the text the earlier ones left, and to the
    // first match alone. So a piece to find may have been put in by an earlier edit, and one that
    // occurs more than once needs enough of its surroundings to single it out.
    std::string text = read_file(example(file));
    for (const auto& [find, replace] : edits) {
        size_t at = text.find(find);
        // ASSERT can't be used in a function that returns a value. A piece that isn't found is
        // recorded as a failure and skipped, and the remaining edits still run.
        EXPECT_NE(at, std::string::npos) << find;
        if (at != std::string::npos)
            text.replace(at, find.size(), replace);
    }
    return text;
}

// Shorthand for one edit; example_edited reports a piece that isn't in the file.
std::string example_with(const char* file, const std::string& find, const std::string& replace)
{
    return example_edited(file, {{find, replace}});
}

// The counterpart of the fixture's read for text made in the test, with attributes switched on. As
// there, a failed read is recorded and the caller must ASSERT the size before indexing.
std::vector<int> read_text(const std::string& text)
{
    std::vector<int> top;
    std::string error;
    EXPECT_TRUE(stepread::read_into_kernel_from_memory(text, true, &top, &error)) << error;
    return top;
}

// The added solid #252 reuses shell #250 of the first one, yet has to come out as a second body
// with its own name. No assembly is wrapped around the two, because the file holds no assembly at
// all.
TEST_F(StepReadTest, PartWithTwoBodiesGivesBothAtTheTop)
{
    std::vector<int> top = read_text(example_with("box.stp", "#310=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#251,#311),#304);",
                                                  "#252=MANIFOLD_SOLID_BREP('copy',#250);"
                                                  "#310=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#251,#252,#311),#304);"));
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(step_view::text(top[0], "KRD/TYSA_NAME"), "box_body");
    EXPECT_EQ(step_view::text(top[1], "KRD/TYSA_NAME"), "copy");
    EXPECT_EQ(bvk::body_geometry(top[1]).faces.size(), 6u);
}

TEST_F(StepReadTest, AssemblyWithABodyOfItsOwnPlacesItInPlace)
{
    /* PAIR's shape also holds PEG's solid: PAIR gets an in-place instance of that body,
     * named after it, besides its two usages. */
    std::vector<int> top = read_text(example_with("assembly.stp", "(#120,#122,#124),#104)", "(#120,#122,#124,#96),#104)"));
    ASSERT_EQ(top.size(), 1u);
    std::vector<Placed> in_top = instances_of(top[0]);
    ASSERT_EQ(in_top.size(), 3u);
    std::vector<Placed> in_pair = instances_of(in_top[0].part);
    ASSERT_EQ(in_pair.size(), 3u);
    // Lower case matters: an instance made from a usage is named after the product, "PEG", while
    // the one for an own body takes the body's name, "peg".
    EXPECT_EQ(in_pair[2].name, "peg");
    EXPECT_EQ(in_pair[2].part, in_pair[0].part) << "the same solid is the same kernel body";
    // The body lies directly in PAIR's shape, so its coordinates already are PAIR's. No placement
    // is turned into another, and the lift of 1 mm that PEG's usages get must not appear here.
    expect_matrix(in_pair[2].m, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, "own body in place");
}

// The new records take the place of a comment in the file, so no existing record changes. #244
// gives LONE the shape #111 that PEG has. No usage mentions LONE, which makes it a second top
// product.
TEST_F(StepReadTest, PartBesideAnAssemblyGetsAnAssemblyOfItsOwn)
{
    /* a second, unused product whose shape is PEG's */
    std::vector<int> top = read_text(example_with(
        "assembly.stp", "/* PAIR uses PEG at x = 5 */",
        "#240=PRODUCT('LONE','LONE','',(#201));#241=PRODUCT_DEFINITION_FORMATION('1','',#240);"
        "#242=PRODUCT_DEFINITION('design','',#241,#202);#243=PRODUCT_DEFINITION_SHAPE('','',#242);"
        "#244=SHAPE_DEFINITION_REPRESENTATION(#243,#111);"));
    ASSERT_EQ(top.size(), 2u);
    ASSERT_EQ(bvk::class_of(top[0]), BM_CLASS_assembly);
    // Contrast with the part of two bodies: there the bodies stood at the top bare. Beside an
    // assembly, a plain part is wrapped in one with a single instance, so that the top entities
    // are of one class.
    ASSERT_EQ(bvk::class_of(top[1]), BM_CLASS_assembly) << "the first entity tells an assembly read";
    std::vector<Placed> lone = instances_of(top[1]);
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(lone[0].name, "peg");
    EXPECT_EQ(bvk::class_of(lone[0].part), BM_CLASS_body);
}

/* ---- layers and colours as other exporters write them --------------------------------- */

TEST_F(StepReadTest, BodyWithoutALayerOfItsOwnTakesTheLayerMostOfItsFacesAreOn)
{
    /* box.stp's faces are #241 to #246; its solid is #251 */
    struct Case {
        // Names the case in the messages, since all of them run through the same checks.
        const char* what;
        std::string layers;
        std::vector<int> expected;
    };
    // Votes are counted per face: 2 on layer 12 against 3 on layer 7 gives 7. In the tie, layer 9
    // comes first in the file but the solid meets #241 first, so 3 wins. Layer 0 must give {0},
    // not an empty list, so 0 can't double as "no layer". In the last case, the layer holds #311,
    // which is neither the solid nor one of its faces, and nothing is attached.
    const std::vector<Case> cases = {
        {"most faces", "#540=PRESENTATION_LAYER_ASSIGNMENT('12_SOLIDS','',(#241,#242));"
                       "#541=PRESENTATION_LAYER_ASSIGNMENT('7_FACES','',(#243,#244,#245));", {7}},
        {"a tie goes to the layer met first", "#540=PRESENTATION_LAYER_ASSIGNMENT('9_B','',(#243,#244));"
                                              "#541=PRESENTATION_LAYER_ASSIGNMENT('3_A','',(#241,#242));", {3}},
        {"layer 0 is a layer", "#540=PRESENTATION_LAYER_ASSIGNMENT('0','',(#246));", {0}},
        {"the body's own layer wins", "#540=PRESENTATION_LAYER_ASSIGNMENT('12_SOLIDS','',(#251));"
                                      "#541=PRESENTATION_LAYER_ASSIGNMENT('7_FACES','',(#241,#242,#243,#244,#245,#246));",
         {12}},
        {"no layer anywhere", "#540=PRESENTATION_LAYER_ASSIGNMENT('7_AXES','',(#311));", {}},
    };
    for (const Case& c : cases) {
        // Clears what the previous case built, so each case starts from an empty kernel.
        reset_platform();
        std::vector<int> top =
            read_text(example_with("box.stp", "#540=PRESENTATION_LAYER_ASSIGNMENT('12_SOLIDS','solids',(#251));", c.layers));
        ASSERT_EQ(top.size(), 1u) << c.what;
        EXPECT_EQ(step_view::ints(top[0], "ATTRIB_XBEVLAR_LAYER"), c.expected) << c.what;
    }
}

TEST_F(StepReadTest, FaceStyledForBothSidesShowsItsPositiveSide)
{
    /* box.stp's top face (#242) is over-ridden blue (#514) on both sides; here one side is
     * blue and the other green (#564).  The positive side is the one the face's normal
     * points to: out of the material, what a viewer of the solid sees. */
    const std::string both_sides = "#515=SURFACE_STYLE_USAGE(.BOTH.,#514);\n#516=PRESENTATION_STYLE_ASSIGNMENT((#515));";
    // Replaces both records of both_sides, so each case has to write the assignment #516 again
    // itself. That is the part that varies: which usages it lists and in what order.
    const std::string sides = "#515=SURFACE_STYLE_USAGE(.POSITIVE.,#514);#518=SURFACE_STYLE_USAGE(.NEGATIVE.,#564);";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<double> expected;
    };
    // In the first three cases the order of the sides, and whether they share an assignment,
    // changes but the answer stays blue. The third also edits the over-riding item so that #519
    // with the negative side is listed before #516. In the last one no positive side exists, and
    // the negative one's green is used instead of falling back to the body's red.
    const std::vector<Case> cases = {
        {"positive, then negative", {{both_sides, sides + "#516=PRESENTATION_STYLE_ASSIGNMENT((#515,#518));"}}, {0, 0, 1}},
        {"negative, then positive", {{both_sides, sides + "#516=PRESENTATION_STYLE_ASSIGNMENT((#518,#515));"}}, {0, 0, 1}},
        {"in two assignments, negative first",
         {{both_sides, sides + "#519=PRESENTATION_STYLE_ASSIGNMENT((#518));#516=PRESENTATION_STYLE_ASSIGNMENT((#515));"},
          {"OVER_RIDING_STYLED_ITEM('',(#516)", "OVER_RIDING_STYLED_ITEM('',(#519,#516)"}},
         {0, 0, 1}},
        {"only the negative side",
         {{both_sides, "#515=SURFACE_STYLE_USAGE(.NEGATIVE.,#564);#516=PRESENTATION_STYLE_ASSIGNMENT((#515));"}},
         {0, 1, 0}},
    };
    for (const Case& c : cases) {
        reset_platform();
        std::vector<int> top = read_text(example_edited("box.stp", c.edits));
        ASSERT_EQ(top.size(), 1u) << c.what;
        bvk::BodyGeometry g = bvk::body_geometry(top[0]);
        // #242 is the second face of the solid, hence index 1. The check of face 0 after it makes
        // sure that the style of one face doesn't spread to its neighbours.
        EXPECT_EQ(step_view::doubles(g.face_tags[1], "KRD/TYSA_COLOUR"), c.expected) << c.what;
        EXPECT_EQ(step_view::doubles(g.face_tags[0], "KRD/TYSA_COLOUR"), (std::vector<double>{1, 0, 0})) << c.what;
    }
}

TEST_F(StepReadTest, EdgesTakeTheColoursOfTheirCurveStyles)
{
    /* box.stp's edge #141 runs along the line #101 from (0,0,0) to (20,0,0) mm, #142 along
     * #102 from (20,0,0) to (20,10,0); curve styles in blue (#510), green (#560) and red
     * (#500). */
    const std::string styles = "#600=DRAUGHTING_PRE_DEFINED_CURVE_FONT('continuous');"
                               "#601=CURVE_STYLE('',#600,POSITIVE_LENGTH_MEASURE(0.02),#510);"
                               "#602=PRESENTATION_STYLE_ASSIGNMENT((#601));"
                               "#604=CURVE_STYLE('',#600,POSITIVE_LENGTH_MEASURE(0.02),#560);"
                               "#605=PRESENTATION_STYLE_ASSIGNMENT((#604));"
                               "#607=CURVE_STYLE('',#600,POSITIVE_LENGTH_MEASURE(0.02),#500);";
    // Marks the end of the DATA section. The HEADER's ENDSEC is not followed by END-ISO, so the
    // match can't land there. Replacements repeat the text at their end, which leaves the new
    // records inside the section and the file properly closed.
    const std::string end = "ENDSEC;\nEND-ISO";
    const std::vector<double> blue{0, 0, 1}, green{0, 1, 0}, red{1, 0, 0};
    // The expected colours are split in two, because each case colours edge #142 or its curve in
    // one way and the eleven other edges in another. An empty list means no colour attribute.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<double> along_102; /* the colour of edge #142 */
        std::vector<double> others;    /* of every other edge */
    };
    // The nearest style wins: the edge's own, then its curve's, then the body's. In the second
    // case #102 is blue but #142 itself is green, so green is expected. In the third, the body's
    // assignment also gets the red curve style #607, which reaches the eleven edges without a
    // style of their own. The last case shows that the body's surface colour alone doesn't colour
    // edges.
    const std::vector<Case> cases = {
        {"a style on an edge's curve", {{end, styles + "#603=STYLED_ITEM('',(#602),#102);" + end}}, blue, {}},
        {"the edge's own style wins over its curve's",
         {{end, styles + "#603=STYLED_ITEM('',(#602),#102);#606=STYLED_ITEM('',(#605),#142);" + end}}, green, {}},
        {"the body's curve style for the others",
         {{end, styles + "#603=STYLED_ITEM('',(#602),#102);" + end},
          {"#506=PRESENTATION_STYLE_ASSIGNMENT((#505));", "#506=PRESENTATION_STYLE_ASSIGNMENT((#505,#607));"}},
         blue, red},
        {"no curve style", {}, {}, {}},
    };
    for (const Case& c : cases) {
        reset_platform();
        std::vector<int> top = read_text(example_edited("box.stp", c.edits));
        ASSERT_EQ(top.size(), 1u) << c.what;
        bvk::BodyGeometry g = bvk::body_geometry(top[0]);
        ASSERT_EQ(g.edges.size(), 12u);
        // Edges are recognised by their end points, not by index, so the test doesn't depend on
        // how the reader numbers them.
        for (size_t e = 0; e < g.edges.size(); ++e) {
            const bvk::Point& from = g.vertices[static_cast<size_t>(g.edges[e].first)];
            const bvk::Point& to = g.vertices[static_cast<size_t>(g.edges[e].second)];
            // Adds up the distances along the axes in metres, so the three together must stay
            // below 1e-12.
            auto near = [](const bvk::Point& p, double x, double y, double z) {
                return std::fabs(p.x - x) + std::fabs(p.y - y) + std::fabs(p.z - z) < 1e-12;
            };
            // Also checks the direction, from (20,0,0) to (20,10,0) mm. The edge running the other
            // way would be taken for one of the others and compared with their colour.
            bool is_142 = near(from, 0.020, 0, 0) && near(to, 0.020, 0.010, 0);
            EXPECT_EQ(step_view::doubles(g.edge_tags[e], "KRD/TYSA_COLOUR"), is_142 ? c.along_102 : c.others)
                << c.what << ", edge " << e;
        }
        // A curve style must not leak into the faces. This matters most in the third case, where
        // one assignment on the body holds both a surface style and a curve style.
        EXPECT_EQ(step_view::doubles(g.face_tags[0], "KRD/TYSA_COLOUR"), red) << c.what << ": faces keep theirs";
    }
}

/* ---- instancing through representation maps ---------------------------------------------- */

TEST_F(StepReadTest, RepresentationMapsInstanceAShapeFromTheMapsOriginOntoEachTarget)
{
    /* ROW maps BLOCK's shape from (10, 5, 0) mm: onto the origin, and onto (40, 0, 0)
     * turned 90 degrees about z, which carries (10, 5, 0) to (-5, 10, 0) + (45, -10, 0). */
    std::vector<int> top = read(example("mapped.stp"));
    ASSERT_EQ(top.size(), 1u) << "BLOCK, mapped by ROW, is not a top product";
    std::vector<Placed> in_top = instances_of(top[0]);
    // TOP has one instance, ROW, lifted by 10 mm. The two maps belong to ROW's shape and appear
    // one level further down, not in TOP.
    ASSERT_EQ(in_top.size(), 1u);
    EXPECT_EQ(in_top[0].name, "ROW");
    expect_matrix(in_top[0].m, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0.010}, "ROW");
    std::vector<Placed> in_row = instances_of(in_top[0].part);
    ASSERT_EQ(in_row.size(), 2u);
    // Instances made from maps are named by the mapped items, 'left' and 'right', rather than by
    // the product BLOCK. That is what tells two maps of one shape apart.
    EXPECT_EQ(in_row[0].name, "left");
    EXPECT_EQ(in_row[1].name, "right");
    EXPECT_EQ(in_row[0].part, in_row[1].part) << "one kernel body for both maps";
    ASSERT_EQ(bvk::class_of(in_row[0].part), BM_CLASS_body);
    EXPECT_EQ(bvk::body_geometry(in_row[0].part).faces.size(), 6u);
    // The map's origin goes onto the target, so the translation is target minus source when
    // nothing turns: (0, 0, 0) - (10, 5, 0) = (-10, -5, 0) mm.
    expect_matrix(in_row[0].m, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-0.010, -0.005, 0}, "left");
    expect_matrix(in_row[1].m, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {0.045, -0.010, 0}, "right");
}

TEST_F(StepReadTest, UsageWithoutARelationshipIsPlacedByARepresentationMap)
{
    /* TOP also uses BLOCK, with no relationship placing it: the map onto (0, 30, 0), turned
     * about x, written either in a shape given to the usage itself or among TOP's own
     * items, places it (and is no instance of its own). */
    const std::string usage = "#510=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u2','','',#432,#412,$);"
                              "#511=PRODUCT_DEFINITION_SHAPE('','',#510);";
    const std::string map = "#512=REPRESENTATION_MAP(#311,#310);#513=CARTESIAN_POINT('',(0.,30.,0.));"
                            "#514=AXIS2_PLACEMENT_3D('',#513,#5,#1);#515=MAPPED_ITEM('',#512,#514);";
    const std::string end = "ENDSEC;\nEND-ISO";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
    };
    // In the first case, #517 ties the map to the usage's own shape #511. In the second, the map
    // is merely one more item of TOP's shape, and the reader must find that it maps the shape of
    // the product that #510 uses.
    const std::vector<Case> cases = {
        {"in the usage's own shape",
         {{end, usage + map + "#516=SHAPE_REPRESENTATION('',(#515),#304);#517=SHAPE_DEFINITION_REPRESENTATION(#511,#516);" + end}}},
        {"among the parent's items", {{end, usage + map + end}, {"(#330,#332),#304)", "(#330,#332,#515),#304)"}}},
    };
    for (const Case& c : cases) {
        reset_platform();
        std::vector<int> top = read_text(example_edited("mapped.stp", c.edits));
        ASSERT_EQ(top.size(), 1u) << c.what;
        std::vector<Placed> in_top = instances_of(top[0]);
        // ROW and the new BLOCK make two. A map in TOP's items that placed the usage and was also
        // made an instance would give three.
        ASSERT_EQ(in_top.size(), 2u) << c.what;
        EXPECT_EQ(in_top[1].name, "BLOCK") << c.what;
        // The body reached through the usage must be the one ROW's maps use, so sharing holds
        // across both ways of placing a part.
        EXPECT_EQ(in_top[1].part, instances_of(in_top[0].part)[0].part) << c.what << ": BLOCK's one body";
        expect_matrix(in_top[1].m, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {0, 0.030, 0}, c.what);
    }
}

/* ---- the inch file -------------------------------------------------------------------- */

TEST_F(StepReadTest, InchSheetFollowsSplineAndTrimmedCircleInMetres)
{
    std::vector<int> top = read(example("inch.stp"));
    ASSERT_EQ(top.size(), 1u);
    bvk::BodyGeometry g = bvk::body_geometry(top[0]);
    EXPECT_EQ(g.body_type, BM_BODY_type_sheet);
    // One inch in metres, the disc's radius: the lengths in this file are in inches, not
    // millimetres.
    const double r = 0.0254;
    ASSERT_EQ(g.vertices.size(), 2u);
    expect_point(g.vertices[0], r, 0, 0, "vertex 0");
    expect_point(g.vertices[1], -r, 0, 0, "vertex 1");
    // The two halves share their end vertices and run head to tail, 0 to 1 above and 1 to 0 below,
    // which closes the loop of the one face.
    EXPECT_EQ(g.edges, (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}}));
    EXPECT_EQ(g.faces, (std::vector<std::vector<int>>{{0, 1}}));
    /* upper half: the rational spline is an exact circle, and runs anticlockwise */
    const auto& upper = g.edge_polylines[0];
    // Only a lower bound, because the number of samples on a spline is left open. The points are
    // then checked by what must hold for them wherever they fall on the curve.
    ASSERT_GE(upper.size(), 13u);
    // Below the first angle, which is 0, so that the first comparison passes. After that each
    // angle must be above the one before, up to pi, which shows that the samples neither repeat
    // nor turn back.
    double last = -1;
    for (const bvk::Point& p : upper) {
        EXPECT_NEAR(std::hypot(p.x, p.y), r, 1e-12);
        // The slack of 1e-15 allows for rounding at the two ends, where y should be 0.
        EXPECT_GE(p.y, -1e-15);
        double t = std::atan2(p.y, p.x);
        EXPECT_GT(t, last);
        last = t;
    }
    /* lower half: the trimmed circle, 12 segments for half a turn, from 180 to 360 degrees */
    const auto& lower = g.edge_polylines[1];
    ASSERT_EQ(lower.size(), 13u);
    for (size_t k = 0; k < lower.size(); ++k) {
        // k = 0 gives pi, the point (-r, 0) of vertex 1; k = 6 gives (0, -r); k = 12 gives (r, 0),
        // vertex 0. Twelve segments for half a turn is the same spacing as the 24 of the full
        // circles.
        double t = pi + pi * static_cast<double>(k) / 12;
        expect_point(lower[k], r * std::cos(t), r * std::sin(t), 0, "lower point " + std::to_string(k));
    }
    EXPECT_EQ(step_view::text(top[0], "KRD/TYSA_NAME"), "disc_sheet");
    EXPECT_EQ(step_view::doubles(g.face_tags[0], "KRD/TYSA_COLOUR"), (std::vector<double>{1, 1, 0}))
        << "the face takes its body's predefined colour";
}

/* ---- sibling files ---------------------------------------------------------------------- */

/* A structure-only file whose one product is kept in another file, as ProE writes
 * assemblies spread over several files. */
std::string structure_file(const std::string& sibling)
{
    // BOX's shape #44 holds just a placement and no solid, so its geometry has to come from
    // elsewhere: #62 ties the product definition #42 to the file named in #61. The one usage goes
    // from #4 at the origin to #6 at z = 7 mm. The sibling's name goes between quotes unescaped,
    // so it must not hold an apostrophe or a backslash.
    return "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');ENDSEC;DATA;\n"
           "#1=DIRECTION('',(0.,0.,1.));#2=DIRECTION('',(1.,0.,0.));\n"
           "#3=CARTESIAN_POINT('',(0.,0.,0.));#4=AXIS2_PLACEMENT_3D('',#3,#1,#2);\n"
           "#5=CARTESIAN_POINT('',(0.,0.,7.));#6=AXIS2_PLACEMENT_3D('',#5,#1,#2);\n"
           "#10=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
           "#11=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#10))REPRESENTATION_CONTEXT('',''));\n"
           "#20=APPLICATION_CONTEXT('');#21=PRODUCT_CONTEXT('',#20,'');#22=PRODUCT_DEFINITION_CONTEXT('',#20,'');\n"
           "#30=PRODUCT('TOP','TOP','',(#21));#31=PRODUCT_DEFINITION_FORMATION('','',#30);\n"
           "#32=PRODUCT_DEFINITION('','',#31,#22);#33=PRODUCT_DEFINITION_SHAPE('','',#32);\n"
           "#34=SHAPE_REPRESENTATION('',(#4,#6),#11);#35=SHAPE_DEFINITION_REPRESENTATION(#33,#34);\n"
           "#40=PRODUCT('BOX','BOX','',(#21));#41=PRODUCT_DEFINITION_FORMATION('','',#40);\n"
           "#42=PRODUCT_DEFINITION('','',#41,#22);#43=PRODUCT_DEFINITION_SHAPE('','',#42);\n"
           "#44=SHAPE_REPRESENTATION('',(#4),#11);#45=SHAPE_DEFINITION_REPRESENTATION(#43,#44);\n"
           "#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','','',#32,#42,$);#51=PRODUCT_DEFINITION_SHAPE('','',#50);\n"
           "#52=ITEM_DEFINED_TRANSFORMATION('','',#4,#6);\n"
           "#53=(REPRESENTATION_RELATIONSHIP('','',#44,#34)REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#52)"
           "SHAPE_REPRESENTATION_RELATIONSHIP());\n"
           "#54=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#53,#51);\n"
           "#60=DOCUMENT_TYPE('');#61=DOCUMENT_FILE('" +
           sibling +
           "','','',#60,'','');\n"
           "#62=APPLIED_DOCUMENT_REFERENCE(#61,'',(#42));\n"
           "ENDSEC;END-ISO-10303-21;\n";
}

TEST_F(StepReadTest, ProductKeptInASiblingFileIsReadFromTheSameFolder)
{
    std::string dir = make_scratch_dir("step-sibling");
    // The reference is a bare file name, so it has to be found beside top.stp and not in the
    // working directory of the test.
    write_file(dir + "/top.stp", structure_file("box.stp"));
    write_file(dir + "/box.stp", read_file(example("box.stp")));
    std::vector<int> top = read(dir + "/top.stp");
    ASSERT_EQ(top.size(), 1u);
    std::vector<Placed> placed = instances_of(top[0]);
    ASSERT_EQ(placed.size(), 1u);
    // The usage keeps the name of the referring product, BOX, while the body keeps the name it has
    // in the sibling file, box_body. The placement also comes from the top file.
    EXPECT_EQ(placed[0].name, "BOX");
    ASSERT_EQ(bvk::class_of(placed[0].part), BM_CLASS_body) << "the sibling's product stands for the referring one";
    EXPECT_EQ(bvk::body_geometry(placed[0].part).faces.size(), 6u);
    EXPECT_EQ(step_view::text(placed[0].part, "KRD/TYSA_NAME"), "box_body");
    expect_matrix(placed[0].m, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0.007}, "BOX at z = 7 mm");
}

TEST_F(StepReadTest, SiblingFileNameMatchesWhateverItsCase)
{
    std::string dir = make_scratch_dir("step-case");
    // The reference is in capitals and the file on disk in small letters. On a file system that
    // ignores case the plain name would already be found, so the test tells most on one that
    // doesn't.
    write_file(dir + "/top.stp", structure_file("BOX.STP"));
    write_file(dir + "/box.stp", read_file(example("box.stp")));
    EXPECT_EQ(read(dir + "/top.stp").size(), 1u);
}

// The expected parts are looked for one by one in any order, so the wording between them may
// change without touching the cases.
struct FileCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; /* name, text; the first is read */
    std::vector<std::string> expected;                      /* parts of the message */
};

TEST_F(StepReadTest, SiblingFileProblemsNameTheFileAndTheRecord)
{
    // The first case must name the referring file and its record #62 as well as the sibling, since
    // that is where the reference stands. In the last one top.stp leads to other.stp and back
    // again, and must end in a message rather than in endless reading.
    const std::vector<FileCase> cases = {
        {"missing sibling", {{"top.stp", structure_file("gone.stp")}}, {"top.stp", "#62", "gone.stp", "missing"}},
        {"sibling that is not STEP",
         {{"top.stp", structure_file("box.stp")}, {"box.stp", "{\"not\": \"step\"}"}},
         {"box.stp", "not a STEP file"}},
        {"files referring to each other",
         {{"top.stp", structure_file("other.stp")}, {"other.stp", structure_file("top.stp")}},
         {"top.stp", "cycle of files"}},
    };
    for (const FileCase& c : cases) {
        reset_platform();
        std::string dir = make_scratch_dir("step-bad-sibling");
        for (const auto& [name, text] : c.files)
            write_file(dir + "/" + name, text);
        // Filled beforehand so that the emptiness check below means something: the reader has to
        // clear the caller's list when it fails, not just leave it alone.
        std::vector<int> top{42};
        std::string error;
        EXPECT_FALSE(stepread::read_into_kernel(dir + "/" + c.files.front().first, true, &top, &error)) << c.name;
        for (const std::string& part : c.expected)
            EXPECT_NE(error.find(part), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(top.empty()) << c.name;
        EXPECT_EQ(made_entities(), 0) << c.name;
    }
}

// Text from memory has no folder to look in. The message must say so and still name the record and
// the file it wanted, even though box.stp exists among the examples.
TEST_F(StepReadTest, SiblingFilesCannotBeReadFromMemory)
{
    std::vector<int> top;
    std::string error;
    EXPECT_FALSE(stepread::read_into_kernel_from_memory(structure_file("box.stp"), true, &top, &error));
    EXPECT_NE(error.find("#62"), std::string::npos) << error;
    EXPECT_NE(error.find("box.stp"), std::string::npos) << error;
    EXPECT_NE(error.find("memory"), std::string::npos) << error;
}

/* ---- bad input ---------------------------------------------------------------------------- */

struct BadCase {
    const char* name;
    const char* file;    /* example the text is made from */
    std::string find;    /* text replaced ... */
    std::string replace; /* ... by this */
    std::vector<std::string> expected;
};

TEST_F(StepReadTest, BadInputFailsNamingTheRecordAndLeavesNothing)
{
    // Most cases break one record and leave the rest as it was, so the message can be checked for
    // that record's number. In the knot case, the multiplicities add up to 7 instead of 8 while
    // the control points stay the same. In the cycle of sub-assemblies, #340 already has #232 use
    // #212, and the added #350 has #212 use #232.
    const std::vector<BadCase> cases = {
        {"corrupt token", "box.stp", "#243=ADVANCED_FACE('',", "#243=ADVANCED_FACE('',@", {"line ", "#243", "'@'"}},
        {"record without its semicolon", "box.stp", "#251=MANIFOLD_SOLID_BREP('box_body',#250);",
         "#251=MANIFOLD_SOLID_BREP('box_body',#250)", {"#251", "';'"}},
        {"unknown type where a loop edge is required", "box.stp", "#201=EDGE_LOOP('',(#184,#183,#182,#181));",
         "#201=EDGE_LOOP('',(#184,#183,#182,#11));", {"#201", "EDGE_LOOP", "CARTESIAN_POINT", "ORIENTED_EDGE"}},
        {"entity type that is no curve", "box.stp", "#141=EDGE_CURVE('',#21,#22,#101,.T.);",
         "#141=EDGE_CURVE('',#21,#22,#21,.T.);", {"#141", "VERTEX_POINT", "not a curve"}},
        {"reference to a missing record", "box.stp", "#250=CLOSED_SHELL('',(#241,", "#250=CLOSED_SHELL('',(#999,",
         {"#250", "#999", "not in the file"}},
        {"a curve that is its own basis", "box.stp", "#101=LINE('',#11,#121);",
         "#101=TRIMMED_CURVE('',#101,(#11),(#12),.T.,.CARTESIAN.);", {"#101", "cycle"}},
        {"record defined twice", "box.stp", "#202=EDGE_LOOP", "#201=EDGE_LOOP", {"#201", "twice"}},
        {"too few arguments", "box.stp", "#21=VERTEX_POINT('',#11);", "#21=VERTEX_POINT('');",
         {"#21", "VERTEX_POINT", "missing"}},
        {"direction without length", "assembly.stp", "#3=DIRECTION('',(0.,0.,1.));", "#3=DIRECTION('',(0.,0.,0.));",
         {"#3", "no length"}},
        {"knots that do not fit the control points", "inch.stp", "B_SPLINE_CURVE_WITH_KNOTS((3,2,3)",
         "B_SPLINE_CURVE_WITH_KNOTS((3,1,3)", {"#40", "knots"}},
        {"weights that do not fit the control points", "inch.stp", "RATIONAL_B_SPLINE_CURVE((1.,0.7071067811865476,1.,",
         "RATIONAL_B_SPLINE_CURVE((1.,", {"#40", "weights"}},
        {"cycle of sub-assemblies", "assembly.stp", "#400=PRESENTATION_LAYER_ASSIGNMENT",
         "#350=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u6','','',#212,#232,$);#400=PRESENTATION_LAYER_ASSIGNMENT",
         {"cycle of sub-assemblies"}},
        {"usage whose shapes belong to other products", "assembly.stp",
         "#343=(REPRESENTATION_RELATIONSHIP('','',#111,#135)", "#343=(REPRESENTATION_RELATIONSHIP('','',#111,#125)",
         {"#343", "not the shapes of the two products", "#340"}},
        {"usage of something that is no product", "assembly.stp", "NEXT_ASSEMBLY_USAGE_OCCURRENCE('u5','','',#232,#212,$)",
         "NEXT_ASSEMBLY_USAGE_OCCURRENCE('u5','','',#232,#213,$)", {"#340", "PRODUCT_DEFINITION_SHAPE"}},
        {"unit converted through itself", "inch.stp", "#301=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#300);",
         "#301=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#303);", {"cycle"}},
        {"no DATA section", "box.stp", "DATA;", "", {"expected"}},
        {"representation mapped into itself", "mapped.stp", "#322=REPRESENTATION_MAP(#321,#310);",
         "#322=REPRESENTATION_MAP(#321,#329);", {"#329", "cycle of representation maps"}},
        {"mapped item without a representation map", "mapped.stp", "#324=MAPPED_ITEM('left',#322,#323);",
         "#324=MAPPED_ITEM('left',#321,#323);", {"#324", "REPRESENTATION_MAP"}},
        {"usage placed by a map of another shape", "mapped.stp", "ENDSEC;\nEND-ISO",
         "#510=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u2','','',#432,#412,$);#511=PRODUCT_DEFINITION_SHAPE('','',#510);"
         "#512=REPRESENTATION_MAP(#328,#329);#513=CARTESIAN_POINT('',(0.,30.,0.));"
         "#514=AXIS2_PLACEMENT_3D('',#513,#5,#1);#515=MAPPED_ITEM('',#512,#514);"
         "#516=SHAPE_REPRESENTATION('',(#515),#304);#517=SHAPE_DEFINITION_REPRESENTATION(#511,#516);ENDSEC;\nEND-ISO",
         {"#515", "not the shape of BLOCK", "#510"}},
        {"loop that is not closed", "box.stp", "#201=EDGE_LOOP('',(#184,#183,#182,#181));",
         "#201=EDGE_LOOP('',(#184,#182,#183,#181));", {"#201", "is not closed"}},
        {"plane with an axis of no length", "box.stp", "#231=AXIS2_PLACEMENT_3D('',#11,#6,#1);",
         "#231=AXIS2_PLACEMENT_3D('',#11,#7,#1);#7=DIRECTION('',(0.,0.,0.));", {"#7", "no length"}},
        {"cylinder of radius 0", "mesh_data/cylinder.stp", "#44=CYLINDRICAL_SURFACE('',#43,10.0);",
         "#44=CYLINDRICAL_SURFACE('',#43,0.);", {"#44", "radius that is not above 0"}},
        {"cone opening at a right angle", "mesh_data/cone.stp", "#21=CONICAL_SURFACE('',#20,10.0,26.56505117707799);",
         "#21=CONICAL_SURFACE('',#20,10.0,90.);", {"#21", "semi-angle"}},
        {"B-spline surface whose knots do not fit", "mesh_data/bspline_patch.stp",
         "B_SPLINE_SURFACE_WITH_KNOTS((3,3),(2,2)", "B_SPLINE_SURFACE_WITH_KNOTS((3,2),(2,2)",
         {"#7", "u knots counted with multiplicity"}},
        {"B-spline surface with a ragged grid of control points", "mesh_data/bspline_patch.stp",
         "B_SPLINE_SURFACE(2,1,((#1,#2)", "B_SPLINE_SURFACE(2,1,((#1)", {"#7", "rows of different lengths"}},
    };
    for (const BadCase& c : cases) {
        reset_platform();
        std::string file = c.file;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. Names under mesh_data/ lie beside the tests; the others are in examples/.
        std::string text = read_file(file.rfind("mesh_data/", 0) == 0
                                         ? std::string(VELMOR_TEST_SOURCE_DIR) + "/tests/sim/" + file
                                         : example(file));
        size_t at = text.find(c.find);
        // Fatal, because without the edit the good file would be read and the case would fail for
        // a misleading reason.
        ASSERT_NE(at, std::string::npos) << c.name;
        text.replace(at, c.find.size(), c.replace);
        std::vector<int> top{42};
        std::string error;
        EXPECT_FALSE(stepread::read_into_kernel_from_memory(text, true, &top, &error)) << c.name;
        // Text given from memory goes by the name <memory>, and the message must begin with it,
        // just as a message about a file names that file.
        EXPECT_EQ(error.rfind("<memory>", 0), 0u) << c.name << ": the message names the file: " << error;
        for (const std::string& part : c.expected)
            EXPECT_NE(error.find(part), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(top.empty()) << c.name;
        // Many of these faults are met in the middle of a file, so the count also covers whatever
        // may already have been built by then: bodies, assemblies, instances, transforms and
        // attributes.
        EXPECT_EQ(made_entities(), 0) << c.name;
    }
}

/* A coordinate that is finite in the file's unit but not in metres (a large number of
 * exametres) is refused before the kernel sees it, naming the body. */
TEST_F(StepReadTest, CoordinateBeyondAFiniteLengthInMetresIsRefused)
{
    std::string text = read_file(example("box.stp"));
    // Both edits are needed. 1.E300 fits a double, and in millimetres it would be 1e297 m, still
    // finite. With exametres it is 1e300 * 1e18 = 1e318, beyond the largest double of about
    // 1.8e308, and becomes infinite.
    for (auto [find, replace] : {std::pair<std::string, std::string>{"SI_UNIT(.MILLI.,.METRE.)", "SI_UNIT(.EXA.,.METRE.)"},
                                 {"#12=CARTESIAN_POINT('',(20.,0.,0.));", "#12=CARTESIAN_POINT('',(1.E300,0.,0.));"}}) {
        size_t at = text.find(find);
        ASSERT_NE(at, std::string::npos) << find;
        text.replace(at, find.size(), replace);
    }
    std::vector<int> top{42};
    std::string error;
    EXPECT_FALSE(stepread::read_into_kernel_from_memory(text, true, &top, &error));
    // Compared as a whole, unlike the other messages. The record named is the solid #251, not the
    // point #12 that holds the number.
    EXPECT_EQ(error, "<memory>, record #251: a coordinate is not a finite length in metres");
    EXPECT_TRUE(top.empty());
    EXPECT_EQ(made_entities(), 0);
}

TEST_F(StepReadTest, EveryTruncationOfAFileFailsCleanly)
{
    for (const char* file : {"box.stp", "assembly.stp", "inch.stp", "mapped.stp"}) {
        std::string text = read_file(example(file));
        // The closing line is searched for from the back. Cuts stay before it, so no shortened
        // text contains the end marker, not even one that holds the whole DATA section.
        size_t end = text.rfind("END-ISO-10303-21;");
        ASSERT_NE(end, std::string::npos);
        // Starts with an empty text and moves on 37 bytes at a time, so the cuts fall inside
        // strings, numbers and keywords as well as between records, without a read for each byte.
        for (size_t cut = 0; cut < end; cut += 37) {
            std::vector<int> top;
            std::string error;
            EXPECT_FALSE(stepread::read_into_kernel_from_memory(text.substr(0, cut), true, &top, &error))
                << file << " cut at " << cut;
            EXPECT_FALSE(error.empty()) << file << " cut at " << cut;
            EXPECT_TRUE(top.empty());
        }
        // Counted once per file with no reset between the cuts, so entities left behind by any of
        // the failed reads would still be here.
        EXPECT_EQ(made_entities(), 0) << file;
    }
}

TEST_F(StepReadTest, KernelRefusalTakesAwayEverythingAlreadyBuilt)
{
    /* A name definition of the wrong field type makes the kernel refuse the first name,
     * after the body and the assemblies have been made. */
    bvk::ensure_attdef("KRD/TYSA_NAME", BM_ATTRIB_field_integer);
    std::vector<int> top;
    std::string error;
    EXPECT_FALSE(stepread::read_into_kernel(example("assembly.stp"), true, &top, &error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_NE(error.find("assembly.stp"), std::string::npos) << error;
    EXPECT_TRUE(top.empty());
    EXPECT_EQ(made_entities(), 0);
    // Tells a true clean-up from a read that failed before it built anything: both leave a count
    // of 0, but only the first has deleted entities to show.
    EXPECT_FALSE(bvk::deleted_entities().empty()) << "what was built was made and then deleted";
}

TEST_F(StepReadTest, MissingFileIsNamed)
{
    std::vector<int> top;
    std::string error;
    EXPECT_FALSE(stepread::read_into_kernel("/no/such/folder/part.stp", true, &top, &error));
    EXPECT_NE(error.find("/no/such/folder/part.stp"), std::string::npos) << error;
}

/* ---- recognising STEP by content -------------------------------------------------------------- */

TEST(StepRecognition, ByTheOpeningOfTheFileOnly)
{
    // A byte order mark, blanks and closed comments may stand before the marker, and a blank
    // before its semicolon. The semicolon itself is required, the number must be 10303-21, and a
    // comment that isn't closed hides a marker inside it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ISO-10303-21;\nHEADER;", true},
        {"\xEF\xBB\xBFISO-10303-21;", true},
        {"  \r\n\t/* exported */ ISO-10303-21 ;", true},
        {"ISO-10303-21", false},
        {"ISO-10303-28;", false},
        {"{\"format\": \"velmor-model\"}", false},
        {"/* never closed ISO-10303-21;", false},
        {"", false},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(stepread::looks_like_step(bytes), expected) << bytes;
}

/* ---- the exchange-structure parser --------------------------------------------------------------- */

std::string wrap(const std::string& data)
{
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('x'),'2;1');\nENDSEC;\nDATA;\n" + data + "\nENDSEC;\nEND-ISO-10303-21;\n";
}

// The record must exist, as the result of find is used unchecked; a wrong index or part throws
// from at() and fails the test. A part other than 0 makes sense for a complex record. The
// reference points into x, which has to outlive it.
const stepread::Value& first_arg(const stepread::Exchange& x, long long id, size_t index = 0, size_t part = 0)
{
    return x.find(id)->parts.at(part).args.at(index);
}

TEST(StepParser, ReadsEveryKindOfParameter)
{
    using stepread::Value;
    stepread::Exchange x;
    stepread::ParseProblem problem;
    std::string text = wrap("#1=A('it''s',\n 'x\\X\\E9y', 'a\\X2\\03B103B2\\X0\\b', '\\X4\\0001F600\\X0\\', 'back\\\\slash');\n"
                            "#2=B($,*,.T.,.UNSPECIFIED.,(),((1,2),(3,(4))),-2.E-2,+7,\"0FF\");\n"
                            "/* a comment */ #3 = C ( POSITIVE_LENGTH_MEASURE ( 2.E-2 ) , #4 ) ;\n"
                            "#4=(D(1)E()F('f'));\n"
                            "#5=lower_case(#3);");
    ASSERT_TRUE(stepread::parse_exchange(text.data(), text.size(), x, problem)) << problem.what;
    EXPECT_EQ(x.header.size(), 1u);
    ASSERT_EQ(x.records.size(), 5u);
    EXPECT_EQ(first_arg(x, 1, 0).text, "it's");
    EXPECT_EQ(first_arg(x, 1, 1).text, "x\xC3\xA9y");
    // The literal is split before the b because b is a hex digit: written together, \xB2b would be
    // read as one escape.
    EXPECT_EQ(first_arg(x, 1, 2).text, "a\xCE\xB1\xCE\xB2" "b");
    EXPECT_EQ(first_arg(x, 1, 3).text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(first_arg(x, 1, 4).text, "back\\slash");
    EXPECT_EQ(first_arg(x, 2, 0).kind, Value::Missing);
    EXPECT_EQ(first_arg(x, 2, 1).kind, Value::Derived);
    EXPECT_EQ(first_arg(x, 2, 2).kind, Value::Enum);
    EXPECT_EQ(first_arg(x, 2, 2).text, "T");
    EXPECT_EQ(first_arg(x, 2, 3).text, "UNSPECIFIED");
    EXPECT_EQ(first_arg(x, 2, 4).kind, Value::List);
    EXPECT_TRUE(first_arg(x, 2, 4).items.empty());
    const Value& nested = first_arg(x, 2, 5);
    ASSERT_EQ(nested.items.size(), 2u);
    // Walks ((1,2),(3,(4))) inwards: item 1 is (3,(4)), its item 1 is (4), and item 0 of that is
    // 4.
    EXPECT_EQ(nested.items[1].items[1].items[0].number, 4);
    EXPECT_EQ(nested.items[1].items[1].items[0].kind, Value::Integer);
    EXPECT_EQ(first_arg(x, 2, 6).kind, Value::Real);
    EXPECT_DOUBLE_EQ(first_arg(x, 2, 6).number, -0.02);
    EXPECT_EQ(first_arg(x, 2, 7).number, 7);
    EXPECT_EQ(first_arg(x, 2, 8).kind, Value::Binary);
    // A typed parameter keeps its keyword in text and the value it wraps as the one entry of
    // items, so callers have to look one level down for the number.
    const Value& typed = first_arg(x, 3, 0);
    EXPECT_EQ(typed.kind, Value::Typed);
    EXPECT_EQ(typed.text, "POSITIVE_LENGTH_MEASURE");
    EXPECT_DOUBLE_EQ(typed.items.at(0).number, 0.02);
    EXPECT_EQ(first_arg(x, 3, 1).kind, Value::Ref);
    // The parser stores the number of the record and doesn't look it up, which is why a record may
    // refer to one that comes after it.
    EXPECT_EQ(first_arg(x, 3, 1).ref, 4) << "a reference to a record defined later";
    const stepread::Record* complex = x.find(4);
    ASSERT_TRUE(complex->complex);
    // The parts of a complex record are kept in the order written, and E() stays as a part without
    // arguments instead of being dropped.
    ASSERT_EQ(complex->parts.size(), 3u);
    EXPECT_EQ(complex->parts[1].type, "E");
    EXPECT_TRUE(complex->parts[1].args.empty());
    // Keywords are stored in capitals, so later comparisons need to know just one spelling.
    EXPECT_EQ(x.find(5)->parts[0].type, "LOWER_CASE");
    EXPECT_EQ(x.find(1)->line, 6);
    EXPECT_EQ(x.find(3)->line, 9);
}

TEST(StepParser, RejectsMalformedTextWithLineAndRecord)
{
    struct Case {
        const char* name;
        std::string data;
        int line;
        long long record;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"string not closed", "#1=A('abc);", 9, 1, "string opened on line 6 is not closed"},
        {"comment not closed", "#1=A(1);\n/* open", 9, 0, "comment opened on line 7 is not closed"},
        {"list not closed", "#1=A((1,2);", 6, 1, "expected ',' or ')'"},
        {"bad exponent", "#1=A(1.E);", 6, 1, "exponent"},
        {"number out of range", "#1=A(1.E999);", 6, 1, "out of range"},
        {"record number zero", "#0=A();", 6, 0, "#0"},
        {"missing equals", "#1 A();", 6, 1, "'='"},
        {"enumeration not closed", "#1=A(.T);", 6, 1, "not closed"},
        {"bad hex in \\X\\", "#1=A('\\X\\G1');", 6, 1, "\\X\\"},
        {"\\X2\\ without \\X0\\", "#1=A('\\X2\\00E9');", 6, 1, "\\X2\\"},
        {"typed parameter with two values", "#1=A(B(1,2));", 6, 1, "not one"},
        {"empty complex record", "#1=();", 6, 1, "no entity"},
    };
    for (const Case& c : cases) {
        std::string text = wrap(c.data);
        stepread::Exchange x;
        stepread::ParseProblem problem;
        EXPECT_FALSE(stepread::parse_exchange(text.data(), text.size(), x, problem)) << c.name;
        EXPECT_EQ(problem.line, c.line) << c.name;
        EXPECT_EQ(problem.record, c.record) << c.name;
        EXPECT_NE(problem.what.find(c.what), std::string::npos) << c.name << ": " << problem.what;
        std::string described = stepread::describe_parse_problem("f.stp", problem);
        // The description must begin with the file name and the line, in this form, ahead of the
        // problem itself.
        EXPECT_EQ(described.rfind("f.stp, line " + std::to_string(c.line), 0), 0u) << described;
    }
}

TEST(StepParser, NestingIsBoundedInsteadOfExhaustingTheStack)
{
    // Puts the given number of lists inside the argument list of A, which doesn't count towards
    // the depth: max_parameter_depth lists must still be accepted.
    auto nested = [](int depth) { return "#1=A(" + std::string(depth, '(') + "1" + std::string(depth, ')') + ");"; };
    stepread::Exchange x;
    stepread::ParseProblem problem;
    std::string ok = wrap(nested(stepread::max_parameter_depth));
    EXPECT_TRUE(stepread::parse_exchange(ok.data(), ok.size(), x, problem)) << problem.what;
    // One level more than allowed shows that the limit is exact. The depth of 100000 shows that
    // the parser gives up at the limit instead of first going down to the innermost value.
    for (int depth : {stepread::max_parameter_depth + 1, 100000}) {
        std::string deep = wrap(nested(depth));
        EXPECT_FALSE(stepread::parse_exchange(deep.data(), deep.size(), x, problem));
        EXPECT_NE(problem.what.find("nested deeper"), std::string::npos) << problem.what;
    }
}

} // namespace
