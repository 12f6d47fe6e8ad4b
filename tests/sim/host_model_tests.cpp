/* The stand-in host's model on its own: parts saved to real files and opened again,
 * undo that really rolls the model and the kernel back, name shortening, nearest
 * colours, layer refusal and the selectable mask, the naming rule for new parts, the
 * database manager, host bodies from kernel bodies, and how the calls fail under an
 * injected fault. */
#include <gmock/gmock.h>
#if defined(__GLIBC__)
#  include <malloc.h>
#endif
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include "platform_fixture.h"
#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nlohmann::json;

namespace {

/* UTF-8 text as the host's narrow text; empty when a character has no spelling in the
 * code page. */
std::string in_host_locale(const std::string& utf8)
{
    // An empty result has two causes: the input was empty, or some character had no spelling.
    // Callers that skip a case on an empty result therefore only pass names that hold text.
    bool lossless = true;
    std::string narrow = sim::narrow_of_utf8(utf8, &lossless);
    return lossless ? narrow : std::string();
}

/* The text with its ASCII small letters made capitals. */
std::string capitals(std::string text)
{
    // Only bytes from 'a' to 'z' move, so 'b' becomes 'B' by 'b' - 'a' + 'A'. The bytes of a
    // longer UTF-8 character fall outside that range whether char is signed or not, so letters
    // such as ü stay as they are.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A 4x4 placement stored row by row: elements 3, 7 and 11 are the shift along x, y and z, and the
// last row is 0 0 0 1. Tests copy it and set element 3 to tell placements apart.
const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Gives each test its own scratch folder and helpers that make parts and bodies through the host's
// calls. The helpers return values, so they can only use non-fatal expectations; a failed helper
// marks the test as failed but lets it run on.
class HostModelTest : public PlatformTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the scratch folder exists only
        // within its lifetime.
        PlatformTest::SetUp();
        dir = make_scratch_dir("host-model");
    }
    void TearDown() override
    {
        // With an error_code, remove_all reports a failed removal instead of throwing, so the base
        // fixture's TearDown still runs.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        PlatformTest::TearDown();
    }

    /* A host file name in the scratch folder. */
    std::string host_file(const std::string& name) const { return to_host(dir + "/" + name); }

    // Making a part also makes it the displayed part and the work part, so the order of calls
    // matters: a body made afterwards lands in the part made last. Tests that need a body in an
    // assembly make the assembly's part last.
    tag_t new_part(const std::string& host_name, int units = PART_NEW_MILLIMETRES)
    {
        tag_t part = NULL_TAG;
        EXPECT_EQ(JA_PART_new_display(host_name.c_str(), units, &part), 0) << host_name;
        return part;
    }

    /* A host body in the work part made from a fresh kernel box. */
    tag_t new_body(double size = 1.0)
    {
        // One corner is at the origin and size is the length of every side. The error starts at
        // -1, so a transfer that never writes it fails the expectation as surely as one that
        // reports a code.
        BM_ENTITY_t box = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {size, size, size});
        tag_t body = NULL_TAG;
        int error = -1;
        es7008(box, &body, &error);
        EXPECT_EQ(error, 0);
        return body;
    }

    /* A host sheet body in the work part: the triangle a, b, c, its edge from b to c
     * bent through one point. */
    tag_t new_sheet(bvk::Point a, bvk::Point b, bvk::Point c, bvk::Point through)
    {
        // Edges are pairs of vertex indices, and the polylines run parallel to the edges. An empty
        // polyline leaves its edge straight; the second one, for the edge from b to c, starts and
        // ends on that edge's own vertices with the bend between them.
        bvk::BodySpec curved;
        curved.body_type = BM_BODY_type_sheet;
        curved.vertices = {a, b, c};
        curved.edges = {{0, 1}, {1, 2}, {2, 0}};
        curved.faces = {{0, 1, 2}};
        curved.edge_polylines = {{}, {b, through, c}, {}};
        tag_t sheet = NULL_TAG;
        int error = -1;
        es7008(bvk::make_body(curved), &sheet, &error);
        EXPECT_EQ(error, 0);
        return sheet;
    }

    // Returns a copy, so changes made afterwards do not show in it and tests ask again after each
    // step they check. The tags in an old copy still serve to address the objects. An unknown tag
    // fails the test and yields an empty record.
    static qsim::PartRecord record_of(tag_t part)
    {
        for (const qsim::PartRecord& record : qsim::parts())
            if (record.tag == part)
                return record;
        ADD_FAILURE() << "no part " << part;
        return {};
    }

    // Tests reach the files on disk through this path directly, with forward slashes, while names
    // handed to the host go through host_file first.
    std::string dir;
};

// Tells how a call failed by raising: the code the host's exception carries, or 0 when the call
// came back normally. Exceptions of another type are not caught here and so fail the test that let
// them out.
int raised_code(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Quennic::Error::Exception& error) {
        return error.askCode();
    }
    return 0;
}

/* ---- host bodies ------------------------------------------------------------------ */

TEST_F(HostModelTest, FreshHostHasItsUnsavedMillimetreWorkPart)
{
    std::vector<qsim::PartRecord> parts = qsim::parts();
    // The count is fatal because the lines after it index the first part.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].file_name, "work_part");
    EXPECT_EQ(parts[0].units, PART_UNITS_MILLIMETRES);
    EXPECT_EQ(qsim::work_part(), parts[0].tag);
    EXPECT_EQ(qsim::displayed_part(), parts[0].tag);
    EXPECT_EQ(CONTEXT_ask_work_part(), parts[0].tag);
    EXPECT_TRUE(qsim::saved_files().empty());
}

TEST_F(HostModelTest, HostBodyHasObjectsForEveryFaceAndEdgeFoundByPxlook)
{
    // The host keeps its faces and edges in the order in which the kernel lists them. The test
    // leans on this by comparing entry 2 of the faces and entry 5 of the edges on both sides.
    BM_ENTITY_t box = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    tag_t body = NULL_TAG;
    int error = -1;
    es7008(box, &body, &error);
    ASSERT_EQ(error, 0);

    qsim::PartRecord work = record_of(qsim::work_part());
    ASSERT_EQ(work.bodies.size(), 1u);
    EXPECT_EQ(work.bodies[0].tag, body);
    // A box has 6 faces and 12 edges, so the indices used below exist once these two sizes agree.
    bvk::BodyGeometry geometry = bvk::body_geometry(box);
    ASSERT_EQ(work.bodies[0].faces.size(), geometry.face_tags.size());
    ASSERT_EQ(work.bodies[0].edges.size(), geometry.edge_tags.size());

    tag_t found = NULL_TAG;
    pxlook(&box, &found);
    EXPECT_EQ(found, body);
    pxlook(&geometry.face_tags[2], &found);
    EXPECT_EQ(found, work.bodies[0].faces[2].tag);
    pxlook(&geometry.edge_tags[5], &found);
    EXPECT_EQ(found, work.bodies[0].edges[5].tag);

    // Makes the lookup miss for this one face. The variable still holds the edge's tag from the
    // call before, so the expectation also shows that a miss writes NULL_TAG and does not leave
    // the old answer standing.
    qsim::pxlook_miss(geometry.face_tags[2]);
    pxlook(&geometry.face_tags[2], &found);
    EXPECT_EQ(found, NULL_TAG);
}

TEST_F(HostModelTest, Es7008RefusesWhatIsNotATransferableKernelBody)
{
    // A tag that was once alive and one that was never handed out are separate cases, because a
    // table that remembers destroyed entities could treat them differently.
    BM_ENTITY_t deleted = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    bvk::destroy({deleted});
    BM_ENTITY_t wire = bvk::make_box(BM_BODY_type_wire, {0, 0, 0}, {1, 1, 1});
    // This entity is alive in the kernel but is a face, so being alive alone must not be enough
    // for a transfer.
    BM_ENTITY_t face = bvk::body_geometry(bvk::make_box(BM_BODY_type_sheet, {0, 0, 0}, {1, 1, 1})).face_tags[0];
    BM_ENTITY_t twice = bvk::make_box(BM_BODY_type_sheet, {0, 0, 0}, {1, 1, 1});
    tag_t first = NULL_TAG;
    int error = 0;
    // The first transfer succeeds and gives the sheet its host body; the last case of the table
    // then asks for a second one.
    es7008(twice, &first, &error);
    ASSERT_EQ(error, 0);

    struct Case {
        const char* what;
        BM_ENTITY_t entity;
        int error;
    } cases[] = {{"dead tag", deleted, qsim::MODEL_NOT_A_BODY},
                 {"never a tag", 987654, qsim::MODEL_NOT_A_BODY},
                 {"a face", face, qsim::MODEL_NOT_A_BODY},
                 {"a wire body", wire, qsim::MODEL_BODY_TYPE},
                 {"already a host body", twice, qsim::MODEL_HAS_HOST_BODY}};
    // Taken after that successful transfer, so the comparison at the end covers the refused calls
    // alone.
    std::string before = qsim::canonical_dump();
    for (const Case& c : cases) {
        // A value that is not NULL_TAG goes in, so the test sees that a refusal clears the output.
        tag_t body = 77;
        es7008(c.entity, &body, &error);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(body, NULL_TAG) << c.what;
    }
    EXPECT_EQ(qsim::canonical_dump(), before);
}

/* ---- part files ------------------------------------------------------------------- */

