/* The body transfer into the host's work part: which bodies become host bodies, the
 * placed copies, the names, colours and layers carried over to the host objects, and
 * the recovery of a transfer that fails half way. */
#include <gmock/gmock.h>
#include <string>
#include <vector>
#include "platform_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor_internal.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// Attribute definition names, used both to hang attributes on kernel entities and to look for them
// afterwards with definitions_on. The transfer finds attributes by name, so a changed spelling
// here would make the tests attach something it doesn't read.
const char* const NAME = "KRD/TYSA_NAME";
const char* const COLOUR = "KRD/TYSA_COLOUR";
const char* const LAYER = "ATTRIB_XBEVLAR_LAYER";
// Nine zeros act as "no rotation" and don't collapse the body: the placement test passes them
// together with a point, and the vertices come out merely shifted.
const double ZEROS[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
const double ORIGIN[3] = {0, 0, 0};

// A test builds a box in the kernel, hangs attributes on it or its faces and edges, and runs the
// transfer. It then goes from the returned host tag to the host's record through host_body. That
// record's bv_body is the placed copy, so the attributes of the copy and of the caller's body can
// be compared separately.
class TransferTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The status is a global that the transfer writes its swallowed errors into. Clearing it
        // after the base set-up makes a later 0 or error code speak for this test alone.
        velmor_session.status = 0;
    }

    static BM_ENTITY_t make_body(int body_type = BM_BODY_type_solid)
    {
        return bvk::make_box(body_type, {0, 0, 0}, {0.1, 0.2, 0.3});
    }

    /* Transfers the bodies with no placement; the host tags made, one per body. */
    static std::vector<tag_t> transfer(const std::vector<BM_ENTITY_t>& bodies, int layer_mode = IP_WORK,
                                       const double* dest_point = ORIGIN)
    {
        unsigned int* output = nullptr;
        velmor__add_proe_entities_to_zr("C:\\parts\\out.prt", static_cast<int>(bodies.size()), bodies.data(),
                                        layer_mode, ZEROS, dest_point, 1.0, &output);
        // The array has one entry for each body passed in, with NULL_TAG for those that got no
        // host body, so made[i] belongs to bodies[i]. It is copied before being freed, as the
        // transfer leaves the array to its caller.
        std::vector<tag_t> made(output, output + bodies.size());
        SM_free(output);
        return made;
    }

    // Searches the bodies of each part and returns a copy of the record. An unknown tag is
    // recorded as a failure and an empty record comes back, since a fatal ASSERT can't be used in
    // a function that returns a value.
    static qsim::BodyRecord host_body(tag_t tag)
    {
        for (const qsim::PartRecord& part : qsim::parts())
            for (const qsim::BodyRecord& body : part.bodies)
                if (body.tag == tag)
                    return body;
        ADD_FAILURE() << "no host body " << tag;
        return {};
    }

    // A copy of the work part's records as they are at the time of the call; empty also when no
    // part matches the work part's tag.
    static std::vector<qsim::BodyRecord> work_part_bodies()
    {
        for (const qsim::PartRecord& part : qsim::parts())
            if (part.tag == qsim::work_part())
                return part.bodies;
        return {};
    }

    static std::vector<std::string> definitions_on(BM_ENTITY_t entity)
    {
        std::vector<std::string> names;
        for (const bvk::AttribInfo& info : bvk::attribs_of(entity))
            names.push_back(info.definition);
        return names;
    }

    // Finds the face or edge record made for a kernel entity. The pointer leads into the vector
    // passed in, so the body record owning that vector must outlive it. A null result means no
    // record, which the tests assert against before reading.
    static const qsim::FaceRecord* record_of(const std::vector<qsim::FaceRecord>& records, BM_ENTITY_t entity)
    {
        for (const qsim::FaceRecord& record : records)
            if (record.bv_entity == entity)
                return &record;
        return nullptr;
    }
};

