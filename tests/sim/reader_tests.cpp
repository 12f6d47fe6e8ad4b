/* The stand-in reader on its own: model files read into kernel entities (attributes,
 * shared parts and sub-assemblies, units, options), malformed and missing files, the
 * log callback and log file, progress reports, result codes, the session calls, the
 * model interface's partition queries, and the model parser's own JSON reader against
 * the JSON library's. */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>
#include "bvkernel/bvkernel.h"
#include "bvproe/bvproe.h"
#include "bvproe/bvxlatorbase.h"
#include "bvproe/bvxmil.h"
#include "../../platform/sim/bvproe/reader/model_file.h"
#include "platform_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/bvproe_sim.h"
#include "sim/sim.h"
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace {

// The log callback is a plain function with no user data, so what it receives has to land in a
// variable at this level. SetUp empties it, and a test that makes several reads empties it between
// them before it counts lines.
std::vector<std::string> logged;

// Copies the text at once, so the test does not depend on how long the reader keeps its buffer.
// The two integers that come with each line are ignored.
void capture_log(int, int, const char* text) { logged.emplace_back(text); }

/* A model of one part "p" holding the given body (JSON text). */
std::string part_model(const std::string& body, const std::string& extra = "")
{
    // The extra text is put in front of "parts" and must bring its own trailing comma, as in
    // "units": "mm", followed by a space; an empty extra adds nothing. The body text may hold
    // several bodies joined by commas, since it goes between the brackets as it is.
    return R"({"format": "velmor-model", "version": 1, )" + extra + R"("parts": {"p": {"bodies": [)" + body +
           R"(]}}, "top": ["p"]})";
}

// What one ReadPROE call gave back. The result and count start at -1 so that an output the reader
// did not write shows up in the checks, and array_null tells a null array from an empty one, which
// the copied vector alone cannot.
struct Outcome {
    int result = -1;
    int count = -1;
    bool array_null = false;
    std::vector<BM_ENTITY_t> entities;
};

// Base of most tests here: a scratch folder, a captured log and attribute transfer switched on. A
// test writes a model with model_file, passes the returned host path to read, and then questions
// the simulated kernel about the tags it got back.
class ReaderTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        logged.clear();
        // The progress hook is a global. It is cleared both here and in TearDown, so one left
        // behind by a test that ended early at a failed assertion is not called during the next
        // test.
        SPAXProgressReport_fct = nullptr;
        BVPROE_API::SetLogCallBack(capture_log);
        // The option is off after a reset of the reader, as OptionSettersReturnThePreviousValue
        // checks, and with it off the names, colours and layers expected by many tests would not
        // be attached.
        BVPROE_OPTION::BVPROE_SetTransferAttributes(true);
        dir = make_scratch_dir("reader");
    }
    void TearDown() override
    {
        SPAXProgressReport_fct = nullptr;
        PlatformTest::TearDown();
    }

    /* Writes a model file into the scratch folder and gives its host path. */
    std::string model_file(const std::string& name, const std::string& text)
    {
        // Writing takes the native path and the reader the host path, so both are derived from the
        // same name. Loops that reuse one name, such as progress.prt, rely on the new text
        // replacing the old.
        write_file(dir + "/" + name, text);
        return to_host(dir + "/" + name);
    }

    // Reads with an empty directory argument and collects all outputs. An empty log_file means
    // that no log file is named. An exception thrown by the log callback passes straight through
    // to the test.
    Outcome read(const std::string& host_file, const std::string& log_file = "")
    {
        Outcome outcome;
        int* entities = nullptr;
        outcome.result = BVPROE_API::ReadPROE(host_file.c_str(), "", &outcome.count, &entities, log_file.c_str());
        // Noted before the array is freed, because the refusal tests need to know that the reader
        // handed out no array at all.
        outcome.array_null = entities == nullptr;
        if (entities != nullptr) {
            // The tags are copied out before the block goes back to the kernel's allocator; the
            // entities themselves stay alive and can be queried afterwards. A non-null array must
            // hold count elements, since that many are read from it.
            outcome.entities.assign(entities, entities + outcome.count);
            BM_MEMORY_free(entities);
        }
        return outcome;
    }

    // Native path of the scratch folder. Anything handed to the reader from it has to go through
    // to_host first.
    std::string dir;
};

// Gives the instances in the order the kernel lists them, which the tests match against the order
// in the model. It returns a value, so it can only use EXPECT: the ASSERT macros need a function
// returning void.
std::vector<BM_ENTITY_t> instances_of(BM_ENTITY_t assembly)
{
    // With these starting values an assembly without instances gives an empty vector, as adding 0
    // to a null pointer is allowed.
    int n = 0;
    BM_ENTITY_t* tags = nullptr;
    EXPECT_EQ(BM_ASSEMBLY_ask_instances(assembly, &n, &tags), 0);
    std::vector<BM_ENTITY_t> out(tags, tags + n);
    if (tags != nullptr)
        BM_MEMORY_free(tags);
    return out;
}

// The structure starts zeroed, so the caller reads defined values even when the query fails and
// the failure is only recorded.
BM_INSTANCE_sf_t describe(BM_ENTITY_t instance)
{
    BM_INSTANCE_sf_t sf{};
    EXPECT_EQ(BM_INSTANCE_ask(instance, &sf), 0);
    return sf;
}

/* The attributes of one definition on an entity, as text for easy comparison. */
std::vector<std::string> values_of(BM_ENTITY_t entity, const std::string& definition)
{
    // Keeps the order in which the kernel lists the attributes and gives one string for each. Text
    // comes first, then integers, then doubles, parted by spaces. std::to_string writes doubles
    // with six decimals, so a colour of 0.5, 0.25, 1 becomes "0.500000 0.250000 1.000000", while a
    // layer of 7 stays "7".
    std::vector<std::string> out;
    for (const bvk::AttribInfo& attrib : bvk::attribs_of(entity)) {
        if (attrib.definition != definition)
            continue;
        std::string text = attrib.text;
        for (int value : attrib.ints)
            text += (text.empty() ? "" : " ") + std::to_string(value);
        for (double value : attrib.doubles)
            text += (text.empty() ? "" : " ") + std::to_string(value);
        out.push_back(text);
    }
    return out;
}

// Takes the first name if there are several. A missing name and an empty one both give the empty
// string, so this cannot tell them apart.
std::string instance_name(BM_ENTITY_t instance)
{
    std::vector<std::string> names = values_of(instance, "KRD/TYSA_NAME");
    return names.empty() ? "" : names.front();
}

// Layer 7 and the explicit attribute with 9 share one definition on purpose: both must survive as
// separate attributes. The colours cover the forms with three and with four numbers, and the face
// and edge entries show that attributes reach single faces and edges.
const char* const bracket_body = R"({
    "box": {"min": [0, 0, 0], "max": [100, 50, 10]},
    "name": "bracket", "colour": [0.5, 0.25, 1], "layer": 7,
    "attributes": [{"definition": "ATTRIB_XBEVLAR_LAYER", "ints": [9]}],
    "face_attributes": [{"face": 1, "name": "top face", "colour": [1, 0, 0, 0.5]}],
    "edge_attributes": [{"edge": 11, "name": "seam"}]})";

// The parameter is the state of the transfer option, so the same body is checked once without and
// once with its attributes.
class ReaderAttributesTest : public ReaderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReaderAttributesTest, BoxPartCarriesItsAttributesOnlyWhenTransferIsOn)
{
    bool transfer = GetParam();
    // Overrides what SetUp chose. It has to happen before the read, because the option is taken as
    // it stands when ReadPROE is called.
    BVPROE_OPTION::BVPROE_SetTransferAttributes(transfer);
    Outcome outcome = read(model_file("bracket.prt", part_model(bracket_body, R"("units": "mm", )")));