TEST_F(HostModelTest, SavedPartFileHoldsUnitsBodiesLooksAndInstances)
{
    // The child comes first so that the top part is the work part when the body is made.
    tag_t child = new_part(host_file("child.prt"), PART_NEW_INCHES);
    tag_t top = new_part(host_file("top.prt"));
    tag_t body = new_body(2.0);
    qsim::PartRecord made = record_of(top);
    ASSERT_EQ(made.bodies.size(), 1u);
    // Refers into the copy held by made, which must outlive it. The tags in it stay usable for the
    // host calls below, but the names, colours and layers in it do not follow the changes.
    const qsim::BodyRecord& host_body = made.bodies[0];
    EXPECT_EQ(Quennic::OM::UserObjectName::Set(body, Quennic::UString::from_locale("bracket")), 0);
    EXPECT_EQ(Quennic::OM::UserObjectName::Set(host_body.faces[1].tag, Quennic::UString::from_locale("top face")), 0);
    EXPECT_EQ(ES_write_color(body, 3), 0);
    EXPECT_EQ(ES_write_color(host_body.edges[4].tag, 5), 0);
    EXPECT_EQ(ES_layer_move_entity(body, 42), 0);
    // A shift of 25.4 along x and no turn, since element 3 is the last of the first row.
    double placed[16] = {1, 0, 0, 25.4, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    tag_t instance = NULL_TAG;
    ASSERT_EQ(ASSY_add_part_to_assembly(top, child, nullptr, nullptr, -1, placed, 1, &instance), 0);
    EXPECT_NE(instance, NULL_TAG);

    ASSERT_EQ(PART_save(child, nullptr, 50), 0);
    PART_save_failure_s failures;
    ASSERT_EQ(PART_save(top, &failures, 50), 0);
    EXPECT_EQ(failures.n_failures, 0);
    EXPECT_THAT(qsim::saved_files(), ElementsAre(host_file("child.prt"), host_file("top.prt")));

    // The file is read with a JSON parser and not opened through the host, so a mistake shared by
    // the writer and the reader cannot hide here. The round trip has a test of its own.
    json document = json::parse(read_file(dir + "/top.prt"));
    EXPECT_EQ(document["format"], "quennic part");
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(document["units"], "millimetres");
    EXPECT_EQ(json::parse(read_file(dir + "/child.prt"))["units"], "inches");
    ASSERT_EQ(document["bodies"].size(), 1u);
    const json& saved_body = document["bodies"][0];
    EXPECT_EQ(saved_body["name"], "bracket");
    EXPECT_EQ(saved_body["color"], 3);
    EXPECT_EQ(saved_body["layer"], 42);
    EXPECT_EQ(saved_body["type"], BM_BODY_type_solid);
    EXPECT_EQ(saved_body["faces"][1]["name"], "top face");
    EXPECT_EQ(saved_body["edges"][4]["color"], 5);
    bvk::BodyGeometry geometry = bvk::body_geometry(host_body.bv_body);
    ASSERT_EQ(saved_body["vertices"].size(), geometry.vertices.size());
    // Compared exactly, not within a tolerance: the number must be written with enough digits to
    // read back as the same double.
    EXPECT_EQ(saved_body["vertices"][6][0].get<double>(), geometry.vertices[6].x);
    EXPECT_EQ(saved_body["edges"].size(), geometry.edges.size());
    EXPECT_EQ(saved_body["faces"][3]["vertices"].get<std::vector<int>>(), geometry.faces[3]);
    // the kernel's mesh goes with the body, for what draws or exports the part later
    bvk::BodyMesh mesh;
    // Meshes the body a second time with the default tolerance and expects the very same result in
    // the file. This holds only while saving uses that default tolerance too and the mesher gives
    // the same output for the same body.
    ASSERT_TRUE(bvk::mesh_body(host_body.bv_body, bvk::MeshTolerance{}, &mesh));
    const json& saved_mesh = saved_body["mesh"];
    ASSERT_EQ(saved_mesh["positions"].size(), mesh.positions.size());
    EXPECT_EQ(saved_mesh["positions"][3][2].get<double>(), mesh.positions[3].z);
    ASSERT_EQ(saved_mesh["triangles"].size(), mesh.triangles.size());
    EXPECT_EQ(saved_mesh["triangles"].back().get<std::vector<int>>(),
              std::vector<int>(mesh.triangles.back().begin(), mesh.triangles.back().end()));
    ASSERT_EQ(saved_mesh["faces"].size(), geometry.faces.size());
    // Each face's share of the mesh is saved as a pair: the index of its first triangle and how
    // many triangles follow from there.
    EXPECT_EQ(saved_mesh["faces"][5].get<std::vector<int>>(),
              (std::vector<int>{mesh.faces[5].first_triangle, mesh.faces[5].triangle_count}));
    ASSERT_EQ(document["instances"].size(), 1u);
    EXPECT_EQ(document["instances"][0]["component"], host_file("child.prt"));
    EXPECT_EQ(document["instances"][0]["matrix"].get<std::vector<double>>(),
              std::vector<double>(placed, placed + 16));
    // The name with .saving added must not be left behind by a save that succeeded; the test of
    // failed saves checks the same for one that did not.
    EXPECT_FALSE(file_exists(dir + "/top.prt.saving"));
}

/* A part file is written as it is produced, never held as a document; its bytes are the
 * whole document dumped with two-space indents (as every saved part file has been),
 * whatever the names hold, however large or small the numbers and however empty the lists. */
TEST_F(HostModelTest, SavedPartFileIsLaidOutAsItsWholeDocumentDumped)
{
    tag_t child = new_part(host_file("Teil ü.prt"));
    tag_t top = new_part(host_file("top.prt"), PART_NEW_INCHES);
    // Sizes such as 0.1 have no exact binary form. The comparison below rejects a needlessly long
    // spelling: 0.10000000000000001 would parse to the same double but be dumped again as 0.1.
    tag_t body = new_body(0.1);
    tag_t sheet = new_sheet({1e-300, -0.0, 0}, {123456789.125, 0, 5e-5}, {0, 1.0 / 3, -1e21}, {0.6, 0.6, 0.1});
    // A face on a surface the mesher does not know: a mesh without positions or triangles.
    bvk::BodySpec unmeshed;
    unmeshed.body_type = BM_BODY_type_sheet;
    unmeshed.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    unmeshed.faces = {{0, 1, 2}};
    // Surfaces run parallel to faces, so the one face needs exactly one entry before its kind can
    // be set.
    unmeshed.face_surfaces.resize(1);
    unmeshed.face_surfaces[0].kind = bvk::Surface::unknown;
    unmeshed.face_surfaces[0].type = "CURVE_BOUNDED_SURFACE";
    tag_t bare = NULL_TAG;
    int error = -1;
    es7008(bvk::make_body(unmeshed), &bare, &error);
    ASSERT_EQ(error, 0);
    // Each byte that starts no character is replaced on its own, so \xff\xfe becomes two
    // replacement characters of three bytes each, while a character cut short after its first byte
    // becomes one.
    const struct {
        const char* name;
        const char* saved; /* as the file holds it: invalid UTF-8 replaced */
    } names[] = {
        {"quote \" and back\\slash / {braces}", "quote \" and back\\slash / {braces}"},
        {"tab\tline\nbell\x01 delete\x7f", "tab\tline\nbell\x01 delete\x7f"},
        {"Fläche", "Fläche"},
        {"bad \xff\xfe bytes", "bad \xef\xbf\xbd\xef\xbf\xbd bytes"},
        {"cut short \xc3", "cut short \xef\xbf\xbd"},
        {"", ""},
        /* an escape in the last of eight bytes, then eight escaped */
        {"ab\"\\\"cd\\\"\"\"\"\"\"\"\" end", "ab\"\\\"cd\\\"\"\"\"\"\"\"\" end"},
    };
    // Bodies keep the order in which they were made: the box is body 0, the curved sheet body 1
    // and the one without a mesh body 2. The checks on the document below rely on it.
    qsim::BodyRecord made = record_of(top).bodies[0];
    // Pairs with the table of names by index, seven objects for seven names. The list of names
    // read back from the file must keep this same order, or names would be compared with the wrong
    // objects.
    std::vector<tag_t> named = {body, sheet, made.faces[0].tag, made.faces[5].tag, made.edges[0].tag,
                                made.edges[11].tag, made.edges[6].tag};
    // Names are narrow text in the host's encoding; bytes that are not UTF-8 are a case only
    // where that encoding is UTF-8 (a code page spells them as characters of its own).
    const bool host_text_is_utf8 = sim::narrow_of_utf8("\xc3\xa4") == "\xc3\xa4";
    std::vector<std::string> expected;
    for (size_t i = 0; i < named.size(); ++i) {
        std::string given = in_host_locale(names[i].name), saved = names[i].saved;
        // In a code page other than UTF-8 this picks out the invalid byte strings, whose given and
        // saved forms both differ from the table, and uses an empty name for them. "Fläche" is
        // kept: its narrow form differs, but the saved form is the table's own text.
        if (!host_text_is_utf8 && given != names[i].name && saved != names[i].name)
            given = saved = "";
        ASSERT_EQ(Quennic::OM::UserObjectName::Set(named[i], Quennic::UString::from_locale(given.c_str())), 0);
        expected.push_back(saved);
    }
    ES_write_color(body, 3);
    ES_write_color(made.edges[4].tag, 5);
    ES_layer_move_entity(sheet, 200);
    // The placements mix values that need an exponent, such as 1e-7 and 2e22, with a negative zero
    // and a third, so the matrix numbers go through the same range of spellings as the
    // coordinates.
    const double placements[2][16] = {{1, 0, 0, 25.4, 0, 1, 0, 1e-7, 0, 0, 1, -0.0, 0, 0, 0, 1},
                                      {0, -1, 0, 1.0 / 3, 1, 0, 0, 2e22, 0, 0, 1, 3, 0, 0, 0, 1}};
    for (const double* placed : placements) {
        tag_t instance = NULL_TAG;
        ASSERT_EQ(ASSY_add_part_to_assembly(top, child, nullptr, nullptr, -1, placed, 1, &instance), 0);
    }
    ASSERT_EQ(PART_save(child, nullptr, 50), 0);
    ASSERT_EQ(PART_save(top, nullptr, 50), 0);

    // The child has neither bodies nor instances, so its file covers the layout of empty lists,
    // while the top part's file covers the filled ones.
    for (const char* file : {"Teil ü.prt", "top.prt"}) {
        std::string text = read_file(dir + "/" + file);
        // The ordered document keeps the keys as they stand in the file. The plain json type sorts
        // them by name, so dumping that would give other bytes wherever the writer's order is not
        // alphabetical.
        nlohmann::ordered_json document = nlohmann::ordered_json::parse(text);
        EXPECT_EQ(document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", text)
            << file;
    }
    json document = json::parse(read_file(dir + "/top.prt"));
    const json& bodies = document["bodies"];
    // Follows the order in which the objects were named: the two bodies, faces 0 and 5, then edges
    // 0, 11 and 6.
    std::vector<std::string> saved_names = {bodies[0]["name"], bodies[1]["name"], bodies[0]["faces"][0]["name"],
                                            bodies[0]["faces"][5]["name"], bodies[0]["edges"][0]["name"],
                                            bodies[0]["edges"][11]["name"], bodies[0]["edges"][6]["name"]};
    for (size_t i = 0; i < named.size(); ++i)
        EXPECT_EQ(saved_names[i], expected[i]) << i;
    EXPECT_EQ(bodies[1]["vertices"][0][0].get<double>(), 1e-300);
    // Edge 1 is the bent one from b to c. Point 2 of its polyline is c and element 1 is y, which
    // was given as a third.
    EXPECT_EQ(bodies[1]["edges"][1]["polyline"][2][1].get<double>(), 1.0 / 3);
    EXPECT_EQ(document["instances"][1]["matrix"][7].get<double>(), 2e22);
    EXPECT_EQ(document["instances"][0]["component"], host_file("Teil ü.prt"));
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_TRUE(bodies[2]["mesh"]["positions"].empty());
}

/* An assembly that places each of many components again and again names each placement's
 * own component, however long its name or whatever it holds, over a document long enough
 * to go to the file in several pieces. */
TEST_F(HostModelTest, SavedAssemblyNamesTheComponentOfEveryPlacement)
{
    std::vector<tag_t> components;
    std::vector<std::string> names;
    // The tail grows with i % 9 in steps of 17, from none up to 136 letters. Component 8, for one,
    // gets " {q}" and 136 times 'x', while component 9 gets " Teil ü" and no tail, so long and
    // short names follow each other.
    for (int i = 0; i < 150; ++i) {
        std::string name = "component " + std::to_string(i) + (i % 3 == 0 ? " Teil ü" : " {q}") +
                           std::string(static_cast<size_t>(i % 9) * 17, 'x') + ".prt";
        names.push_back(host_file(name));
        components.push_back(new_part(names.back()));
    }
    tag_t top = new_part(host_file("top.prt"));
    // With 150 components this makes 450 placements. Going round by remainder, numbers 0, 150 and
    // 300 place the same component, and no two placements in a row share one, so a name carried
    // over from the placement before would show.
    const size_t placements = 3 * components.size();
    for (size_t i = 0; i < placements; ++i) {
        double placed[16];
        std::copy(identity, identity + 16, placed);
        // The x shift is the placement's own number, which lets the check below prove the order as
        // well as the component.
        placed[3] = static_cast<double>(i);
        tag_t instance = NULL_TAG;
        ASSERT_EQ(ASSY_add_part_to_assembly(top, components[i % components.size()], nullptr, nullptr, -1, placed, 1,
                                            &instance),
                  0);
    }
    ASSERT_EQ(PART_save(top, nullptr, 50), 0);

    std::string text = read_file(dir + "/top.prt");
    // The test means something only if the document is longer than 131072 bytes. Should names or
    // layout shrink one day, this stops the test instead of letting it pass without crossing from
    // one piece to the next.
    ASSERT_GT(text.size(), 2u * 65536) << "a document that fits the writer's buffer whole";
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", text);
    ASSERT_EQ(document["instances"].size(), placements);
    for (size_t i = 0; i < placements; ++i) {
        EXPECT_EQ(document["instances"][i]["component"], names[i % names.size()]) << i;
        EXPECT_EQ(document["instances"][i]["matrix"][3].get<double>(), static_cast<double>(i)) << i;
    }
}

TEST_F(HostModelTest, OpenedPartHasItsBodiesLooksAndInstancesBack)
{
    // The top part is made last, so both the box and the sheet go into it; the child stays empty
    // and serves only as a component.
    tag_t child = new_part(host_file("child.prt"));
    tag_t top = new_part(host_file("top.prt"), PART_NEW_INCHES);
    tag_t body = new_body(3.0);
    new_sheet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.6, 0.6, 0.1});
    tag_t face = record_of(top).bodies[0].faces[0].tag;
    Quennic::OM::UserObjectName::Set(face, Quennic::UString::from_locale(in_host_locale("Fläche").c_str()));
    ES_write_color(face, 12);
    ES_layer_move_entity(body, 7);
    double placed[16] = {0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    tag_t instance = NULL_TAG;
    ASSERT_EQ(ASSY_add_part_to_assembly(top, child, nullptr, nullptr, -1, placed, 1, &instance), 0);
    ASSERT_EQ(PART_save(child, nullptr, 50), 0);
    ASSERT_EQ(PART_save(top, nullptr, 50), 0);
    // Everything needed for the comparison is copied here, while the parts and their kernel bodies
    // still exist. After the reset below, tags from before it must not be used.
    qsim::BodyRecord saved = record_of(top).bodies[0];
    bvk::BodyGeometry saved_geometry = bvk::body_geometry(saved.bv_body);
    bvk::BodyGeometry saved_sheet = bvk::body_geometry(record_of(top).bodies[1].bv_body);

    /* in a fresh host the child is not loaded: the instance keeps its file name */
    reset_platform();
    tag_t alone = NULL_TAG;
    ASSERT_EQ(BASE_open_part(host_file("top.prt").c_str(), &alone, nullptr), 0);
    qsim::PartRecord opened = record_of(alone);
    ASSERT_EQ(opened.instances.size(), 1u);
    EXPECT_EQ(opened.instances[0].child, NULL_TAG);
    EXPECT_EQ(opened.instances[0].child_file, host_file("child.prt"));

    /* with the child opened first the instance points at it */
    reset_platform();
    // The order of opening matters: only with the child already loaded can the instance be tied to
    // its tag. Opened alone, as above, the same file gives an instance with NULL_TAG and the name.
    tag_t child_again = NULL_TAG;
    PART_load_status_s status;
    ASSERT_EQ(BASE_open_part(host_file("child.prt").c_str(), &child_again, &status), 0);
    EXPECT_EQ(status.failed, 0);
    tag_t top_again = NULL_TAG;
    ASSERT_EQ(BASE_open_part(host_file("top.prt").c_str(), &top_again, &status), 0);
    EXPECT_EQ(PART_ask_units(top_again), PART_UNITS_INCHES);
    opened = record_of(top_again);
    EXPECT_EQ(opened.file_name, host_file("top.prt"));
    ASSERT_EQ(opened.instances.size(), 1u);
    EXPECT_EQ(opened.instances[0].child, child_again);
    EXPECT_EQ(std::vector<double>(opened.instances[0].matrix, opened.instances[0].matrix + 16),
              std::vector<double>(placed, placed + 16));
    /* an instance read counts as one placed: the child cannot take its assembly in */
    EXPECT_EQ(ASSY_add_part_to_assembly(child_again, top_again, nullptr, nullptr, -1, placed, 1, nullptr),
              qsim::MODEL_ASSEMBLY_CYCLE);
    ASSERT_EQ(opened.bodies.size(), 2u);
    bvk::BodyGeometry sheet_back = bvk::body_geometry(opened.bodies[1].bv_body);
    EXPECT_EQ(sheet_back.body_type, BM_BODY_type_sheet);
    ASSERT_EQ(sheet_back.edge_polylines.size(), 3u);
    ASSERT_EQ(sheet_back.edge_polylines[1].size(), 3u);
    // The middle point of the bent edge must come back to the last bit, while the straight edges
    // must come back with empty polylines and not with their two end points.
    EXPECT_EQ(sheet_back.edge_polylines[1][1].y, saved_sheet.edge_polylines[1][1].y);
    EXPECT_TRUE(sheet_back.edge_polylines[0].empty());
    const qsim::BodyRecord& body_back = opened.bodies[0];
    EXPECT_EQ(body_back.layer, 7);
    EXPECT_EQ(body_back.color, saved.color);
    // The name was handed over as the host's narrow text, but the record gives it in UTF-8, so it
    // is compared with the UTF-8 spelling.
    EXPECT_EQ(body_back.faces[0].name, "Fläche");
    EXPECT_EQ(body_back.faces[0].color, 12);
    bvk::BodyGeometry geometry = bvk::body_geometry(body_back.bv_body);
    EXPECT_EQ(geometry.body_type, saved_geometry.body_type);
    // Faces and edges are compared as lists of vertex indices, which do not depend on the tags the
    // kernel gives to the rebuilt body.
    EXPECT_EQ(geometry.faces, saved_geometry.faces);
    EXPECT_EQ(geometry.edges, saved_geometry.edges);
    ASSERT_EQ(geometry.vertices.size(), saved_geometry.vertices.size());
    for (size_t i = 0; i < geometry.vertices.size(); ++i)
        EXPECT_EQ(geometry.vertices[i].z, saved_geometry.vertices[i].z);
    /* and a body opened from file is found like any other */
    tag_t found = NULL_TAG;
    pxlook(&body_back.bv_body, &found);
    EXPECT_EQ(found, body_back.tag);
}

TEST_F(HostModelTest, BadPartFilesAreRefusedByNameAndLeaveTheModelAlone)
{
    // The pieces below combine into a part file in which one thing at a time is wrong. The box
    // text holds three vertices, so indices 0 to 2 are good and the edge [0, 3] is the nearest one
    // out of range.
    std::string box = R"("vertices": [[0,0,0],[1,0,0],[1,1,0]], "faces": [{"vertices": [0,1,2], "name": "", "color": 0}])";
    auto edges = [](const std::string& ends) {
        return R"("edges": [{"vertices": )" + ends + R"(, "name": "", "color": 0}])";
    };
    auto part = [](const std::string& bodies) {
        return R"({"format": "quennic part", "version": 1, "units": "millimetres", "bodies": [)" + bodies +
               R"(], "instances": []})";
    };
    auto body = [&](const std::string& extra) {
        return R"({"name": "b", "color": 3, "type": 5601, )" + extra + "}";
    };
    // The message is a fragment that the journal line must contain. For a bad value it is the path
    // to it, such as bodies[0].edges[0].vertices[1], so whoever reads the journal can find the
    // place in the file.
    struct Case {
        const char* what;
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {"not JSON", "{ bodies: ", qsim::MODEL_FILE_MALFORMED, "not JSON"},
        {"another format", R"({"format": "something else", "version": 1})", qsim::MODEL_FILE_MALFORMED, "part.format"},
        {"newer version",
         R"({"format": "quennic part", "version": 2, "units": "millimetres", "bodies": [], "instances": []})",
         qsim::MODEL_FILE_MALFORMED, "unsupported version 2"},
        {"unknown units",
         R"({"format": "quennic part", "version": 1, "units": "furlongs", "bodies": [], "instances": []})",
         qsim::MODEL_FILE_MALFORMED, "furlongs"},
        {"vertex index out of range", part(body(R"("layer": 1, )" + box + ", " + edges("[0, 3]"))),
         qsim::MODEL_FILE_MALFORMED, "bodies[0].edges[0].vertices[1]"},
        {"layer out of range", part(body(R"("layer": 257, )" + box + ", " + edges("[0, 1]"))),
         qsim::MODEL_FILE_MALFORMED, "bodies[0].layer"},
        {"short matrix",
         R"({"format": "quennic part", "version": 1, "units": "inches", "bodies": [], "instances": [{"component": "a.prt", "matrix": [1, 0]}]})",
         qsim::MODEL_FILE_MALFORMED, "instances[0].matrix"},
    };
    // One dump serves all the cases, because none of them may leave anything behind for the next.
    std::string before = qsim::canonical_dump();
    int serial = 0;
    for (const Case& c : cases) {
        // Each case has a file name of its own, from bad1.prt on, so a journal line left by an
        // earlier case cannot satisfy the check for a later one.
        std::string name = "bad" + std::to_string(++serial) + ".prt";
        write_file(dir + "/" + name, c.text);
        // The tag starts as something other than NULL_TAG and the status starts at zero, so both
        // expectations can hold only if the failing call writes them.
        tag_t part_tag = 99;
        PART_load_status_s status{};
        EXPECT_EQ(BASE_open_part(host_file(name).c_str(), &part_tag, &status), c.code) << c.what;
        EXPECT_EQ(part_tag, NULL_TAG) << c.what;
        EXPECT_EQ(status.failed, 1) << c.what;
        // The newest line is the one this call wrote; the check for emptiness comes first because
        // back() needs at least one line.
        std::vector<std::string> journal = sim::journal_lines("part");
        ASSERT_FALSE(journal.empty());
        EXPECT_THAT(journal.back(), HasSubstr(name)) << c.what;
        EXPECT_THAT(journal.back(), HasSubstr(c.message)) << c.what;
    }
    tag_t missing = NULL_TAG;
    // A file that is not there has its own code, apart from a malformed one, and the call takes a
    // null status.
    EXPECT_EQ(BASE_open_part(host_file("absent.prt").c_str(), &missing, nullptr), qsim::MODEL_FILE_MISSING);
    EXPECT_EQ(qsim::canonical_dump(), before);
}

TEST_F(HostModelTest, FailedSaveReportsLeavesNoFileAndKeepsTheOldOne)
{
    // Making the part succeeds although its folder does not exist: the disk is first touched by
    // the save, so that is where the failure appears.
    tag_t nowhere = new_part(host_file("no-such-folder\\part.prt"));
    PART_save_failure_s failures;
    // The failure is reported twice, as the returned code and as an entry in the list of failures,
    // and the two must agree.
    EXPECT_EQ(PART_save(nowhere, &failures, 50), qsim::MODEL_SAVE_FAILED);
    EXPECT_EQ(failures.n_failures, 1);
    EXPECT_EQ(failures.statuses[0], qsim::MODEL_SAVE_FAILED);
    EXPECT_FALSE(std::filesystem::exists(dir + "/no-such-folder"));

    /* a good file survives a save that fails */
    tag_t part = new_part(host_file("kept.prt"));
    // A body gives the file some content, so the comparison of bytes below would notice a file
    // that was emptied or cut short.
    new_body();
    ASSERT_EQ(PART_save(part, nullptr, 50), 0);
    std::string good = read_file(dir + "/kept.prt");
    // Arms the next PART_save to fail with 4242. A good file already stands at that path, so this
    // is the case in which a failed save could do damage.
    sim::fault_arm("PART_save", 1, 4242);
    EXPECT_EQ(PART_save(part, &failures, 50), 4242);
    EXPECT_EQ(read_file(dir + "/kept.prt"), good);
    // One entry, from the good save alone: neither the part without a folder nor the failed second
    // save is recorded as saved.
    EXPECT_THAT(qsim::saved_files(), ElementsAre(host_file("kept.prt")));
    EXPECT_FALSE(file_exists(dir + "/kept.prt.saving"));
}

/* ---- undo ------------------------------------------------------------------------- */

TEST_F(HostModelTest, UndoToMarkRollsBackPartsBodiesInstancesAndKernelPartitions)
{
    // The body goes into this part, since it is the work part at that moment. Both are older than
    // the mark and must survive the rollback.
    tag_t earlier = new_part(host_file("earlier.prt"));
    tag_t kept_body = new_body();
    // The state to return to is taken before the mark is set. The count of living kernel entities
    // is kept separately, so the kernel is checked by itself as well as through the dump.
    std::string before = qsim::canonical_dump();
    long kernel_before = bvk::alive_count();

    int error = -1;
    int mark = UNDO_ZR_set_mark(0, "VELMOR_import", &error);
    ASSERT_EQ(error, 0);
    ASSERT_NE(mark, 0);
    /* what an import does after its mark */
    int partition = 0;
    // The new partition becomes the current one, and the box made below is built while it is.
    // Rolling back must remove the partition and the box.
    ASSERT_EQ(UNDO_BV_cre_partition(&partition), 0);
    EXPECT_EQ(bvk::partition_current(), partition);
    tag_t child = new_part(host_file("child.prt"));
    BM_ENTITY_t box = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    tag_t new_host_body = NULL_TAG;
    // The child is the work part by now, so this body belongs to a part that the rollback removes
    // altogether.
    es7008(box, &new_host_body, &error);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(PART_save(child, nullptr, 50), 0);
    ASSERT_EQ(ASSY_add_part_to_assembly(earlier, child, nullptr, nullptr, -1, identity, 1, nullptr), 0);
    // These lines change an object that is older than the mark. The rollback cannot merely drop
    // what is new; it has to bring the earlier name, colour and layer back.
    Quennic::OM::UserObjectName::Set(kept_body, Quennic::UString::from_locale("renamed"));
    ES_write_color(kept_body, 4);
    ES_layer_move_entity(kept_body, 9);
    LAYER_set_selectable_in_work_view(9, true);
    PART_set_displayed_part(earlier);
    // Set after the first mark, so undoing to the first one must discard it. The mark that is
    // undone to stays valid until it is deleted, as the expectations below show.
    int later = UNDO_ZR_set_mark(0, "later", &error);
    ASSERT_NE(later, 0);
    // Guards the final comparison: if the dump did not notice any of these changes, finding it
    // equal after the undo would prove nothing.
    ASSERT_NE(qsim::canonical_dump(), before);

    ASSERT_EQ(UNDO_ZR_undo_to_mark(mark, nullptr), 0);
    EXPECT_FALSE(bvk::partition_exists(partition));
    EXPECT_FALSE(bvk::alive(box));
    EXPECT_EQ(bvk::alive_count(), kernel_before);
    EXPECT_THAT(qsim::undo_marks(), ElementsAre("VELMOR_import"));
    EXPECT_EQ(UNDO_ZR_undo_to_mark(later, nullptr), qsim::MODEL_NO_SUCH_MARK);
    /* the file written stays, as does the record of its saving */
    EXPECT_TRUE(file_exists(dir + "/child.prt"));
    EXPECT_THAT(qsim::saved_files(), ElementsAre(host_file("child.prt")));

    // The dump to compare with was taken while no mark was set, so the remaining mark goes before
    // the comparison.
    ASSERT_EQ(UNDO_ZR_delete_mark(mark, nullptr), 0);
    EXPECT_TRUE(qsim::undo_marks().empty());
    EXPECT_EQ(qsim::canonical_dump(), before);
    EXPECT_FALSE(PART_is_part_loaded(host_file("child.prt").c_str()));
}

/* An assembly's instances are kept in blocks: a mark taken, and a rollback made, in the
 * middle of one must keep every placement, in order, with more placed afterwards. */
TEST_F(HostModelTest, PlacementsAroundAnUndoMarkStayInOrderAcrossTheirBlocks)
{
    tag_t top = new_part(host_file("top.prt"));
    tag_t child = new_part(host_file("child.prt"));
    std::vector<double> placed_x;
    // Each placement takes the number placed so far as its x shift and adds it to the expected
    // list. A failed ASSERT leaves only this lambda, so the test goes on, already marked as
    // failed.
    auto place = [&](int count) {
        for (int i = 0; i < count; ++i) {
            double placed[16];
            std::copy(identity, identity + 16, placed);
            placed[3] = static_cast<double>(placed_x.size());
            ASSERT_EQ(ASSY_add_part_to_assembly(top, child, nullptr, nullptr, -1, placed, 1, nullptr), 0);
            placed_x.push_back(placed[3]);
        }
    };
    // Reads the x shifts back in the order in which the part holds its instances, so a lost,
    // doubled or moved placement shows as a difference between two lists.
    auto placed_in_top = [&] {
        std::vector<double> x;
        for (const qsim::InstanceRecord& instance : record_of(top).instances)
            x.push_back(instance.matrix[3]);
        return x;
    };
    place(20);
    int error = -1;
    int mark = UNDO_ZR_set_mark(0, "VELMOR_import", &error);
    ASSERT_EQ(error, 0);
    place(300);
    EXPECT_EQ(placed_in_top(), placed_x);
    ASSERT_EQ(UNDO_ZR_undo_to_mark(mark, nullptr), 0);
    // The expected list shrinks together with the model, so the next hundred placements take the
    // shifts 20 to 119 again. Leftovers of the 300 that were undone would show as repeated or
    // extra values.
    placed_x.resize(20);
    EXPECT_EQ(placed_in_top(), placed_x);
    place(100);
    EXPECT_EQ(placed_in_top(), placed_x);
}

TEST_F(HostModelTest, DeletingAMarkKeepsTheModelAndRefusedMarksSetNothing)
{
    int error = -1;
    int mark = UNDO_ZR_set_mark(0, "first", &error);
    // Made after the mark, so an undo would remove it. Deleting the mark must keep it, and the
    // refused undo that follows must not touch it either.
    tag_t part = new_part(host_file("stays.prt"));
    ASSERT_EQ(UNDO_ZR_delete_mark(mark, nullptr), 0);
    EXPECT_TRUE(qsim::undo_marks().empty());
    EXPECT_EQ(UNDO_ZR_undo_to_mark(mark, nullptr), qsim::MODEL_NO_SUCH_MARK);
    EXPECT_EQ(PART_ask_part_of_filename(host_file("stays.prt").c_str()), part);

    // A refused mark is reported in two places, a mark of 0 and the code in the error argument.
    // The error must be read, since the return value alone does not tell the cause.
    qsim::set_undo_mark_failure(1055);
    EXPECT_EQ(UNDO_ZR_set_mark(0, "refused", &error), 0);
    EXPECT_EQ(error, 1055);
    sim::fault_arm("UNDO_ZR_set_mark", 1, 31);
    // The standing refusal is lifted before the next call, so the code 31 can only come from the
    // armed fault.
    qsim::set_undo_mark_failure(0);
    EXPECT_EQ(UNDO_ZR_set_mark(0, "faulted", &error), 0);
    EXPECT_EQ(error, 31);
    EXPECT_TRUE(qsim::undo_marks().empty());
}

/* ---- names ------------------------------------------------------------------------ */

TEST_F(HostModelTest, TemporaryNamesShortenToThirtyCharactersWithoutSplittingOne)
{
    const std::string e_acute = "\xC3\xA9";     /* 2 bytes */
    const std::string euro = "\xE2\x82\xAC";    /* 3 bytes */
    const std::string clef = "\xF0\x9D\x84\x9E"; /* 4 bytes */
    // Repeats a text n times; for the longer characters n counts characters and not bytes.
    auto times = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += text;
        return out;
    };
    // All limits count characters. Twenty-nine 'c' and two é make 31 characters in 33 bytes;
    // cutting to 30 characters leaves one whole é and 31 bytes, while a cut at 30 bytes would
    // split it. Forty euro signs take 120 bytes and keep 90. A clef counts as one character,
    // although UTF-16 would need two units for it.
    struct Case {
        const char* what;
        std::string name;
        int characters;
        bool fits;
        std::string shortened;
    } cases[] = {
        {"30 ASCII", times("a", 30), 30, true, times("a", 30)},
        {"31 ASCII", times("b", 31), 31, false, times("b", 30)},
        {"two-byte at the cut", times("c", 29) + e_acute + e_acute, 31, false, times("c", 29) + e_acute},
        {"all three-byte", times(euro, 40), 40, false, times(euro, 30)},
        {"four-byte", times(clef, 31), 31, false, times(clef, 30)},
    };
    for (const Case& c : cases) {
        // The cases are written in UTF-8; the host takes narrow text in its locale.
        std::string narrow = in_host_locale(c.name);
        if (narrow.empty())
            continue; /* no spelling in this code page */
        Quennic::UString name = Quennic::UString::from_locale(narrow.c_str());
        EXPECT_EQ(name.length(), c.characters) << c.what;
        EXPECT_EQ(Quennic::TemporaryNameLength(name, 30), c.fits) << c.what;
        char buffer[TEMPORARY_NAME_BUFFER];
        // The buffer is filled beforehand, so a result without its terminating zero would run on
        // into the 'x' characters and fail the comparison.
        std::memset(buffer, 'x', sizeof buffer);
        Quennic::TemporaryNameString(name, buffer, 4);
        EXPECT_EQ(std::string(buffer), in_host_locale(c.shortened)) << c.what;
        // The shortened text must be stable: turned back into a host string it has to pass the
        // same length check that the full name may have failed.
        Quennic::UString back = Quennic::TemporaryNameUString(buffer);
        EXPECT_LE(back.length(), 30) << c.what;
        EXPECT_TRUE(Quennic::TemporaryNameLength(back, 30)) << c.what;
    }
#if !defined(_WIN32)
    // A byte that is no character of the locale becomes U+FFFD, wherever it stands.
    const struct {
        // The bad bytes stand at chosen places relative to groups of eight: inside the first
        // group, just after it, and as the last byte of the second. In the last case a good é lies
        // across the first boundary; 7 letters, é, 9 letters and one replacement give 18
        // characters.
        const char* narrow;
        int characters;
        const char* utf8;
    } broken_cases[] = {
        {"ab\xFF", 3, "ab\xEF\xBF\xBD"},
        {"abcdefgh\xFF", 9, "abcdefgh\xEF\xBF\xBD"},
        {"abcdefghijklmno\xFFp", 17, "abcdefghijklmno\xEF\xBF\xBDp"},
        {"abcdefg\xC3\xA9hijklmnop\xC3", 18, "abcdefg\xC3\xA9hijklmnop\xEF\xBF\xBD"},
    };
    for (const auto& c : broken_cases) {
        Quennic::UString broken = Quennic::UString::from_locale(c.narrow);
        EXPECT_EQ(broken.length(), c.characters) << c.utf8;
        EXPECT_STREQ(broken.utf8(), c.utf8);
    }
#endif
}