TEST_F(TransferTest, BodyTypesDecideWhatIsTransferred)
{
    BM_ENTITY_t solid = make_body(BM_BODY_type_solid);
    BM_ENTITY_t wire = make_body(BM_BODY_type_wire);
    BM_ENTITY_t general = make_body(BM_BODY_type_general);
    // Taken before the transfer, so the vertex count can show afterwards that the caller's solid
    // was left whole.
    bvk::BodyGeometry solid_before = bvk::body_geometry(solid);

    std::vector<tag_t> made = transfer({solid, wire, general});

    ASSERT_EQ(made.size(), 3u);
    EXPECT_NE(made[0], NULL_TAG);
    // The wire and the general body keep their places in the output as NULL_TAG. What differs is
    // their fate in the kernel: the wire lives on and the general body is deleted.
    EXPECT_EQ(made[1], NULL_TAG);
    EXPECT_EQ(made[2], NULL_TAG);
    std::vector<qsim::BodyRecord> bodies = work_part_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].tag, made[0]);
    EXPECT_NE(bodies[0].bv_body, solid) << "the host body is made from a copy";
    EXPECT_TRUE(bvk::alive(bodies[0].bv_body));
    EXPECT_TRUE(bvk::alive(solid));
    EXPECT_EQ(bvk::body_geometry(solid).vertices.size(), solid_before.vertices.size());
    EXPECT_TRUE(bvk::alive(wire)) << "skipped, still the caller's";
    EXPECT_FALSE(bvk::alive(general)) << "deleted by the transfer";
    EXPECT_EQ(velmor_session.status, 0);
}

TEST_F(TransferTest, NoBodiesTouchesNothing)
{
    unsigned int sentinel = 0;
    // Pointing the output at a real variable lets the test tell "left alone" from "set to null".
    // With no bodies the pointer stays as it was, while a failed transfer sets it to null.
    unsigned int* output = &sentinel;
    // The fault waits for the first call that reads the selectable mask. As nothing is injected by
    // the end, that call was not made.
    sim::fault_arm("LAYER_ask_global_selectable_mask", 1, 5150);
    velmor__add_proe_entities_to_zr("C:\\parts\\out.prt", 0, nullptr, IP_WORK, ZEROS, ORIGIN, 1.0, &output);
    EXPECT_EQ(output, &sentinel);
    EXPECT_EQ(sim::fault_injected(), 0) << "no mask is saved";
    EXPECT_TRUE(sim::journal_lines("display").empty());
    EXPECT_TRUE(work_part_bodies().empty());
}

TEST_F(TransferTest, WithoutOutputArrayTheBodiesAreStillMade)
{
    BM_ENTITY_t body = make_body();
    // With a null output argument the tags are not handed back, so the new body is looked for in
    // the work part instead.
    velmor__add_proe_entities_to_zr("C:\\parts\\out.prt", 1, &body, IP_WORK, ZEROS, ORIGIN, 1.0, nullptr);
    EXPECT_EQ(work_part_bodies().size(), 1u);
    EXPECT_TRUE(qsim::memory_faults().empty());
}