    // The two assertions stop the test before entities[0] is touched when nothing was read.
    ASSERT_EQ(outcome.result, 0);
    ASSERT_EQ(outcome.count, 1);
    BM_ENTITY_t body = outcome.entities[0];
    EXPECT_EQ(bvk::class_of(body), BM_CLASS_body);
    // The shape is checked whichever way the option stands: it governs attributes only, so a body
    // read without them must have the same vertices, edges and faces.
    bvk::BodyGeometry geometry = bvk::body_geometry(body);
    EXPECT_EQ(geometry.body_type, BM_BODY_type_solid);
    ASSERT_EQ(geometry.vertices.size(), 8u);
    EXPECT_EQ(geometry.edges.size(), 12u);
    ASSERT_EQ(geometry.faces.size(), 6u);
    /* Millimetres become metres; vertex 6 is the corner at max. */
    EXPECT_DOUBLE_EQ(geometry.vertices[6].x, 0.1);
    // The model says 50 and 10 in millimetres, so the corner must come out at 0.05 and 0.01.
    EXPECT_DOUBLE_EQ(geometry.vertices[6].y, 0.05);
    EXPECT_DOUBLE_EQ(geometry.vertices[6].z, 0.01);
    /* Face 1 is the top (z = max). */
    for (int corner : geometry.faces[1])
        EXPECT_DOUBLE_EQ(geometry.vertices[static_cast<size_t>(corner)].z, 0.01);

    using Values = std::vector<std::string>;
    // face_tags and edge_tags run parallel to the faces and edges lists, so index 1 here is the
    // same face whose corners were checked above, and the same index that the model's "face"
    // member uses.
    BM_ENTITY_t top_face = geometry.face_tags[1];
    BM_ENTITY_t seam = geometry.edge_tags[11];
    if (transfer) {
        EXPECT_EQ(values_of(body, "KRD/TYSA_NAME"), Values{"bracket"});
        EXPECT_EQ(values_of(body, "KRD/TYSA_COLOUR"), Values{"0.500000 0.250000 1.000000"});
        // The "layer" member comes first and the entry from "attributes" second; the second must
        // not replace the first although the definition is the same.
        EXPECT_EQ(values_of(body, "ATTRIB_XBEVLAR_LAYER"), (Values{"7", "9"}));
        EXPECT_EQ(values_of(top_face, "KRD/TYSA_NAME"), Values{"top face"});
        EXPECT_EQ(values_of(top_face, "KRD/TYSA_COLOUR"), Values{"1.000000 0.000000 0.000000 0.500000"});
        EXPECT_EQ(values_of(seam, "KRD/TYSA_NAME"), Values{"seam"});
        // Only face 1 is named in the model, so its neighbour must stay bare: an attribute for one
        // face may not spread to the rest.
        EXPECT_TRUE(bvk::attribs_of(geometry.face_tags[0]).empty());
    } else {
        // All three levels are looked at, since the option has to hold back the attributes of
        // faces and edges as well as those of the body.
        for (BM_ENTITY_t entity : {body, top_face, seam})
            EXPECT_TRUE(bvk::attribs_of(entity).empty()) << entity;
    }
}

// Bool() yields false and true, so each parameterised test of the class runs twice.
INSTANTIATE_TEST_SUITE_P(TransferOnAndOff, ReaderAttributesTest, ::testing::Bool());

// Three parts and two assemblies, with sharing at both levels: bolt is placed twice in gearbox and
// once in gear, and gear is placed twice in gearbox. The instances also cover a repeated instance
// name, a missing name, a missing transform, and transforms written both as an object and as 16
// numbers. Later tests reuse it as a model that builds several entities, so changing its counts
// affects them too.
const char* const gearbox_model = R"({
  "format": "velmor-model", "version": 1, "units": "mm",
  "parts": {
    "bolt": {"bodies": [{"box": {"min": [0, 0, 0], "max": [5, 5, 20]}}]},
    "pin": {"bodies": [{"type": "sheet", "box": {"min": [0, 0, 0], "max": [2, 2, 0]}}]},
    "housing": {"bodies": [{"box": {"min": [0, 0, 0], "max": [200, 100, 80]}}]}
  },
  "assemblies": {
    "gearbox": {"instances": [
      {"name": "housing.prt.1", "ref": "housing"},
      {"name": "bolt.prt.2", "ref": "bolt", "transform": {"rotate_z_deg": 90, "translate": [10, 0, 0]}},
      {"name": "bolt.prt.2", "ref": "bolt", "transform": [1,0,0,0, 0,1,0,20, 0,0,1,0, 0,0,0,1]},
      {"name": "gear.asm.4", "ref": "gear"},
      {"ref": "gear", "transform": {"translate": [0, 0, 50]}}
    ]},
    "gear": {"instances": [
      {"name": "pin.prt", "ref": "pin"},
      {"name": "bolt.prt.2", "ref": "bolt"}
    ]}
  },
  "top": ["gearbox"]
})";

// The sharing is proved by comparing tags: instances of one part or assembly must refer to the
// very same entity, and the number of living entities must match the number of definitions in the
// model.
TEST_F(ReaderTest, SharedPartsAndSubAssembliesAreBuiltOnceAndReferencedByEveryInstance)
{
    Outcome outcome = read(model_file("gearbox.asm", gearbox_model));

    ASSERT_EQ(outcome.result, 0);
    ASSERT_EQ(outcome.count, 1);
    BM_ENTITY_t gearbox = outcome.entities[0];
    ASSERT_EQ(bvk::class_of(gearbox), BM_CLASS_assembly);
    // Three bodies stand for housing, bolt and pin, although the bolt alone is placed three times.
    // Two assemblies are gearbox and gear, although gear is placed twice. A reader that built a
    // copy for each placement would exceed both numbers.
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_body), 3);
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_assembly), 2);

    // The indexes used below follow the order in the model: 0 is the housing, 1 and 2 the bolts, 3
    // and 4 the gears. The size is asserted first because those indexes are not checked again.
    std::vector<BM_ENTITY_t> top = instances_of(gearbox);
    ASSERT_EQ(top.size(), 5u);
    std::vector<BM_INSTANCE_sf_t> sf;
    for (BM_ENTITY_t instance : top)
        sf.push_back(describe(instance));
    // The tag behind instance 1 serves as the reference; instance 2 here and the second instance
    // inside gear must both lead back to it.
    BM_ENTITY_t bolt = sf[1].part;
    BM_ENTITY_t gear = sf[3].part;
    EXPECT_EQ(bvk::class_of(bolt), BM_CLASS_body);
    EXPECT_EQ(sf[2].part, bolt);
    EXPECT_EQ(bvk::class_of(gear), BM_CLASS_assembly);
    EXPECT_EQ(sf[4].part, gear);

    std::vector<BM_ENTITY_t> inner = instances_of(gear);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(describe(inner[1]).part, bolt);
    // The pin is declared a sheet whose box has no height, so the body type must follow the "type"
    // member.
    EXPECT_EQ(bvk::body_geometry(describe(inner[0]).part).body_type, BM_BODY_type_sheet);

    // Instances 1 and 2 carry the same name in the model, so the name is read as plain text and
    // need not be unique.
    EXPECT_EQ(instance_name(top[1]), "bolt.prt.2");
    EXPECT_EQ(instance_name(top[3]), "gear.asm.4");
    // This instance has no "name" in the model and still has to be read, just without a name.
    EXPECT_EQ(instance_name(top[4]), "");
    EXPECT_EQ(instance_name(inner[0]), "pin.prt");

    /* A quarter turn is exact and the translation is in metres. */
    double m[4][4];
    ASSERT_TRUE(bvk::transf_matrix(sf[1].transf, m));
    // A turn of 90 degrees about z has cosine 0 and sine 1, and 10 mm becomes 0.01 in the last
    // column of the first row. The elements are compared exactly, so the reader may not use a
    // computed cosine of about 6e-17 in place of 0.
    const double turned[4][4] = {{0, -1, 0, 0.01}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(m[row][column], turned[row][column]) << row << "," << column;
    // Sixteen numbers are taken row by row: the 20 is the eighth, so it belongs to row 1, column
    // 3, and becomes 0.02 after the change to metres.
    ASSERT_TRUE(bvk::transf_matrix(sf[2].transf, m));
    EXPECT_DOUBLE_EQ(m[1][3], 0.02);
    // The object form with a translation alone: 50 mm along z gives 0.05 in row 2, column 3.
    ASSERT_TRUE(bvk::transf_matrix(sf[4].transf, m));
    EXPECT_DOUBLE_EQ(m[2][3], 0.05);
}