TEST_F(HostModelTest, EmptyAndFullHostStringsCopyAndAssignAsValues)
{
    // The literal is split before "che" because a hex escape takes in every hex digit that follows
    // it, and 'c' is one. The same split appears wherever such a byte is followed by a letter from
    // a to f.
    const Quennic::UString made, from_nothing = Quennic::UString::from_locale(""),
                                 from_null = Quennic::UString::from_locale(nullptr),
                                 full = Quennic::UString::from_locale(in_host_locale("Fl\xC3\xA4" "che").c_str());
    // The cases hold references, so the strings themselves are used in the loop below and must
    // outlive the table.
    struct Case {
        const char* what;
        const Quennic::UString& value;
        const char* utf8;
    } cases[] = {{"made empty", made, ""},
                 {"from empty text", from_nothing, ""},
                 {"from no text", from_null, ""},
                 {"from text", full, "Fl\xC3\xA4" "che"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(c.value.utf8(), c.utf8) << c.what;
        EXPECT_EQ(c.value.empty(), *c.utf8 == '\0') << c.what;
        Quennic::UString copy(c.value);
        EXPECT_STREQ(copy.utf8(), c.utf8) << c.what;
        // Runs through every pair of old and new value, 16 in all, so empty over full, full over
        // empty and like over like are each assigned once.
        for (const Case& before : cases) {
            Quennic::UString assigned(before.value);
            assigned = c.value;
            EXPECT_STREQ(assigned.utf8(), c.utf8) << before.what << " = " << c.what;
            EXPECT_EQ(assigned.length(), c.value.length()) << before.what << " = " << c.what;
            // Assigning a string to itself must keep the text; releasing the old text before
            // taking the new one would lose it here.
            assigned = assigned;
            EXPECT_STREQ(assigned.utf8(), c.utf8) << c.what << " assigned to itself";
        }
    }
    // Six characters although the UTF-8 form takes seven bytes, because the ä needs two.
    EXPECT_EQ(full.length(), 6);
    EXPECT_EQ(made.length(), 0);
    // A copy keeps its text after every string it came from is gone or holds another.
    Quennic::UString kept;
    {
        Quennic::UString first = Quennic::UString::from_locale("bracket"), second(first);
        kept = second;
        first = made;
        second = full;
    }
    EXPECT_STREQ(kept.utf8(), "bracket");
}

TEST_F(HostModelTest, WholeNarrowNameIsAHostStringAndNamesLandOnObjects)
{
    long long bytes_before = qsim::bytes_in_use();
    Quennic::UString name = Quennic::UString::from_locale("bracket.prt.3");
    // Without a buffer argument the call allocates the text and the caller has to give it back
    // with SM_free.
    char* narrow = Quennic::TemporaryNameString(name);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "bracket.prt.3");
    // The reported size includes the terminating zero: 13 characters give 14.
    EXPECT_EQ(SM_length(narrow), std::strlen("bracket.prt.3") + 1);
    SM_free(narrow);
    // The host string is still alive at this point, so the count covers what the host's allocator
    // handed out and not the string's own storage.
    EXPECT_EQ(qsim::bytes_in_use(), bytes_before);

    tag_t body = new_body();
    EXPECT_EQ(Quennic::OM::UserObjectName::Set(body, name), 0);
    at020(&body);
    EXPECT_EQ(record_of(qsim::work_part()).bodies[0].name, "bracket.prt.3");
    EXPECT_THAT(sim::journal_lines("name"), ::testing::Contains("at020 " + std::to_string(body)));
    // The same unknown tag is reported in two ways: Set returns the code, while at020 raises it as
    // an exception.
    EXPECT_EQ(Quennic::OM::UserObjectName::Set(987654, name), qsim::MODEL_UNKNOWN_TAG);
    tag_t unknown = 987654;
    EXPECT_EQ(raised_code([&] { at020(&unknown); }), qsim::MODEL_UNKNOWN_TAG);
}