TEST_F(TransferTest, CopyIsPlacedAndTheSavedMaskIsHandedBackAfterTheBodies)
{
    // Bits are set in the first and the last of the eight words, so a mask cut short or saved in
    // the wrong word order would show up in the journal text.
    const std::vector<unsigned> mask = {0x5, 0, 0, 0, 0, 0, 0, 0x80000000u};
    qsim::set_global_selectable_mask(mask);
    BM_ENTITY_t body = make_body();
    const double point[3] = {10, 0, 0}; // millimetres
    std::vector<tag_t> made = transfer({body}, IP_WORK, point);

    bvk::BodyGeometry placed = bvk::body_geometry(host_body(made[0]).bv_body);
    bvk::BodyGeometry original = bvk::body_geometry(body);
    ASSERT_EQ(placed.vertices.size(), original.vertices.size());
    for (size_t i = 0; i < placed.vertices.size(); ++i) {
        // The point is in millimetres and kernel coordinates are in metres, so x = 10 becomes a
        // shift of 0.01. The y and z values must not move.
        EXPECT_NEAR(placed.vertices[i].x, original.vertices[i].x + 0.01, 1e-12);
        EXPECT_NEAR(placed.vertices[i].y, original.vertices[i].y, 1e-12);
        EXPECT_NEAR(placed.vertices[i].z, original.vertices[i].z, 1e-12);
    }
    // The mask as the journal writes it: each word as eight hex digits, so 0x5 becomes 00000005.
    const std::string mask_text = "00000005 00000000 00000000 00000000 00000000 00000000 00000000 80000000";
    const std::string body_tag = std::to_string(made[0]);
    // ElementsAre also checks the order: the new body is regenerated, the display updated, and the
    // saved mask given back after that in two calls.
    EXPECT_THAT(sim::journal_lines("display"),
                ElementsAre("regen " + body_tag, "update", "dsp464 " + mask_text, "dsp466 " + mask_text));
    EXPECT_EQ(qsim::global_selectable_mask(), mask);
}

/* Layers: IP_ORIG moves each host body to its ProE layer, mapped into the host's range. */
struct LayerCase {
    int proe_layer;
    int host_layer;
};

// Inherits the helpers and the status reset from TransferTest; each LayerCase runs on its own
// fixture object.
class LayerTest : public TransferTest, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(LayerTest, OriginalLayerIsMapped)
{
    BM_ENTITY_t body = make_body();
    bvk::add_ints_attrib(body, LAYER, {GetParam().proe_layer});
    std::vector<tag_t> made = transfer({body}, IP_ORIG);
    qsim::BodyRecord record = host_body(made[0]);
    EXPECT_EQ(record.layer, GetParam().host_layer);
    // Moving the body is not enough: its target layer must also be selectable in the work view
    // after the transfer.
    EXPECT_TRUE(qsim::selectable_in_work_view(GetParam().host_layer));
    EXPECT_THAT(definitions_on(record.bv_body), Not(Contains(LAYER))) << "read from the copy and deleted";
    EXPECT_THAT(definitions_on(body), Contains(LAYER)) << "the caller's body is untouched";
    EXPECT_EQ(velmor_session.status, 0);
}

// The cases sit around both ends of the host's range of 1 to 256. Layer 0 is raised to 1, 7 and
// 255 pass unchanged, 256 is the last that fits, and 1000 is lowered to 256.
INSTANTIATE_TEST_SUITE_P(Layers, LayerTest,
                         ::testing::Values(LayerCase{0, 1}, LayerCase{7, 7}, LayerCase{255, 255}, LayerCase{256, 256},
                                           LayerCase{1000, 256}),
                         [](const ::testing::TestParamInfo<LayerCase>& info) {
                             // GoogleTest accepts letters, digits and underscores in a test name,
                             // and each name must be unique. Layer1000 is fine, but a negative
                             // layer would bring in a minus sign.
                             return "Layer" + std::to_string(info.param.proe_layer);
                         });

TEST_F(TransferTest, RefusedLayerIsSwallowedIntoStatus)
{
    BM_ENTITY_t plain = make_body();
    // A body without attributes is transferred first to learn the layer the host gives by default,
    // so no layer number has to be written into the test.
    int work_layer = host_body(transfer({plain})[0]).layer;

    BM_ENTITY_t body = make_body();
    // Unlike 0, which is raised to 1, a negative layer is not mapped into the range. The host
    // refuses it, the body stays on the work layer, and the host's own code ends up in the status
    // without an exception.
    bvk::add_ints_attrib(body, LAYER, {-3});
    bvk::add_string_attrib(body, NAME, "STILL_NAMED");
    std::vector<tag_t> made = transfer({body}, IP_ORIG);
    ASSERT_NE(made[0], NULL_TAG);
    qsim::BodyRecord record = host_body(made[0]);
    EXPECT_EQ(record.layer, work_layer);
    EXPECT_EQ(velmor_session.status, qsim::MODEL_BAD_LAYER);
    // The attribute is gone from the copy although its layer was refused: reading it is what uses
    // it up.
    EXPECT_THAT(definitions_on(record.bv_body), Not(Contains(LAYER)));
    EXPECT_EQ(record.name, "STILL_NAMED") << "the transfer goes on after the refusal";
}