// A part named in "top" adds one entity for each of its bodies, where an assembly adds just
// itself. Here frame gives one and plate two, hence a count of 3 in the order of "top" and then of
// the bodies. The second body states its type as a number instead of a word.
TEST_F(ReaderTest, PartAtTheTopGivesItsBodiesInOrderBesideAnAssembly)
{
    Outcome outcome = read(model_file("mixed.asm", R"({"format": "velmor-model", "version": 1,
      "parts": {"plate": {"bodies": [{"box": {"min": [0,0,0], "max": [1,1,1]}, "name": "first"},
                                      {"type": 5603, "vertices": [[0,0,0], [1,0,0]], "edges": [[0,1]], "name": "second"}]}},
      "assemblies": {"frame": {"instances": []}},
      "top": ["frame", "plate"]})"));

    ASSERT_EQ(outcome.result, 0);
    ASSERT_EQ(outcome.count, 3);
    EXPECT_EQ(bvk::class_of(outcome.entities[0]), BM_CLASS_assembly);
    EXPECT_EQ(values_of(outcome.entities[1], "KRD/TYSA_NAME"), std::vector<std::string>{"first"});
    EXPECT_EQ(values_of(outcome.entities[2], "KRD/TYSA_NAME"), std::vector<std::string>{"second"});
    EXPECT_EQ(bvk::body_geometry(outcome.entities[2]).body_type, BM_BODY_type_wire);
}

// A body that lists faces but no edges still needs edges in the kernel, so they are derived by
// walking each loop, the closing step from the last corner to the first included.
TEST_F(ReaderTest, FacesWithoutEdgesGetTheEdgesOfTheirLoops)
{
    Outcome outcome = read(model_file("wedge.prt", part_model(R"({"vertices": [[0,0,0], [1,0,0], [0,1,0], [0,0,1]],
                                                                   "faces": [[0,2,1], [0,1,3], [1,2,3], [2,0,3]]})")));
    ASSERT_EQ(outcome.result, 0);
    bvk::BodyGeometry geometry = bvk::body_geometry(outcome.entities.at(0));
    using Edges = std::vector<std::pair<int, int>>;
    // An edge is listed once, in the direction in which it is first met. Face 0 gives 0-2, 2-1 and
    // 1-0. Face 1 starts with 0-1, which is already there reversed, and adds 1-3 and 3-0. Face 2
    // adds only 2-3, and face 3 nothing, so the tetrahedron ends with six edges.
    EXPECT_EQ(geometry.edges, (Edges{{0, 2}, {2, 1}, {1, 0}, {1, 3}, {3, 0}, {2, 3}}));
}

// With the option off, a nonmanifold body is passed over without an error, and so are the instance
// and the top entry that refer to it.
TEST_F(ReaderTest, NonmanifoldBodiesAreReadOnlyWhenTheOptionIsOn)
{
    // The web part is both placed in the frame and listed at the top, so leaving it out has to
    // work in two places. Off, only the rib is left: one top entity, one instance, one body. On,
    // each of these numbers is 2.
    std::string file = model_file("sheets.asm", R"({"format": "velmor-model", "version": 1,
      "parts": {"web": {"bodies": [{"type": "general", "box": {"min": [0,0,0], "max": [1,1,1]}, "nonmanifold": true}]},
                "rib": {"bodies": [{"box": {"min": [0,0,0], "max": [1,1,1]}}]}},
      "assemblies": {"frame": {"instances": [{"ref": "web"}, {"ref": "rib"}]}},
      "top": ["frame", "web"]})");

    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "option on" : "option off");
        // Each round starts from an empty platform, as the count of living bodies would otherwise
        // include those of the round before. The option is set after the reset.
        reset_platform();
        BVPROE_OPTION::BVPROE_SetExportNonmanifoldFaces(on);
        Outcome outcome = read(file);
        ASSERT_EQ(outcome.result, 0);
        ASSERT_EQ(outcome.count, on ? 2 : 1);
        std::vector<BM_ENTITY_t> placed = instances_of(outcome.entities[0]);
        ASSERT_EQ(placed.size(), on ? 2u : 1u);
        EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_body), on ? 2 : 1);
        if (on) {
            // Placed or at the top, the web must be one and the same body, not two copies.
            EXPECT_EQ(describe(placed[0]).part, outcome.entities[1]);
        }
    }
}

/* ---- results, log lines, log file, progress ------------------------------------- */

TEST_F(ReaderTest, ReturnsTheModelsResultWithItsEntitiesUnlessTheNextResultIsSet)
{
    // A non-zero result here does not mean that nothing was read: the entities must be delivered
    // with every code in the table. A code may be written as a number or as a hexadecimal string.
    // In the last row the model asks for 1 and the test for 0x2000003, and the test wins.
    struct Case {
        const char* reader;
        bool override_result;
        int expected;
    } cases[] = {
        {R"("reader": {"result": 1}, )", false, 1},
        {R"("reader": {"result": 875}, )", false, 875},
        {R"("reader": {"result": "0x1000011"}, )", false, 0x1000011},
        {"", false, 0},
        {R"("reader": {"result": 1}, )", true, 0x2000003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        // Set within the round that uses it, because it holds for the next read only.
        if (c.override_result)
            rsim::set_next_result(0x2000003);
        Outcome outcome = read(model_file("result.prt", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}})", c.reader)));
        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_EQ(outcome.count, 1);
        // The record must hold the code that was really returned, so in the last round it shows
        // the override and not the model's own value.
        EXPECT_EQ(rsim::reads().back().result, c.expected);
    }
    /* The override is used once. */
    EXPECT_EQ(read(model_file("plain.prt", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}})"))).result, 0);
}

// The model's own lines come first and the summary last. Callback, log file and the reader's
// record must all show the same lines in the same order.
TEST_F(ReaderTest, LogLinesAndSummaryGoToTheCallbackAndTheLogFileWhenOneIsNamed)
{
    std::string file = model_file("logged.prt", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}})",
                                                           R"("reader": {"log": ["reading feature 1", "feature 2 skipped"]}, )"));
    std::string log_native = dir + "/logged.log";

    read(file, to_host(log_native));
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "reading feature 1");
    EXPECT_EQ(logged[1], "feature 2 skipped");
    // The summary names the file by the host path that was passed in, not by the native one.
    EXPECT_NE(logged[2].find(file), std::string::npos) << logged[2];
    // The wording follows the numbers: "1 body" in the singular beside "0 assemblies" in the
    // plural. A change to the text in the reader has to be made here too.
    EXPECT_NE(logged[2].find("read 1 top-level entity (1 body, 0 assemblies), result 0"), std::string::npos) << logged[2];
    // In the file each line ends with a newline, the last one included.
    EXPECT_EQ(read_file(log_native), logged[0] + "\n" + logged[1] + "\n" + logged[2] + "\n");
    EXPECT_EQ(rsim::reads().back().log, logged);

    std::string other_native = dir + "/unnamed.log";
    read(file, "");
    EXPECT_FALSE(file_exists(other_native));
    EXPECT_EQ(rsim::reads().back().log_filename, "");
}

/* A log path that holds a directory or a FIFO is left as it is (a FIFO is never opened,
 * so never waited on); the read still succeeds and a warning says why. */
TEST_F(ReaderTest, LogFileThatIsNoWritableFileIsLeftAloneWithAWarning)
{
    // One good model serves all cases, so the only thing that differs between the reads is what
    // stands at the log path.
    std::string file = model_file("plain.prt", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}})"));
    struct Case {
        const char* label;
        std::string path;
        const char* kind;
    };
    std::vector<Case> cases = {{"directory", dir + "/folder.log", "a directory"}};
    std::filesystem::create_directories(cases[0].path);
#if !defined(_WIN32)
    // The FIFO has no reader at its other end, so opening it for writing in the usual way would
    // block and the test would hang.
    cases.push_back({"FIFO", dir + "/fifo.log", "a FIFO"});
    ASSERT_EQ(mkfifo(cases.back().path.c_str(), 0600), 0);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logged.clear();
        Outcome outcome = read(file, to_host(c.path));
        EXPECT_EQ(outcome.result, 0);
        ASSERT_FALSE(logged.empty());
        // The warning is the last line, after the usual ones, and names both the model file and
        // the log path.
        EXPECT_EQ(logged.back(), file + ": the log file " + to_host(c.path) + " is " + c.kind + "; it is left as it is");
        // Asked after the read, so it also shows that the directory or FIFO is still there and was
        // not replaced by a file.
        EXPECT_EQ(sim::path_kind_text(sim::path_kind(c.path)), c.kind);
    }
}