/* ---- colours and layers ----------------------------------------------------------- */

TEST_F(HostModelTest, ClosestColourIsTheNearestPaletteEntryOrNone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Components run from 0 to 1. A little over is still matched, as 1.3 with 1 and 1 gives White,
    // but 2, 2, 2 is too far off, and so is a colour given on a scale up to 255. A component that
    // is not a finite number also gives none.
    struct Case {
        double r, g, b;
        const char* expected; /* palette name, or nullptr for none */
    } cases[] = {
        {1, 0, 0, "Red"},        {0.9, 0.1, 0.05, "Red"},   {0, 0, 1, "Blue"},
        {0.48, 0.52, 0.5, "Medium Grey"}, {1.3, 1, 1, "White"},
        {nan, 0, 0, nullptr},    {0, inf, 0, nullptr},       {2, 2, 2, nullptr},
        {255, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        int number = UICO_ask_closest_color(0, c.r, c.g, c.b, 1);
        if (!c.expected) {
            EXPECT_EQ(number, 0) << c.r << " " << c.g << " " << c.b;
            continue;
        }
        // Colour numbers start at 1 and the palette's index at 0. The range is checked fatally
        // first, because a number of 0 would read the entry before the first.
        ASSERT_GE(number, 1);
        ASSERT_LE(number, static_cast<int>(qsim::palette().size()));
        EXPECT_STREQ(qsim::palette()[number - 1].name, c.expected);
        EXPECT_EQ(qsim::palette()[number - 1].number, number);
    }
    tag_t body = new_body();
    // Writing a colour accepts 1 up to the size of the palette, so the two values tried are the
    // nearest ones outside.
    EXPECT_EQ(ES_write_color(body, 0), qsim::MODEL_BAD_COLOUR);
    EXPECT_EQ(ES_write_color(body, static_cast<int>(qsim::palette().size()) + 1), qsim::MODEL_BAD_COLOUR);
}

TEST_F(HostModelTest, LayersOutsideOneTo256AreRefusedWithAHostError)
{
    tag_t body = new_body();
    // The two calls refuse the same layers differently: moving an object raises an exception,
    // while setting a layer selectable returns the code.
    for (int layer : {0, 257, -3, 1000}) {
        EXPECT_EQ(raised_code([&] { ES_layer_move_entity(body, layer); }), qsim::MODEL_BAD_LAYER) << layer;
        EXPECT_EQ(LAYER_set_selectable_in_work_view(layer, true), qsim::MODEL_BAD_LAYER) << layer;
    }
    // A new body lies on layer 1, and the refused moves have not changed that.
    EXPECT_EQ(record_of(qsim::work_part()).bodies[0].layer, 1);
    for (int layer : {1, 256}) {
        EXPECT_EQ(ES_layer_move_entity(body, layer), 0);
        EXPECT_EQ(record_of(qsim::work_part()).bodies[0].layer, layer);
    }
    // Moving a body onto a layer does not make the layer selectable; that takes a call of its own.
    EXPECT_FALSE(qsim::selectable_in_work_view(256));
    EXPECT_EQ(LAYER_set_selectable_in_work_view(256, true), 0);
    EXPECT_TRUE(qsim::selectable_in_work_view(256));
}

TEST_F(HostModelTest, SelectableMaskHandedBackIsTheOneSaved)
{
    // Eight words of 32 bits give one bit for each of the 256 layers. The words differ in their
    // highest and lowest bits and are unevenly placed, so words that were swapped, shifted or cut
    // would not compare equal.
    const std::vector<unsigned> pattern = {0x1u, 0x80000000u, 0xF0F0F0F0u, 0, 0, 0x12345678u, 0, 0xFFFFFFFFu};
    qsim::set_global_selectable_mask(pattern);
    LAYER_mask_t saved;
    LAYER_ask_global_selectable_mask(saved);
    EXPECT_EQ(std::vector<unsigned>(saved, saved + LAYER_MASK_WORDS), pattern);

    // The mask is first cleared and seen to be clear, so that finding the pattern again afterwards
    // is the work of the calls that hand it back.
    LAYER_mask_t changed = {};
    dsp464(changed);
    EXPECT_EQ(qsim::global_selectable_mask(), std::vector<unsigned>(LAYER_MASK_WORDS, 0u));
    dsp464(saved);
    dsp466(saved);
    EXPECT_EQ(qsim::global_selectable_mask(), pattern);
    std::vector<std::string> display = sim::journal_lines("display");
    // Three lines: the clearing, then the saved mask through each of the two calls. Asking for the
    // mask adds no line. Each word is written as eight hex digits, with leading zeros.
    ASSERT_EQ(display.size(), 3u);
    EXPECT_EQ(display[1], "dsp464 00000001 80000000 f0f0f0f0 00000000 00000000 12345678 00000000 ffffffff");
    EXPECT_EQ(display[2], "dsp466 00000001 80000000 f0f0f0f0 00000000 00000000 12345678 00000000 ffffffff");
}

TEST_F(HostModelTest, Mtx3IsEqualElementwiseWithinTolerance)
{
    double zeros[9] = {};
    // The last element differs by exactly the tolerance and still counts as equal, so the limit is
    // included; the 2e-10 in the next matrix is beyond it.
    double tiny[9] = {1e-11, -1e-11, 0, 0, 0, 0, 0, 0, 1e-10};
    double off[9] = {0, 0, 0, 0, 2e-10, 0, 0, 0, 0};
    // Comparisons with NaN are false, so a check that looks for a difference above the tolerance
    // would pass this one. The function has to demand a difference within the tolerance.
    double nan[9] = {std::numeric_limits<double>::quiet_NaN()};
    EXPECT_TRUE(MTX3_is_equal(tiny, zeros, 1e-10));
    EXPECT_FALSE(MTX3_is_equal(off, zeros, 1e-10));
    EXPECT_FALSE(MTX3_is_equal(nan, zeros, 1e-10));
}

/* ---- parts and the naming rule ---------------------------------------------------- */

TEST_F(HostModelTest, NamingRuleForNewParts)
{
    const std::string folder = "C:\\out\\";
    // PART_MAX_FILENAME counts the terminating zero, so the longest name has one character fewer.
    // The folder's part is subtracted, which makes the whole path exactly that long; one 'x' more
    // must be refused.
    const std::string longest(PART_MAX_FILENAME - 1 - folder.size(), 'n');
    // A device name is judged by what stands before the first dot, without trailing spaces and in
    // either case: "nul .txt" is refused, "CON_proe.prt" is not. COM and LPT need a digit from 1
    // to 9 and nothing more, so COM0 and COM10 pass. A colon is good only after the drive letter,
    // and both slashes divide folders. A database name needs exactly two filled parts after @DB.
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"C:\\out\\bracket_proe.prt", true},
        {"bracket_proe.prt", true},
        {"C:\\out\\my part-1.v2.prt", true},
        {"C:/parts/DO_NOT_SAVE", true},
        {"do_not_save", true},
        {"C:\\out\\Fl\xC3\xA4" "che.prt", true},
        /* what Windows takes: every character but the refused ones */
        {"C:\\out\\bolt(M8)_proe.prt", true},
        {"C:\\out\\PART#2_proe.prt", true},
        {"C:\\out\\A&B, nut;m6 x+y=z o'ring [1] {2} ~%$@!^`_proe.prt", true},
        {"C:\\out\\del\x7f.prt", true},
        {folder + longest, true},
        {folder + longest + "x", false},
        {"", false},
        {"C:\\out\\", false},
        {"C:\\out\\a*b.prt", false},
        {"C:\\out\\what?.prt", false},
        {"C:\\out\\a<b.prt", false},
        {"C:\\out\\a>b.prt", false},
        {"C:\\out\\a\"b.prt", false},
        {"C:\\out\\a|b.prt", false},
        {"C:\\o|ut\\a.prt", false},
        {"C:\\out\\a:b.prt", false},
        {"C:\\out\\a\x01" "b.prt", false},
        {"C:\\out\\tab\t.prt", false},
        {"C:\\out\\CON", false},
        {"C:\\out\\con.prt", false},
        {"C:\\out\\Lpt3.prt", false},
        {"C:\\out\\nul.txt_proe.prt", false},
        {"C:\\out\\nul .txt", false},
        {"C:\\out\\CON_proe.prt", true},
        {"C:\\out\\_nul.txt_proe.prt", true},
        {"C:\\out\\COM10.prt", true},
        {"C:\\out\\aux", false},
        {"C:\\out\\Com1 .prt", false},
        {"C:\\out/nul", false},
        {"C:\\out\\COM0.prt", true},
        {"C:\\out\\LPT", true},
        {"C:\\out\\PRNX.prt", true},
        {"C:/out\\mixed/last.prt", true},
        {"C:\\o:ut\\a.prt", false},
        {"C:\\out\\trailing.", false},
        {"C:\\out\\trailing ", false},
#if !defined(_WIN32)
        {"C:\\out\\bad\xFF.prt", false}, /* no UTF-8 character */
#endif
        {"@DB\\bracket_proe\\A", true},
        {"@DB\\bracket_proe\\", false},
        {"@DB\\bra*cket\\A", false},
        {"@DB\\a\\b\\c", false},
        {"work_part", false}, /* loaded */
    };
    // The quotes in the message make a trailing blank or an empty name visible.
    for (const Case& c : cases)
        EXPECT_EQ(PART_validate_name_for_creation(c.name.c_str()), c.accepted) << '"' << c.name << '"';

    // This name passed the rule above, so only the explicit refusal can now stop it. It applies to
    // that one name, and making a part meets the same refusal as asking beforehand.
    qsim::refuse_part_name("C:\\out\\bracket_proe.prt");
    EXPECT_FALSE(PART_validate_name_for_creation("C:\\out\\bracket_proe.prt"));
    EXPECT_TRUE(PART_validate_name_for_creation("C:\\out\\bracket_1_proe.prt"));
    tag_t part = 5;
    EXPECT_EQ(JA_PART_new_display("C:\\out\\bracket_proe.prt", PART_NEW_MILLIMETRES, &part), qsim::MODEL_NAME_REFUSED);
    EXPECT_EQ(part, NULL_TAG);
}