TEST_F(TransferTest, WorkLayerModeLeavesLayerAttributes)
{
    BM_ENTITY_t plain = make_body();
    int work_layer = host_body(transfer({plain})[0]).layer;

    BM_ENTITY_t body = make_body();
    bvk::add_ints_attrib(body, LAYER, {42});
    std::vector<tag_t> made = transfer({body}, IP_WORK);
    qsim::BodyRecord record = host_body(made[0]);
    EXPECT_EQ(record.layer, work_layer);
    // In this mode the attribute is not read, so it is still on the copy, in contrast to IP_ORIG,
    // where it is deleted.
    EXPECT_THAT(definitions_on(record.bv_body), Contains(LAYER));
    // The journal shows that no layer work was done, which a comparison of layer numbers alone
    // would not prove.
    EXPECT_TRUE(sim::journal_lines("layer").empty());
}

TEST_F(TransferTest, NamesAreCarriedOverAndLongOnesShortened)
{
    // Thirty characters is the longest name that is carried over whole. The 31-character name
    // below loses its last one and ends in 0123 instead of 01234.
    const std::string thirty(30, 'N');
    const std::string thirty_one = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
    ASSERT_EQ(thirty_one.size(), 31u);
    BM_ENTITY_t body = make_body();
    bvk::BodyGeometry geometry = bvk::body_geometry(body);
    bvk::add_string_attrib(body, NAME, thirty);
    bvk::add_string_attrib(geometry.face_tags[0], NAME, thirty_one);
    bvk::add_string_attrib(geometry.edge_tags[0], NAME, "EDGE_A");

    std::vector<tag_t> made = transfer({body});
    qsim::BodyRecord record = host_body(made[0]);
    EXPECT_EQ(record.name, thirty);
    // The attributes were put on the caller's entities, but host records refer to the copy's. The
    // copy lists its faces and edges in the same order, so the same index finds the counterpart.
    bvk::BodyGeometry copy = bvk::body_geometry(record.bv_body);
    const qsim::FaceRecord* face = record_of(record.faces, copy.face_tags[0]);
    const qsim::FaceRecord* edge = record_of(record.edges, copy.edge_tags[0]);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(face->name, thirty_one.substr(0, 30));
    EXPECT_EQ(edge->name, "EDGE_A");
    EXPECT_THAT(definitions_on(record.bv_body), Contains(NAME)) << "names stay on the copy";
    EXPECT_EQ(velmor_session.status, 0);
}