// Fractions in the order reported. It stands at this level for the same reason as the captured
// log: the hook has no user data.
std::vector<double> progress_seen;

// Writes 42 through the reference so that the test can check that the reader takes back the value
// the hook leaves.
void capture_progress(double fraction, int& value)
{
    progress_seen.push_back(fraction);
    value = 42;
}

// A model without a "progress" member gets the three default reports 0, 0.5 and 1; an empty list
// means no report at all, which is not the same as leaving the member out. The fractions can be
// compared exactly because each of them has an exact binary form.
TEST_F(ReaderTest, ReportsEachProgressFractionWithItsOwnInt)
{
    SPAXProgressReport_fct = capture_progress;
    const std::string box = R"({"box": {"min": [0,0,0], "max": [1,1,1]}})";
    struct Case {
        const char* reader;
        std::vector<double> fractions;
    } cases[] = {
        {"", {0.0, 0.5, 1.0}},
        {R"("reader": {"progress": [0.25, 1]}, )", {0.25, 1.0}},
        {R"("reader": {"progress": []}, )", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        progress_seen.clear();
        read(model_file("progress.prt", part_model(box, c.reader)));
        EXPECT_EQ(progress_seen, c.fractions);
        EXPECT_EQ(rsim::reads().back().progress, c.fractions);
        /* The record shows what the hook left in the reader's int. */
        EXPECT_EQ(rsim::reads().back().progress_values, std::vector<int>(c.fractions.size(), 42));
    }
    // Without a hook nothing is reported, so the record stays empty too, even though this model
    // would have the three default fractions.
    SPAXProgressReport_fct = nullptr;
    read(model_file("progress.prt", part_model(box)));
    EXPECT_TRUE(rsim::reads().back().progress.empty());
}

/* ---- files that cannot be read ------------------------------------------------- */

/* What is not a regular model file of at most the size limit is refused before it is
 * opened: a FIFO is never waited on, a device never read (a hang here is the fault). */
TEST_F(ReaderTest, MissingOrUnopenableFileGetsItsCodeAndALogLine)
{
    make_scratch_dir("unused");
    std::string folder = dir + "/folder.prt";
    std::filesystem::create_directories(folder);
    // A small limit lets tiny files stand on either side of it: 65 bytes is refused by size, while
    // exactly 64 is still opened.
    const unsigned long long limit = 64;
    rsim::set_model_size_limit(limit);
    write_file(dir + "/large.prt", std::string(limit + 1, ' '));
    // Nothing but spaces, so it passes the size check and then fails as JSON. The error stands at
    // column 65, one past the 64 spaces, which proves that the whole file was read.
    write_file(dir + "/at_limit.prt", std::string(limit, ' '));
    struct Case {
        std::string file;
        int code;
        std::string problem;
    };
    // Each case gives the result code and the whole text that must follow the file name, so codes
    // and wording are fixed together. Not finding a file, not opening it and not understanding it
    // are three different codes.
    std::vector<Case> cases = {
        {to_host(dir + "/absent.prt"), BVPROE_FILE_NOT_FOUND, "file not found"},
        {to_host(folder), BVPROE_FILE_NOT_OPENED, "cannot be opened: it is a directory"},
        {to_host(dir + "/large.prt"), BVPROE_FILE_NOT_OPENED,
         "cannot be opened: 65 bytes, more than the 64 bytes a model file may have"},
        /* at the limit it is read (and found wanting) */
        {to_host(dir + "/at_limit.prt"), BVPROE_ERROR,
         "line 1, column 65: not JSON: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', or a literal"},
    };
#if !defined(_WIN32)
    // Named pipes and device nodes need POSIX calls, so these cases are left out on Windows.
    std::string fifo = dir + "/fifo.prt", zero = dir + "/zero.prt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({to_host(fifo), BVPROE_FILE_NOT_OPENED, "cannot be opened: it is a FIFO"});
    /* The device /dev/zero is, made in the scratch folder (root may make device nodes). */
    if (mknod(zero.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0)
        cases.push_back({to_host(zero), BVPROE_FILE_NOT_OPENED, "cannot be opened: it is a device"});
    else
        std::printf("no device node can be made here; the device case is skipped\n");
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        logged.clear();
        // All rounds share this log file, yet it must hold a single line after each of them, so a
        // read has to start its log anew and not append to an old one.
        std::string log_native = dir + "/failed.log";
        Outcome outcome = read(c.file, to_host(log_native));
        EXPECT_EQ(outcome.result, c.code);
        EXPECT_EQ(outcome.count, 0);
        // On failure the count is 0 and the array pointer null, so a caller has nothing to free.
        EXPECT_TRUE(outcome.array_null);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], c.file + ": " + c.problem);
        EXPECT_EQ(read_file(log_native), logged[0] + "\n");
    }
    // The result set by a test also replaces the code of a failed read, not only that of a
    // successful one.
    rsim::set_next_result(7);
    EXPECT_EQ(read(to_host(dir + "/absent.prt")).result, 7);
}

// One faulty model. The label becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores. The place must match exactly, as a line and column or as a path
// of members; of the problem only a telling part is given.
struct MalformedCase {
    const char* label;
    std::string text;
    const char* place;
    const char* problem;
};

// Without this googletest would print the structure as raw bytes when it shows the parameter. It
// is found by its name and by the namespace of MalformedCase, so it must stay beside that type.
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.label; }

// Runs the single test below once for each model in the table.
class ReaderMalformedTest : public ReaderTest, public ::testing::WithParamInterface<MalformedCase> {};

// A refusal must be complete: no entities, no array, the same number of living entities and the
// same current partition as before, and exactly one log line that leads the user to the fault.
TEST_P(ReaderMalformedTest, IsRefusedWithALogLineNamingFilePlaceAndProblemAndLeavesTheKernelAsItWas)
{
    const MalformedCase& c = GetParam();
    BVPROE_OPTION::BVPROE_SetExportNonmanifoldFaces(true);
    /* An entity from an earlier read stays untouched. */
    read(model_file("earlier.prt", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}})")));
    // Both values are taken after a good read, so the kernel is not empty: a refusal that deleted
    // too much would be noticed as well as one that deleted too little. The current partition is
    // then the one of that earlier read, and it must be current again afterwards.
    long alive_before = bvk::alive_count();
    int partition_before = bvk::partition_current();
    // Drops the summary of the earlier read, so that the count of one line concerns the bad file
    // alone.
    logged.clear();

    std::string file = model_file("bad.prt", c.text);
    std::string log_native = dir + "/bad.log";
    Outcome outcome = read(file, to_host(log_native));

    EXPECT_EQ(outcome.result, BVPROE_ERROR);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_TRUE(outcome.array_null);
    EXPECT_EQ(bvk::alive_count(), alive_before);
    EXPECT_EQ(bvk::partition_current(), partition_before);
    ASSERT_EQ(logged.size(), 1u);
    const std::string& line = logged[0];
    // Searching backwards from position 0 can only match at the start, so this demands that the
    // line begins with the file, then the place.
    EXPECT_EQ(line.rfind(file + ": " + c.place + ": ", 0), 0u) << line;
    // The rest of the message is free, so wording around the quoted part may change without
    // breaking the case.
    EXPECT_NE(line.find(c.problem), std::string::npos) << line;
    EXPECT_EQ(read_file(log_native), line + "\n");
}

// The smallest solid the tests need, for cases where the fault or the interest lies outside the
// body.
const std::string box_body = R"({"box": {"min": [0,0,0], "max": [1,1,1]}})";
// Leaves the object open and ends in a comma, so whoever uses it has to add at least one member
// and the closing brace.
const std::string header = R"({"format": "velmor-model", "version": 1, )";

// A model with the one part p. The assemblies are given as a JSON object and the top as a JSON
// array; by default the top names an assembly a, which the first argument then has to define.
std::string assembly_model(const std::string& assemblies, const std::string& top = R"(["a"])")
{
    return header + R"("parts": {"p": {"bodies": [)" + box_body + R"(]}}, "assemblies": )" + assemblies +
           R"(, "top": )" + top + "}";
}