TEST_F(HostModelTest, NewPartBecomesDisplayedAndWorkAndItsNameIsTaken)
{
    // Kept so that the first part can be made the displayed one again at the end.
    tag_t original = qsim::work_part();
    tag_t inch = new_part(host_file("inch.prt"), PART_NEW_INCHES);
    EXPECT_EQ(PART_ask_units(inch), PART_UNITS_INCHES);
    EXPECT_EQ(qsim::work_part(), inch);
    EXPECT_EQ(qsim::displayed_part(), inch);
    tag_t mm = new_part(host_file("mm.prt"), PART_NEW_MILLIMETRES);
    EXPECT_EQ(PART_ask_units(mm), PART_UNITS_MILLIMETRES);

    tag_t again = 5;
    // Differs from the loaded name only in the case of its letters and counts as the same file.
    // The refusal also clears the tag, which started as 5.
    EXPECT_EQ(JA_PART_new_display(host_file("INCH.PRT").c_str(), PART_NEW_INCHES, &again), qsim::MODEL_PART_LOADED);
    EXPECT_EQ(again, NULL_TAG);
    // Neither of the two units. The failed call must not change the work part either, which the
    // next line checks.
    EXPECT_EQ(JA_PART_new_display(host_file("x.prt").c_str(), 2, &again), qsim::MODEL_BAD_ARGUMENT);
    EXPECT_EQ(qsim::work_part(), mm);

    EXPECT_TRUE(PART_is_part_loaded(host_file("inch.prt").c_str()));
    EXPECT_EQ(PART_ask_part_of_filename(host_file("mm.prt").c_str()), mm);
    char name[PART_MAX_FILENAME];
    PART_ask_filename_of_part(inch, name);
    EXPECT_EQ(std::string(name), host_file("inch.prt"));
    EXPECT_EQ(raised_code([&] { PART_ask_filename_of_part(987654, name); }), qsim::MODEL_UNKNOWN_TAG);

    // Setting the displayed part moves the work part along with it.
    ASSERT_EQ(PART_set_displayed_part(original), 0);
    EXPECT_EQ(qsim::displayed_part(), original);
    EXPECT_EQ(qsim::work_part(), original);
    /* no part holds itself, at any depth */
    ASSERT_EQ(ASSY_add_part_to_assembly(inch, mm, nullptr, nullptr, -1, identity, 1, nullptr), 0);
    EXPECT_EQ(ASSY_add_part_to_assembly(mm, inch, nullptr, nullptr, -1, identity, 1, nullptr),
              qsim::MODEL_ASSEMBLY_CYCLE);
    EXPECT_EQ(ASSY_add_part_to_assembly(mm, mm, nullptr, nullptr, -1, identity, 1, nullptr), qsim::MODEL_ASSEMBLY_CYCLE);
}