TEST_F(TransferTest, FaceAndEdgeColoursAndTheBodyEndsWithTheEdgeColour)
{
    const std::vector<qsim::PaletteColour>& palette = qsim::palette();
    ASSERT_GE(palette.size(), 3u);
    // The colours are taken from the host's palette itself, so each has an exact match and its
    // number can be expected back.
    const qsim::PaletteColour& face_colour = palette[1];
    const qsim::PaletteColour& edge_colour = palette[2];

    BM_ENTITY_t plain = make_body();
    // The colour of a body without attributes, needed below to show that the body's colour really
    // changed.
    int host_default = host_body(transfer({plain})[0]).color;

    BM_ENTITY_t body = make_body();
    bvk::BodyGeometry geometry = bvk::body_geometry(body);
    bvk::add_doubles_attrib(geometry.face_tags[2], COLOUR, {face_colour.r, face_colour.g, face_colour.b});
    bvk::add_doubles_attrib(geometry.edge_tags[3], COLOUR, {edge_colour.r, edge_colour.g, edge_colour.b});
    std::vector<tag_t> made = transfer({body});

    qsim::BodyRecord record = host_body(made[0]);
    bvk::BodyGeometry copy = bvk::body_geometry(record.bv_body);
    const qsim::FaceRecord* face = record_of(record.faces, copy.face_tags[2]);
    const qsim::FaceRecord* edge = record_of(record.edges, copy.edge_tags[3]);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(face->color, face_colour.number);
    EXPECT_EQ(edge->color, edge_colour.number);
    // The body has no colour attribute of its own. It ends up with the edge's colour and not the
    // face's, so the edge colour is the one that lasts.
    EXPECT_EQ(record.color, edge_colour.number);
    // Guards the check above: if the default were already the edge's colour, that check would pass
    // without the transfer doing anything.
    EXPECT_NE(host_default, edge_colour.number);
    // Reading a colour deletes its attribute from the copy, which leaves these two entities with
    // none.
    EXPECT_TRUE(bvk::attribs_of(copy.face_tags[2]).empty());
    EXPECT_TRUE(bvk::attribs_of(copy.edge_tags[3]).empty());
    EXPECT_EQ(velmor_session.status, 0);
}

TEST_F(TransferTest, ColourWithNoCloseHostColourIsDropped)
{
    // Gives the default colours of a body and its faces to compare against, since a dropped colour
    // must leave both as they would have been.
    qsim::BodyRecord plain = host_body(transfer({make_body()})[0]);
    ASSERT_FALSE(plain.faces.empty());

    BM_ENTITY_t body = make_body();
    bvk::add_doubles_attrib(bvk::body_geometry(body).face_tags[0], COLOUR, {5.0, 5.0, 5.0});
    std::vector<tag_t> made = transfer({body});
    qsim::BodyRecord record = host_body(made[0]);
    BM_ENTITY_t copied_face = bvk::body_geometry(record.bv_body).face_tags[0];
    const qsim::FaceRecord* face = record_of(record.faces, copied_face);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->color, plain.faces[0].color);
    EXPECT_EQ(record.color, plain.color);
    EXPECT_TRUE(bvk::attribs_of(copied_face).empty()) << "read, and so deleted";
    // A colour without a match is no error: it is passed over and the status stays 0.
    EXPECT_EQ(velmor_session.status, 0);
}