// Faults in the text have a line and column: in not_json the second comma of the second line is
// its 16th character. Faults in the model have a path with indexes from 0, so edges[3] is the
// fourth edge, and face 6 is one past the last of a box's six. A cycle is reported at the instance
// that closes it, with the whole chain. The function at the end turns each label into the test's
// name.
INSTANTIATE_TEST_SUITE_P(
    Models, ReaderMalformedTest,
    ::testing::Values(
        MalformedCase{"not_json", "{\"format\": \"velmor-model\",\n  \"version\": 1,,}", "line 2, column 16", "not JSON"},
        MalformedCase{"empty_file", "", "line 1, column 1", "not JSON"},
        MalformedCase{"array_at_root", "[1, 2]", "the document", "not a model"},
        MalformedCase{"other_format", R"({"format": "step", "version": 1, "top": []})", "format", "not \"velmor-model\""},
        MalformedCase{"later_version", R"({"format": "velmor-model", "version": 2, "top": []})", "version",
                      "this reader reads version 1"},
        MalformedCase{"no_top", R"({"format": "velmor-model", "version": 1})", "top", "is missing"},
        MalformedCase{"edge_without_vertex",
                      part_model(R"({"vertices": [[0,0,0], [1,0,0]], "edges": [[0,1], [1,0], [0,1], [1,9]]})"),
                      "parts.p.bodies[0].edges[3]", "vertex 9 does not exist (the body has 2 vertices)"},
        MalformedCase{"face_without_vertex", part_model(R"({"vertices": [[0,0,0]], "faces": [[0, 0, -1]]})"),
                      "parts.p.bodies[0].faces[0][2]", "vertex -1 does not exist"},
        MalformedCase{"unknown_body_type", part_model(R"({"type": "lamina", "box": {"min": [0,0,0], "max": [1,1,1]}})"),
                      "parts.p.bodies[0].type", "unknown body type \"lamina\""},
        MalformedCase{"box_and_vertices", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "vertices": []})"),
                      "parts.p.bodies[0]", "both box and vertices"},
        MalformedCase{"inverted_box", part_model(R"({"box": {"min": [0,2,0], "max": [1,1,1]}})"),
                      "parts.p.bodies[0].box", "min is above max on the y axis"},
        MalformedCase{"misspelt_member", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "color": [1,0,0]})"),
                      "parts.p.bodies[0].color", "is not a member here"},
        MalformedCase{"colour_not_numbers", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "colour": [1,"red"]})"),
                      "parts.p.bodies[0].colour[1]", "must be a number"},
        MalformedCase{"layer_not_integer", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "layer": 2.5})"),
                      "parts.p.bodies[0].layer", "must be an integer"},
        MalformedCase{"face_attribute_out_of_range",
                      part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "face_attributes": [{"face": 6, "name": "x"}]})"),
                      "parts.p.bodies[0].face_attributes[0].face", "face 6 does not exist (the body has 6 faces)"},
        MalformedCase{"definition_with_two_field_kinds",
                      part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "name": "a",
                                     "attributes": [{"definition": "KRD/TYSA_NAME", "ints": [1]}]})"),
                      "parts.p.bodies[0].attributes[0]", "holds text at parts.p.bodies[0].name, not ints"},
        MalformedCase{"attribute_with_two_fields",
                      part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]},
                                     "attributes": [{"definition": "X", "ints": [1], "text": "a"}]})"),
                      "parts.p.bodies[0].attributes[0]", "exactly one of ints, doubles or text"},
        MalformedCase{"instance_of_missing_part", assembly_model(R"({"a": {"instances": [{"ref": "p"}, {"ref": "q"}]}})"),
                      "assemblies.a.instances[1].ref", "names \"q\", which is neither a part nor an assembly"},
        MalformedCase{"instance_of_part_with_two_bodies",
                      header + R"("parts": {"p": {"bodies": [)" + box_body + "," + box_body +
                          R"(]}}, "assemblies": {"a": {"instances": [{"ref": "p"}]}}, "top": ["a"]})",
                      "assemblies.a.instances[0].ref", "has 2 bodies"},
        MalformedCase{"assembly_cycle",
                      assembly_model(R"({"a": {"instances": [{"ref": "b"}]}, "b": {"instances": [{"ref": "p"}, {"ref": "c"}]},
                                         "c": {"instances": [{"ref": "a"}]}})"),
                      "assemblies.c.instances[0].ref", "assembly \"a\" contains itself (a -> b -> c -> a)"},
        MalformedCase{"assembly_containing_itself", assembly_model(R"({"a": {"instances": [{"ref": "a"}]}})"),
                      "assemblies.a.instances[0].ref", "contains itself (a -> a)"},
        MalformedCase{"assembly_with_the_id_of_a_part", assembly_model(R"({"p": {"instances": []}})", R"(["p"])"),
                      "assemblies.p", "uses the id of a part"},
        MalformedCase{"transform_of_fifteen", assembly_model(R"({"a": {"instances": [{"ref": "p",
                                                                 "transform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0]}]}})"),
                      "assemblies.a.instances[0].transform", "must hold 16 numbers"},
        MalformedCase{"transform_with_zero_scale", assembly_model(R"({"a": {"instances": [{"ref": "p",
                                                                 "transform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,0]}]}})"),
                      "assemblies.a.instances[0].transform", "0 in its bottom-right element"},
        MalformedCase{"unknown_top_id", assembly_model(R"({"a": {"instances": []}})", R"(["p", "gearbox"])"), "top[1]",
                      "names \"gearbox\", which is neither a part nor an assembly"},
        MalformedCase{"top_id_twice", assembly_model(R"({"a": {"instances": []}})", R"(["a", "p", "a"])"), "top[2]",
                      "lists \"a\" a second time"},
        MalformedCase{"unknown_units", part_model(box_body, R"("units": "cm", )"), "units", "unknown unit \"cm\""},
        MalformedCase{"progress_above_one", part_model(box_body, R"("reader": {"progress": [0.5, 2]}, )"),
                      "reader.progress[1]", "must lie between 0 and 1"},
        MalformedCase{"result_not_a_code", part_model(box_body, R"("reader": {"result": "0xZZ"}, )"), "reader.result",
                      "hexadecimal"},
        MalformedCase{"overflowing_number", part_model(R"({"vertices": [[0, 0, 1e999]]})"), "the document",
                      "number overflow parsing '1e999'"},
        /* The last of a repeated key counts. */
        MalformedCase{"repeated_key", R"({"format": "velmor-model", "version": 1, "version": 2, "top": []})", "version",
                      "is 2; this reader reads version 1"},
        /* Of several faults, the first by key is reported, not the first in the text. */
        MalformedCase{"two_misspelt_members", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "sise": 1, "color": 2})"),
                      "parts.p.bodies[0].color", "is not a member here"},
        MalformedCase{"two_bad_parts", header + R"("parts": {"q": {"bodies": [{}]}, "p": {"bodies": [{}]}}, "top": []})",
                      "parts.p.bodies[0]", "has neither box nor vertices"},
        MalformedCase{"two_bad_assemblies", assembly_model(R"({"b": {"instances": [{}]}, "a": {"instances": [{}]}})"),
                      "assemblies.a.instances[0]", "has no ref"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.label); });

TEST_F(ReaderTest, KernelRefusalAfterSomethingWasBuiltDeletesTheReadsPartition)
{
    /* The earlier read gave the layer definition a text field, so this read's second
     * body is refused after its first body and an assembly were built. */
    read(model_file("earlier.prt", part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]},
                                                   "attributes": [{"definition": "ATTRIB_XBEVLAR_LAYER", "text": "seven"}]})")));
    // The total may include attribute definitions here, because the layer definition already
    // exists from the earlier read, so the refused read has no new one to leave behind.
    long alive_before = bvk::alive_count();
    int partition_before = bvk::partition_current();

    Outcome outcome = read(model_file("late.asm", header + R"("parts": {"p": {"bodies": [)" + box_body + "," +
                                                      R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "layer": 3}]}},
                                                      "assemblies": {"a": {"instances": []}}, "top": ["a", "p"]})"));
    EXPECT_EQ(outcome.result, BVPROE_ERROR);
    EXPECT_TRUE(outcome.array_null);
    EXPECT_EQ(bvk::alive_count(), alive_before);
    EXPECT_EQ(bvk::partition_current(), partition_before);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[1].find("parts.p.bodies[1].layer: the kernel refused the attribute"), std::string::npos) << logged[1];
}