TEST_F(HostModelTest, FileNamesAreTheSameWithoutRegardToTheCaseOfAsciiLettersAlone)
{
    // Every neighbour of the capitals in ASCII, and a character whose first byte would be
    // a capital but for its high bit; each padding puts them at another place in the
    // eight-byte words of a name and in the bytes after the last whole word.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    // A capital and its small letter differ by 0x20, and so do the pairs tried here: @ is 0x40 and
    // ` is 0x60, _ is 0x5F and DEL is 0x7F. The byte 0xC3 without its high bit would be 0x43, a
    // 'C'. Folding that skips the range check would take these for the same name.
    for (size_t padding = 0; padding < 8; ++padding) {
        const std::string made = host_file(std::string(padding, 'p') + "Mixed@Case[Of]_Names_\xC3\x84_az.prt");
        tag_t part = new_part(made, PART_NEW_MILLIMETRES);
        struct Case {
            const char* what;
            std::string asked;
            bool same;
        } cases[] = {
            {"as made", made, true},
            {"ASCII letters in capitals", capitals(made), true},
            {"@ is no capital of `", replaced(made, "@", "`"), false},
            {"[ is no capital of {", replaced(made, "[", "{"), false},
            {"] is no capital of }", replaced(made, "]", "}"), false},
            {"_ is no capital of DEL", replaced(made, "_", "\x7F"), false},
            {"a byte with its high bit set is no capital", replaced(made, "\xC3\x84", "\xE3\x84"), false},
            {"nor is a letter out of ASCII", replaced(made, "\xC3\x84", "\xC3\xA4"), false},
            {"a byte more", made + "x", false},
        };
        for (const Case& c : cases) {
            // Both ways of asking must agree, since either one may be used to decide whether a
            // name is free.
            EXPECT_EQ(PART_ask_part_of_filename(c.asked.c_str()), c.same ? part : NULL_TAG) << c.what << ": " << c.asked;
            EXPECT_EQ(PART_is_part_loaded(c.asked.c_str()), c.same) << c.what << ": " << c.asked;
        }
    }
}