TEST_F(TransferTest, FaceWithoutHostObjectGetsNeitherNameNorColour)
{
    const qsim::PaletteColour& red = qsim::palette()[2];
    const qsim::PaletteColour& green = qsim::palette()[3];
    // Used for both the rehearsal and the real run. The two bodies must be built by the same
    // steps, or the tags handed out would no longer lie at the same distance.
    auto build = [&] {
        BM_ENTITY_t body = make_body();
        bvk::BodyGeometry geometry = bvk::body_geometry(body);
        bvk::add_string_attrib(geometry.face_tags[0], NAME, "HIDDEN");
        bvk::add_doubles_attrib(geometry.face_tags[0], COLOUR, {red.r, red.g, red.b});
        bvk::add_string_attrib(geometry.face_tags[1], NAME, "SEEN");
        bvk::add_doubles_attrib(geometry.face_tags[1], COLOUR, {green.r, green.g, green.b});
        return body;
    };
    // The copy's tags are only known once it is made: a rehearsal on a fresh platform
    // gives the distance from the body's tag to its copy's first face.
    BM_ENTITY_t rehearsed = build();
    BM_ENTITY_t rehearsed_face = bvk::body_geometry(host_body(transfer({rehearsed})[0]).bv_body).face_tags[0];
    // Without a fresh platform, the entities of the rehearsal would still be there when the second
    // body is built and copied.
    reset_platform();

    BM_ENTITY_t body = build();
    // If the rehearsal had body 100 and the copy's first face 140, the distance is 40, and a body
    // 200 would have its face at 240.
    BM_ENTITY_t hidden_face = body + (rehearsed_face - rehearsed);
    // Has to be set before the transfer, because the lookup from kernel face to host object
    // happens during it.
    qsim::pxlook_miss(hidden_face);
    std::vector<tag_t> made = transfer({body});
    qsim::BodyRecord record = host_body(made[0]);
    bvk::BodyGeometry copy = bvk::body_geometry(record.bv_body);
    // Checks the prediction. If it were wrong, some other face would have been hidden and the
    // checks below would mean nothing.
    ASSERT_EQ(copy.face_tags[0], hidden_face);

    const qsim::FaceRecord* hidden = record_of(record.faces, copy.face_tags[0]);
    const qsim::FaceRecord* seen = record_of(record.faces, copy.face_tags[1]);
    ASSERT_NE(hidden, nullptr);
    ASSERT_NE(seen, nullptr);
    // The record exists in the host, but the lookup that leads to it failed, so the name stays
    // empty and the colour is not applied.
    EXPECT_EQ(hidden->name, "");
    EXPECT_NE(hidden->color, red.number);
    EXPECT_THAT(definitions_on(copy.face_tags[0]), Contains(COLOUR)) << "its colour was never read";
    EXPECT_EQ(seen->name, "SEEN");
    EXPECT_EQ(seen->color, green.number);
    // No edge has a colour here, so the body ends with that of the one face whose colour was
    // applied.
    EXPECT_EQ(record.color, green.number);
}

TEST_F(TransferTest, ArgumentChecksReportTheirConditions)
{
    // The argument checks report once the checking level is raised.
    qsim::set_checking_level(1);
    BM_ENTITY_t body = make_body();
    // One call breaks two conditions, the missing file name and a layer mode that is neither
    // IP_WORK nor IP_ORIG. It still makes its body, which the last check counts.
    velmor__add_proe_entities_to_zr(nullptr, 1, &body, 7, ZEROS, ORIGIN, 1.0, nullptr);
    velmor__add_layer_to_zr_entity(body, NULL_TAG);
    // Without an entity the kernel refuses the class query, and that error is raised.
    EXPECT_THROW(velmor__add_name_to_zr_entity(BM_ENTITY_null), Quennic::Error::Exception);
    std::vector<std::string> reported;
    for (const qsim::Assertion& assertion : qsim::assertions())
        reported.push_back(assertion.text);
    EXPECT_THAT(reported, Contains("NULL != qv_filename"));
    EXPECT_THAT(reported, Contains("IP_WORK == layer_mode || IP_ORIG == layer_mode"));
    EXPECT_THAT(reported, Contains("BM_ENTITY_null != bv_tag"));
    EXPECT_THAT(reported, Contains("NULL_TAG != zr_tag"));
    EXPECT_EQ(work_part_bodies().size(), 1u) << "the checks report and the transfer carries on";
}