/* A refusal by the kernel names the attribute or instance where the model wrote it,
 * wherever its owner is.  Each case first gives a definition another field kind. */
TEST_F(ReaderTest, KernelRefusalNamesThePlaceOfTheAttribute)
{
    // The earlier read fixes the field kind of the definition with earlier_field; the model then
    // uses that definition with another kind and must be refused at the given place. The model
    // itself is well formed, so the refusal comes from the kernel and not from the parser.
    struct Case {
        const char* definition;
        const char* earlier_field;
        std::string model;
        const char* place;
    };
    // In each row except the third, something acceptable comes before the offending entry, for
    // example an unnamed instance or the attribute D/OTHER. The index in the expected place
    // therefore proves that the reader kept track of where the attribute was written.
    const Case cases[] = {
        {"KRD/TYSA_NAME", R"("ints": [1])",
         assembly_model(R"({"a": {"instances": [{"ref": "p"}, {"ref": "p", "name": "second"}]}})"),
         "assemblies.a.instances[1].name"},
        {"D/INSTANCE", R"("text": "t")",
         assembly_model(R"({"a": {"instances": [{"ref": "p", "attributes": [{"definition": "D/OTHER", "text": "t"},
                                                                            {"definition": "D/INSTANCE", "ints": [2]}]}]}})"),
         "assemblies.a.instances[0].attributes[1]"},
        {"KRD/TYSA_COLOUR", R"("text": "t")",
         part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "face_attributes": [{"face": 2, "colour": [1,0,0]}]})"),
         "parts.p.bodies[0].face_attributes[0].colour"},
        {"D/EDGE", R"("doubles": [1])",
         part_model(R"({"box": {"min": [0,0,0], "max": [1,1,1]},
                        "edge_attributes": [{"edge": 1, "layer": 4}, {"edge": 3, "attributes": [{"definition": "D/EDGE", "text": "e"}]}]})"),
         "parts.p.bodies[0].edge_attributes[1].attributes[0]"},
    };
    // The platform is not reset between rounds, so a definition given an odd kind in one round
    // keeps it in the next. After the first case KRD/TYSA_NAME holds integers, which is why the
    // later models have no names. A new case must avoid the definitions used above it, or it will
    // be refused at the wrong place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        // Puts the definition and the field together; for D/EDGE the attribute becomes
        // {"definition": "D/EDGE", "doubles": [1]}.
        read(model_file("earlier.prt", part_model(std::string(R"({"box": {"min": [0,0,0], "max": [1,1,1]},
                                                   "attributes": [{"definition": ")") + c.definition + "\", " +
                                                  c.earlier_field + "}]}")));
        logged.clear();
        Outcome outcome = read(model_file("late.asm", c.model));
        EXPECT_EQ(outcome.result, BVPROE_ERROR);
        ASSERT_EQ(logged.size(), 1u);
        // The leading colon and space tie the match to the start of the path, so a longer path
        // that merely ends in the same words does not pass.
        EXPECT_NE(logged[0].find(std::string(": ") + c.place + ": the kernel refused the attribute"), std::string::npos)
            << logged[0];
    }
}

// Stands for a host whose own log function throws, which the reader has to survive without leaving
// anything behind.
void raising_log_callback(int, int, const char*) { throw std::runtime_error("host log refused"); }

/* Attribute definitions are session-wide: like any definition, one made by a read stays. */
long alive_except_definitions() { return bvk::alive_count() - bvk::alive_count_of_class(BM_CLASS_attdef); }

// The exception has to reach the caller of ReadPROE, but only after the reader has cleared away
// what it built. The model has no log lines of its own, so the callback is first called for the
// reader's own summary.
TEST_F(ReaderTest, CallbackThatRaisesLeavesNothingBuilt)
{
    long alive_before = alive_except_definitions();
    BVPROE_API::SetLogCallBack(raising_log_callback);
    EXPECT_THROW(read(model_file("raise.asm", gearbox_model)), std::runtime_error);
    EXPECT_EQ(alive_except_definitions(), alive_before);
    // No result is returned when the call throws, yet the read is still recorded, with the code
    // for an exception.
    EXPECT_EQ(rsim::reads().back().result, BVPROE_SYSTEM_EXCEPTION);
    // The throw skips the BM_MEMORY_free in the read helper, so an array handed out before it
    // would stay allocated; the reader must have left none.
    EXPECT_EQ(bvk::own_blocks_in_use(), 0);
}

/* ---- the read as a platform call, the session calls ------------------------------ */

TEST_F(ReaderTest, FaultedReadReturnsTheCodeAndBuildsNothing)
{
    std::string file = model_file("gearbox.asm", gearbox_model);
    long alive_before = bvk::alive_count();
    // Armed for the first call only: that read fails with the given code before anything is built
    // or logged, and the second read of the same file at the end succeeds.
    sim::fault_arm("BVPROE_API::ReadPROE", 1, 0x1000001);
    Outcome outcome = read(file);
    EXPECT_EQ(outcome.result, 0x1000001);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_TRUE(outcome.array_null);
    EXPECT_EQ(bvk::alive_count(), alive_before);
    EXPECT_TRUE(logged.empty());
    // A faulted read counts as a call and is recorded with the fault's code.
    ASSERT_EQ(rsim::reads().size(), 1u);
    EXPECT_EQ(rsim::reads()[0].result, 0x1000001);
    EXPECT_EQ(read(file).result, 0);
}

// Two reads with different arguments and options, so that a record that merely showed the current
// settings, or the last call twice, would be caught.
TEST_F(ReaderTest, EachReadIsRecordedWithItsArgumentsAndOptions)
{
    BVPROE_OPTION::BVPROE_SetExportNonmanifoldFaces(true);
    std::string file = model_file("gearbox.asm", gearbox_model);
    Outcome outcome = read(file, "C:\\logs\\gearbox.log");
    // Changed between the reads on purpose: the first record must still say that the transfer was
    // on.
    BVPROE_OPTION::BVPROE_SetTransferAttributes(false);
    int count = 0;
    int* entities = nullptr;
    // Called directly because the read helper passes an empty directory, and this record is to
    // show a real one.
    BVPROE_API::ReadPROE(file.c_str(), "C:/models/", &count, &entities, "");
    BM_MEMORY_free(entities);

    std::vector<rsim::ReadCall> reads = rsim::reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].proe_filename, file);
    EXPECT_EQ(reads[0].log_filename, "C:\\logs\\gearbox.log");
    EXPECT_TRUE(reads[0].transfer_attributes);
    EXPECT_TRUE(reads[0].export_nonmanifold_faces);
    EXPECT_EQ(reads[0].count, 1);
    EXPECT_EQ(reads[0].entities, outcome.entities);
    EXPECT_EQ(reads[1].directory, "C:/models/");
    EXPECT_FALSE(reads[1].transfer_attributes);
    // Each read builds in a partition of its own, and the one of the latest read stays current
    // afterwards. The partition queries tested further down rely on this.
    EXPECT_NE(reads[0].partition, reads[1].partition);
    EXPECT_EQ(bvk::partition_current(), reads[1].partition);
}