TEST_F(HostModelTest, FindsEachOfManyPartsByNameAndForgetsThoseMadeAfterAnUndoMark)
{
    // Enough parts that the index grows several times and names share slots; an undo
    // mark's copy must answer for its own parts alone.
    const int before_mark = 300, after_mark = 300;
    auto name_of = [&](int i) { return host_file("Part_" + std::to_string(i) + ".prt"); };
    std::vector<tag_t> parts;
    for (int i = 0; i < before_mark; ++i)
        parts.push_back(new_part(name_of(i)));
    int error = 0;
    int mark = UNDO_ZR_set_mark(0, "before the rest", &error);
    ASSERT_EQ(error, 0);
    for (int i = before_mark; i < before_mark + after_mark; ++i)
        parts.push_back(new_part(name_of(i)));
    // Expects the first made parts to be found and the others not. It asks in capitals, so each
    // lookup also needs the folding of case, and it asks for each name with one letter more, which
    // belongs to no part.
    auto expect_found = [&](int made) {
        for (int i = 0; i < before_mark + after_mark; ++i) {
            SCOPED_TRACE(name_of(i));
            EXPECT_EQ(PART_ask_part_of_filename(capitals(name_of(i)).c_str()), i < made ? parts[i] : NULL_TAG);
            EXPECT_EQ(PART_ask_part_of_filename((name_of(i) + "x").c_str()), NULL_TAG);
        }
    };
    // All 600 are found before the undo, so the 300 missing afterwards are missing because of it.
    expect_found(before_mark + after_mark);
    UNDO_ZR_undo_to_mark(mark, nullptr);
    expect_found(before_mark);
}