TEST_F(TransferTest, EveryStepIsTracedAndOnlyTheTransferKeepsMemory)
{
    qsim::set_checking_level(1);
    qsim::set_debug_flag("VELMOR_debug_trace", true);
    qsim::set_debug_flag("VELMOR_debug_memory", true);
    BM_ENTITY_t body = make_body();
    bvk::BodyGeometry geometry = bvk::body_geometry(body);
    bvk::add_ints_attrib(body, LAYER, {3});
    // The attributes are chosen so that the layer, name and colour routines all have something to
    // read. The name is longer than thirty characters, so the shortening runs under the memory
    // check too.
    bvk::add_string_attrib(geometry.face_tags[0], NAME, "A_FACE_WITH_A_NAME_LONGER_THAN_THIRTY");
    bvk::add_doubles_attrib(geometry.edge_tags[0], COLOUR, {1, 0, 0});
    transfer({body}, IP_ORIG);

    std::vector<std::string> traced = sim::journal_lines("debug_routine");
    for (const char* routine :
         {"velmor__add_proe_entities_to_zr", "velmor__calculate_transformation", "velmor__transform_body",
          "velmor__add_layer_to_zr_entity", "velmor__get_integer_attribute", "velmor__add_name_to_zr_entity",
          "velmor__get_string_attribute", "velmor__add_color_to_zr_entity", "velmor__get_color_of_bv_entity"})
        EXPECT_THAT(traced, Contains(std::string("velmor ") + routine));
    std::vector<std::string> lines = qsim::trace_lines();
    ASSERT_FALSE(lines.empty());
    // The first and last lines belong to the same routine, so the trace closes where it opened and
    // the helpers' lines lie between.
    EXPECT_EQ(lines.front(), "Entering velmor__add_proe_entities_to_zr: ");
    EXPECT_EQ(lines.back(), "Leaving  velmor__add_proe_entities_to_zr: default exit");
    EXPECT_EQ(DEBUG_indentation, 0);
    // The transfer hands out its output array; every routine under it gives back what it took.
    for (const std::string& line : qsim::log_lines()) {
        if (line.find("UNFREED") != std::string::npos) {
            // rfind with start 0 can match at the very beginning only, so this asks whether the
            // line starts with the routine's name. Unfreed bytes reported by any other routine
            // fail the test.
            EXPECT_EQ(line.rfind("velmor__add_proe_entities_to_zr: ", 0), 0u) << line;
        }
    }
    EXPECT_TRUE(qsim::assertions().empty());
    EXPECT_EQ(velmor_session.status, 0);
}

TEST_F(TransferTest, FailingMakeOfSecondBodyUndoesTheKernelSide)
{
    std::vector<BM_ENTITY_t> bodies = {make_body(), make_body(), make_body()};
    // Counted after the bodies are built and before the transfer, so the comparison at the end
    // covers what the transfer allocated.
    long long bytes = qsim::bytes_in_use();
    // The first call to es7008 succeeds and the second fails with 4242. The failure thus comes
    // with one host body finished, one copy in progress and one body not yet reached.
    sim::fault_arm("es7008", 2, 4242);

    unsigned int sentinel = 0;
    unsigned int* output = &sentinel;
    try {
        velmor__add_proe_entities_to_zr("C:\\parts\\out.prt", 3, bodies.data(), IP_WORK, ZEROS, ORIGIN, 1.0,
                                        &output);
        ADD_FAILURE() << "no error raised";
    } catch (const Quennic::Error::Exception& error) {
        // The caller gets the library's own import code; the host's 4242 survives in the message
        // text alone.
        EXPECT_EQ(error.askCode(), VELMOR_ERROR_IMPORT);
        EXPECT_EQ(std::string(error.askMessage()), "Error #4242 returned from es7008");
    }
    // The pointer no longer leads to the sentinel: a failed transfer hands out no array, not even
    // a partly filled one.
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(velmor_session.status, VELMOR_ERROR_IMPORT);
    // All three of the caller's bodies are deleted, including the third, whose turn had not come.
    // A caller must not use its body tags after a failed transfer.
    for (BM_ENTITY_t body : bodies)
        EXPECT_FALSE(bvk::alive(body));
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_body), 0) << "both copies are gone";
    std::vector<int> partitions = qsim::host_partitions();
    // Two partitions match the two copies the transfer had got to; the third body was not reached.
    EXPECT_EQ(partitions.size(), 2u);
    for (int partition : partitions)
        EXPECT_FALSE(bvk::partition_exists(partition))
            << "partition " << partition << " was handed to BM_ENTITY_delete and must be gone with its entities";
    EXPECT_EQ(work_part_bodies().size(), 1u) << "the first host body is left to the caller's undo";
    EXPECT_EQ(qsim::bytes_in_use(), bytes);
    EXPECT_TRUE(qsim::memory_faults().empty());
}

} // namespace