// The running state follows the results: Init sets it and Shutdown clears it only when they return
// 0. Every call is noted in order, the failed ones too.
TEST_F(ReaderTest, SessionCallsAreRecordedAndReturnTheResultsAsked)
{
    // Undoes what SetUp arranged, the log callback included, so that the list of calls begins with
    // this test.
    rsim::reset();
    EXPECT_FALSE(rsim::running());
    EXPECT_EQ(rsim::log_callback(), nullptr);
    EXPECT_EQ(BVPROE_API::Init(), 0);
    EXPECT_TRUE(rsim::running());
    EXPECT_EQ(BVPROE_API::SetLogCallBack(capture_log), 0);
    EXPECT_EQ(rsim::log_callback(), &capture_log);
    // A shutdown that fails with 9 leaves the session running, so a host can try again.
    rsim::set_shutdown_result(9);
    EXPECT_EQ(BVPROE_API::Shutdown(), 9);
    EXPECT_TRUE(rsim::running());
    rsim::set_shutdown_result(0);
    EXPECT_EQ(BVPROE_API::SetLogCallBack(nullptr), 0);
    EXPECT_EQ(BVPROE_API::Shutdown(), 0);
    EXPECT_FALSE(rsim::running());
    rsim::set_init_result(7);
    EXPECT_EQ(BVPROE_API::Init(), 7);
    EXPECT_FALSE(rsim::running());
    // The armed fault decides the result although the ordinary one is set back to 0, and it still
    // counts as the third Init.
    sim::fault_arm("BVPROE_API::Init", 1, 3);
    rsim::set_init_result(0);
    EXPECT_EQ(BVPROE_API::Init(), 3);

    using Calls = std::vector<std::string>;
    // Setting a callback and removing it are told apart in the list, so a test can check that a
    // host removes its callback before it shuts down.
    EXPECT_EQ(rsim::session_calls(), (Calls{"Init", "SetLogCallBack(set)", "Shutdown", "SetLogCallBack(null)", "Shutdown",
                                            "Init", "Init"}));
    EXPECT_EQ(rsim::init_calls(), 3);
    EXPECT_EQ(rsim::shutdown_calls(), 2);

    rsim::reset();
    EXPECT_TRUE(rsim::session_calls().empty());
    EXPECT_EQ(BVPROE_API::Init(), 0);
}

TEST_F(ReaderTest, OptionSettersReturnThePreviousValue)
{
    // SetUp has turned the transfer on; without the reset the first setter would return true. Each
    // call then returns what the call before it set.
    rsim::reset();
    EXPECT_FALSE(BVPROE_OPTION::BVPROE_SetTransferAttributes(true));
    EXPECT_TRUE(BVPROE_OPTION::BVPROE_SetTransferAttributes(false));
    EXPECT_FALSE(BVPROE_OPTION::BVPROE_SetExportNonmanifoldFaces(true));
    EXPECT_TRUE(rsim::export_nonmanifold_faces());
    EXPECT_FALSE(rsim::transfer_attributes());
}

/* ---- the model interface --------------------------------------------------------- */

TEST_F(ReaderTest, PartitionBodiesCountTheBodiesOfTheReadAndCopiesMadeInIt)
{
    // Puts a body into another partition first. The count of 3 for the second read shows that the
    // query looks at one partition and not at the whole session.
    read(model_file("earlier.prt", part_model(box_body)));
    Outcome outcome = read(model_file("gearbox.asm", gearbox_model));

    int partition = 0;
    ASSERT_EQ(SPAXMILSessionGetCurrentPartition(&partition), SPAXMIL_OK);
    EXPECT_EQ(partition, rsim::reads().back().partition);
    int count = -1;
    int* bodies = nullptr;
    ASSERT_EQ(SPAXMILPartitionAskBodies(partition, &count, &bodies), SPAXMIL_OK);
    EXPECT_EQ(count, 3);
    ASSERT_NE(bodies, nullptr);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(bvk::class_of(bodies[i]), BM_CLASS_body);

    // Instance 1 is a bolt. Its copy is made while the read's partition is current, so it belongs
    // there and raises the count from 3 to 4.
    BM_ENTITY_t copy = BM_ENTITY_null;
    ASSERT_EQ(BM_ENTITY_copy(describe(instances_of(outcome.entities[0])[1]).part, &copy), 0);
    ASSERT_EQ(SPAXMILPartitionAskBodies(partition, &count, &bodies), SPAXMIL_OK);
    EXPECT_EQ(count, 4);

    // Both queries can be made to fail with a chosen code, so that the handling of such errors can
    // be tested.
    sim::fault_arm("SPAXMILPartitionAskBodies", 1, 55);
    EXPECT_EQ(SPAXMILPartitionAskBodies(partition, &count, &bodies), 55);
    sim::fault_arm("SPAXMILSessionGetCurrentPartition", 1, 56);
    EXPECT_EQ(SPAXMILSessionGetCurrentPartition(&partition), 56);
    sim::fault_clear();
    // No partition has this number. The count held 4 from the last good call and must be set to 0,
    // so that a caller who ignores the code does not walk through an old array.
    EXPECT_EQ(SPAXMILPartitionAskBodies(partition + 100, &count, &bodies), rsim::xmil_no_partition);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(SPAXMILSessionGetCurrentPartition(nullptr), rsim::xmil_bad_argument);
}

// The flag says what the JSON library itself makes of the text; the test checks that as well, so a
// wrong flag in the table is noticed.
struct JsonCase {
    const char* label;
    std::string text;
    bool is_json;
};