#if defined(__GLIBC__)
TEST_F(HostModelTest, ResetGivesBackWhatAHostOfManyPartsHeld)
{
    // malloc's count of bytes in use before and after a reset, around a round of many
    // parts.  A small round first makes what a process keeps once (the allocator's own
    // caches among it); storage that a reset keeps grows with the parts, so the large
    // round shows it beyond what the small one left.
    auto round = [&](int n_parts) {
        // The names are longer than what a std::string keeps inside itself, so each one takes heap
        // storage that the count can see.
        auto name_of = [&](int i) {
            return host_file("a_part_with_a_name_long_enough_to_be_held_apart_" + std::to_string(i) + ".prt");
        };
        for (int i = 0; i < n_parts; ++i)
            new_part(name_of(i));
        // Lookups are part of the round, so anything the host might keep from answering them is
        // counted too.
        for (int i = 0; i < n_parts; i += 7)
            ASSERT_TRUE(PART_is_part_loaded(name_of(i).c_str()));
        reset_platform();
    };
    round(100);
    size_t in_use_before = mallinfo2().uordblks;
    if (in_use_before == 0)
        GTEST_SKIP() << "this allocator does not count its bytes in use (a sanitizer's)";
    round(2000);
    // Subtracted as signed numbers: fewer bytes in use after the round than before is a good
    // result, and unsigned values would wrap to a huge one.
    long long kept = (long long)mallinfo2().uordblks - (long long)in_use_before;
    // The limit is about 8 bytes for each of the 2000 parts, while a single name takes more than
    // 48, so keeping even the names alone would go well past it.
    EXPECT_LT(kept, 16 * 1024) << "bytes still in use after the reset";
}
#endif

/* ---- database manager ------------------------------------------------------------- */

TEST_F(HostModelTest, DatabaseManagerFindsDecodesAndSavesDatabaseParts)
{
    EXPECT_FALSE(RTENV_ask_zrmanager_active());
    qsim::set_zrmanager_active(true);
    EXPECT_TRUE(RTENV_ask_zrmanager_active());
    qsim::set_zrmgr_folder(to_host(dir));

    // This part exists in the database only; no test code has made or opened it, yet asking for it
    // gives a tag.
    qsim::zrmgr_add_part("bracket_proe");
    tag_t found = 5;
    EXPECT_EQ(ZRMGR_ask_part_tag("bracket_proe", &found), 0);
    EXPECT_NE(found, NULL_TAG);
    // Being absent from the database is an answer and not an error: the call returns 0 and writes
    // NULL_TAG over the tag found before.
    EXPECT_EQ(ZRMGR_ask_part_tag("bracket_1_proe", &found), 0);
    EXPECT_EQ(found, NULL_TAG);

    EXPECT_FALSE(PART_validate_name_for_creation("@DB\\bracket_proe\\A")) << "the database holds it";
    // A new part under a database name is known to the database at once, before any save.
    tag_t part = new_part("@DB\\bracket_1_proe\\A");
    EXPECT_EQ(ZRMGR_ask_part_tag("bracket_1_proe", &found), 0);
    EXPECT_EQ(found, part);

    // Decoding turns a database name into the path of a file in the folder set above, joining the
    // two parts with an underscore: bracket_1_proe and A give bracket_1_proe_A.prt. The part is
    // found under that path as well. The text belongs to the caller, who frees it.
    char* file = nullptr;
    ASSERT_EQ(ZRMGR_decode_cli_part_file("@DB\\bracket_1_proe\\A", &file), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file), to_host(dir) + "\\bracket_1_proe_A.prt");
    EXPECT_TRUE(PART_is_part_loaded(file));
    EXPECT_EQ(PART_ask_part_of_filename(file), part);
    SM_free(file);
    // An ordinary file name comes back unchanged but still as an allocated text, so the caller
    // frees it in the same way.
    ASSERT_EQ(ZRMGR_decode_cli_part_file("C:\\out\\bolt_proe.prt", &file), 0);
    EXPECT_STREQ(file, "C:\\out\\bolt_proe.prt");
    SM_free(file);
    // On failure the pointer is set to null, so the address freed just above does not stay in it.
    EXPECT_EQ(ZRMGR_decode_cli_part_file("@DB\\bolt*\\A", &file), qsim::MODEL_NOT_A_DATABASE_PART);
    EXPECT_EQ(file, nullptr);

    new_body();
    ASSERT_EQ(PART_save(part, nullptr, 50), 0);
    EXPECT_TRUE(file_exists(dir + "/bracket_1_proe_A.prt"));
    // The record of saved files keeps the database name, although the file on disk has the decoded
    // one.
    EXPECT_THAT(qsim::saved_files(), ElementsAre("@DB\\bracket_1_proe\\A"));

    /* a saved database part stays in the database when the session forgets it */
    int error = 0;
    int mark = UNDO_ZR_set_mark(0, "m", &error);
    tag_t second = new_part("@DB\\second\\A");
    ASSERT_EQ(PART_save(second, nullptr, 50), 0);
    UNDO_ZR_undo_to_mark(mark, nullptr);
    EXPECT_EQ(ZRMGR_ask_part_tag("second", &found), 0);
    EXPECT_NE(found, NULL_TAG);
    tag_t reopened = NULL_TAG;
    // The undo has removed the part from the session, so this open has to read the file that the
    // save left on disk.
    ASSERT_EQ(BASE_open_part("@DB\\second\\A", &reopened, nullptr), 0);
    EXPECT_EQ(record_of(reopened).file_name, "@DB\\second\\A");
}

/* ---- faults ----------------------------------------------------------------------- */

TEST_F(HostModelTest, InjectedFaultIsReturnedWhereTheCallReportsAndRaisedElsewhere)
{
    // The body and the box are made before any fault is armed. The box has no host body yet, so a
    // faulted es7008 that transferred it all the same would change the dump.
    tag_t body = new_body();
    BM_ENTITY_t box = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
    tag_t part = NULL_TAG;
    int error = 0;
    // Each run gives back the code that the call returned or reported, or a plain number when it
    // has none. The flag tells whether to look for the injected code there or in the exception.
    struct Case {
        const char* call;
        std::function<int()> run; /* the code returned or reported */
        bool raises;
    } cases[] = {
        {"es7008", [&] { tag_t out; es7008(box, &out, &error); return error; }, false},
        {"JA_PART_new_display", [&] { return JA_PART_new_display("a.prt", 1, &part); }, false},
        {"ES_write_color", [&] { return ES_write_color(body, 3); }, false},
        {"ZRMGR_ask_part_tag", [&] { tag_t t; return ZRMGR_ask_part_tag("x", &t); }, false},
        {"UNDO_BV_cre_partition", [&] { int p; return UNDO_BV_cre_partition(&p); }, true},
        {"CONTEXT_ask_work_part", [&] { CONTEXT_ask_work_part(); return 0; }, true},
        {"pxlook", [&] { int bv = 1; tag_t t; pxlook(&bv, &t); return 0; }, true},
        {"ES_layer_move_entity", [&] { return ES_layer_move_entity(body, 2); }, true},
        {"UICO_ask_closest_color", [&] { return UICO_ask_closest_color(0, 1, 0, 0, 1); }, true},
        {"Quennic::TemporaryNameLength",
         [&] { return Quennic::TemporaryNameLength(Quennic::UString(), 30) ? 0 : 1; }, true},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, so a change is blamed on the call that made it.
        std::string before = qsim::canonical_dump();
        sim::fault_arm(c.call, 1, 6161);
        int code = 0;
        // When the call raises, the assignment never happens and code stays 0, so the injected
        // code shows up in just one of the two variables.
        int raised = raised_code([&] { code = c.run(); });
        // Shows that the call really reached its fault point; without this, a fault that never
        // fired would look like any other wrong code.
        EXPECT_EQ(sim::fault_injected(), 1) << c.call;
        EXPECT_EQ(c.raises ? raised : code, 6161) << c.call;
        EXPECT_EQ(qsim::canonical_dump(), before) << c.call;
        // Clears the armed fault and its count, so the next case begins with nothing left over
        // from this one.
        sim::fault_clear();
    }
}

} // namespace