/* middle inside depth pairs of open and close. */
std::string nested(const std::string& open, const std::string& middle, const std::string& close, int depth)
{
    // The number of levels can be higher than depth: 1000 pairs that each open an object and an
    // array nest 2000 deep.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += middle;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

/* The parser reads JSON itself, the library only being asked about text that is not
 * JSON (for its message): every value must come out as the library reads it, kind of
 * number included, and whatever the library refuses must be left to it. */
TEST(ModelJsonTest, FastReaderReadsWhatTheLibraryReadsAndLeavesItTheRest)
{
    // Many rows stand at a limit: 18446744073709551615 is the last unsigned 64-bit integer and the
    // next number has to become a double. A number too small for a double, as 1e-400, is accepted
    // while 1e400 is refused, and a 1 with 400 zeros is fine once e-390 brings it back into range.
    // Texts with a NUL byte are given with their length, since they would otherwise end there.
    // Rows close to the usual shapes check that the shorter way gives up without losing or
    // changing anything.
    const std::vector<JsonCase> cases = {
        {"escapes", R"(["\"\\\/\b\f\n\r\t", "a\u0041\u00e9\u20AC\u0000b", "\u007f\u0080\u07ff\u0800\uffff"])", true},
        {"surrogate_pairs", R"(["\ud83d\ude00", "\uD834\uDD1E", "\udbff\udfff"])", true},
        {"utf8_at_each_range_end", "[\"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF "
                                   "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"]", true},
        {"integers", "[0, -0, 1, -1, 2147483648, 9223372036854775807, -9223372036854775808, 18446744073709551615]", true},
        {"integers_of_18_and_19_digits", "[999999999999999999, -999999999999999999, 1000000000000000000, -1000000000000000000, 100000000000000000000]", true},
        {"integers_past_64_bits", "[18446744073709551616, -9223372036854775809, 123456789012345678901234567890]", true},
        {"floats", "[1.0, -0.0, 0.5, 1e2, 1E+2, 1e-2, -1.5e-3, 0.1, 123456.7, 1.23457e+06, -0e5, 100e-2]", true},
        {"floats_at_the_limits", "[2.2250738585072014e-308, 4.9e-324, 1.7976931348623157e308, 1e22, 1e23, 1e-22, 1e-23]", true},
        {"floats_hard_to_round", "[0.30000000000000004, 9007199254740993.0, 9007199254740992e3, 123456789012345678.5, "
                                 "1.00000000000000011102230246251565404236316680908203125, 8.98846567431158e307]", true},
        {"floats_underflowing", "[1e-400, -1e-400, 0e99999999999, 0.0000000000000000000000001]", true},
        {"long_number", "1" + std::string(400, '0') + ".5e-390", true},
        {"repeated_keys", R"({"b": 1, "a": 2, "b": [3], "": null})", true},
        {"empty_containers", R"({"a": {}, "b": [], "c": [{}, [], [[]], {"d": {}}]})", true},
        {"literals", "[true, false, null]", true},
        {"scalar_roots", "42", true},
        {"string_root", "\"text\"", true},
        {"deep_arrays", nested("[", "", "]", 2000), true},
        {"deep_objects", nested("{\"k\": [", "1", "]}", 1000), true},
        {"byte_order_mark", "\xEF\xBB\xBF{\"a\": 1}", true},
        /* The library takes a NUL byte for the end of the text. */
        {"nul_after_the_value", std::string("[1] \0 x", 7), true},
        {"whitespace", " \t\r\n{ \"a\" :\t[ 1 ,2 ] , \"b\"\n:\r\"c\" }\n\r\t ", true},
        /* An assembly's instances, which the fast reader reads by a shorter way when they are
         * written as nearly all are, and as any other object when they are not. */
        {"instances_of_the_usual_shape",
         "{\"assemblies\": {\"a\": {\"instances\": [{\"name\": \"n\", \"ref\": \"p\", \"transform\": {\"translate\": [1, -2, 3.5]}},"
         " {\"ref\": \"q\"}, { \"name\" :\"m\\u00e9\",\"ref\":\"r\\n\" , \"transform\":{ \"translate\" :[ 0 ,-0.0, 1e2 ] } } ,"
         " {\"ref\": \"s\", \"transform\": {\"translate\": [18446744073709551615, -9223372036854775808, 1e-400]}}]}}}", true},
        {"instances_near_the_usual_shape",
         R"({"assemblies": {"a": {"instances": [{"ref": "p", "name": "n"}, {"name": "n"}, {"name": 1, "ref": "p"},
            {"ref": "p", "comment": ""}, {"name": "n", "ref": "p"}, {"ref": "p", "transform": {"translate": [1, 2]}},
            {"ref": "p", "transform": {"translate": [1, 2, 3], "rotate_z_deg": 90}}, {"ref": "p", "transform": [1]},
            {"name": "n", "name": "m", "ref": "p"}, {}, [], "p", {"ref": ["p"]}, {"ref": "p", "transform": {"translate": [1, 2, "3"]}}]},
            "b": {"instances": {"ref": "p"}}, "instances": [{"ref": "p"}]}, "parts": {"a": {"instances": [{"ref": "p"}]}}})",
         true},
        {"box_bodies_of_the_usual_shape",
         "{\"parts\": {\"p\": {\"bodies\": [{\"box\": {\"min\": [0, -1, 2.5], \"max\": [10, 1e1, 3]}, \"name\": \"n\"},"
         " { \"box\" :{\"min\":[0,0,0] , \"max\" : [ 1 , 1 , 1 ] } } ]}}}", true},
        {"box_bodies_near_the_usual_shape",
         R"({"parts": {"p": {"bodies": [{"name": "n", "box": {"min": [0, 0, 0], "max": [1, 1, 1]}},
            {"box": {"max": [1, 1, 1], "min": [0, 0, 0]}}, {"box": {"min": [0, 0, 0], "max": [1, 1, 1]}, "name": "n", "layer": 2},
            {"box": {"min": [0, 0], "max": [1, 1, 1]}}, {"box": {"min": [0, 0, 0], "max": [1, 1, 1], "comment": ""}},
            {"box": {"min": [0, 0, 0], "max": [1, 1, 1]}, "name": 7}, {"box": []}, {}]},
            "q": {"bodies": {"box": {"min": [0, 0, 0], "max": [1, 1, 1]}}}}})",
         true},
        {"instance_shape_elsewhere", R"([{"assemblies": {"a": {"instances": [{"ref": "p"}]}}}, {"ref": "p"}])", true},

        {"empty", "", false},
        {"only_whitespace", " \n\t ", false},
        {"only_byte_order_mark", "\xEF\xBB\xBF", false},
        {"half_a_byte_order_mark", "\xEF\xBB[1]", false},
        {"trailing_comma", "[1,]", false},
        {"trailing_comma_in_object", R"({"a": 1,})", false},
        {"comma_alone", "{,}", false},
        {"missing_comma", "[1 2]", false},
        {"missing_colon", R"({"a" 1})", false},
        {"key_not_a_string", "{1: 2}", false},
        {"trailing_garbage", "[1] x", false},
        {"second_root", "{} {}", false},
        {"extra_close", "[1]]", false},
        {"unclosed", "[[1]", false},
        {"unclosed_member", R"({"a":)", false},
        {"mismatched_close", "[1}", false},
        {"leading_zero", "01", false},
        {"minus_alone", "[-]", false},
        {"point_without_digits", "[1.]", false},
        {"exponent_without_digits", "[1e+]", false},
        {"point_first", "[.5]", false},
        {"plus_sign", "[+1]", false},
        {"hex_number", "[0x10]", false},
        {"point_before_exponent", "[1.e5]", false},
        {"overflowing", "[1e400]", false},
        {"overflowing_negative", "[-1e400]", false},
        {"long_overflowing", "[" + std::string(400, '9') + "]", false},
        {"short_literal", "[tru]", false},
        {"capital_literal", "[True]", false},
        {"nan", "[NaN]", false},
        {"infinity", "[-Infinity]", false},
        {"unterminated_string", "[\"a]", false},
        {"control_character", "[\"a\x01\"]", false},
        {"raw_newline", "[\"a\nb\"]", false},
        {"unknown_escape", R"(["\x41"])", false},
        {"short_unicode_escape", R"(["\u12"])", false},
        {"lone_high_surrogate", R"(["\ud800"])", false},
        {"lone_low_surrogate", R"(["\udc00"])", false},
        {"high_surrogate_then_letter", R"(["\ud800\u0041"])", false},
        {"high_surrogate_then_text", R"(["\ud800x"])", false},
        {"continuation_byte_alone", "[\"\x80\"]", false},
        {"overlong_two_bytes", "[\"\xC0\xAF\"]", false},
        {"overlong_three_bytes", "[\"\xE0\x9F\xBF\"]", false},
        {"encoded_surrogate", "[\"\xED\xA0\x80\"]", false},
        {"above_the_last_code_point", "[\"\xF4\x90\x80\x80\"]", false},
        {"lead_byte_f5", "[\"\xF5\x80\x80\x80\"]", false},
        {"cut_sequence", "[\"\xE2\x82\"]", false},
        {"cut_at_the_end", "[\"\xC3", false},

        {"nul_inside", std::string("[\0]", 3), false},
        {"nul_inside_a_string", std::string("[\"a\0b\"]", 7), false},
        {"comment", "[1] // one", false},
        {"instance_with_a_trailing_comma", R"({"assemblies": {"a": {"instances": [{"ref": "p",}]}}})", false},
        {"box_body_unclosed", R"({"parts": {"p": {"bodies": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}]}}})", false},
        {"box_body_with_a_trailing_comma", R"({"parts": {"p": {"bodies": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1],}}]}}})", false},
        {"instance_without_commas", R"({"assemblies": {"a": {"instances": [{"ref": "p", "transform": {"translate": [1 2 3]}}]}}})", false},
        {"instance_unclosed", R"({"assemblies": {"a": {"instances": [{"ref": "p", "transform": {"translate": [1, 2, 3]}]}}})", false},
        {"instance_with_a_leading_zero", R"({"assemblies": {"a": {"instances": [{"ref": "p", "transform": {"translate": [01, 2, 3]}}]}}})", false},
        {"instance_overflowing", R"({"assemblies": {"a": {"instances": [{"ref": "p", "transform": {"translate": [1e400, 2, 3]}}]}}})", false},
        {"instance_with_a_raw_newline", "{\"assemblies\": {\"a\": {\"instances\": [{\"name\": \"a\nb\", \"ref\": \"p\"}]}}}", false},
        {"block_comment", "/* one */ [1]", false},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The flag selects who reads: false the library alone, true the parser's own reader. Both
        // give a description as text, so one comparison covers the whole tree.
        std::string library = bvproe_model::describe_document(c.text, false);
        std::string fast = bvproe_model::describe_document(c.text, true);
        if (c.is_json) {
            // Checked first, so that two equal refusals cannot pass for agreement.
            EXPECT_EQ(library.find("not JSON"), std::string::npos) << library;
            EXPECT_EQ(fast, library);
        } else {
            EXPECT_NE(library.find(": not JSON: "), std::string::npos) << library;
            // For bad text the fast reader may give no description and no message of its own; this
            // fixed answer shows that it handed the text over.
            EXPECT_EQ(fast, "left to the JSON library");
        }
    }
}

// The brackets sit in a "comment" member, which a model may carry without effect on what is read.
// At 200000 levels a reader that called itself once for each level would be likely to run out of
// stack, so the nesting has to be followed without recursion, even in parts that are not used.
TEST_F(ReaderTest, ModelWithADeeplyNestedCommentIsRead)
{
    Outcome outcome = read(model_file("deep.prt", part_model(box_body, "\"comment\": " + nested("[", "", "]", 200000) + ", ")));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.count, 1);
}

} // namespace
