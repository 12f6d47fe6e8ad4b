/* The kernel attribute readers: names, layers and colours read from kernel entities,
 * the layer definition made when the session has none, values of the wrong shape, and
 * kernel failures before and after the value is read (swallowed, code in the status). */
#include <gmock/gmock.h>
#include <string>
#include <vector>
#include "platform_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor_internal.h"

using ::testing::ElementsAre;

namespace {

// These are the definition names the readers look up, and the tests attach attributes under the
// same constants. NAME goes to the string reader and LAYER to the integer reader. The colour
// reader takes no name, so tests that attach under COLOUR rely on it using that same definition.
const char* const NAME = "KRD/TYSA_NAME";
const char* const COLOUR = "KRD/TYSA_COLOUR";
const char* const LAYER = "ATTRIB_XBEVLAR_LAYER";
// Status code given to armed faults. Tests compare the session status with it to tell an injected
// failure from one the kernel raised itself.
const int INJECTED = 7777;

// The value is kept as text so that string, integer and colour reads share one result type and can
// sit in one table of cases.
struct ReadResult {
    bool is_found;
    std::string value;
};

// Both outputs start at values a failed read must change: the text is filled and the flag is true.
// A result of {false, ""} therefore shows that the reader cleared the string and the flag itself.
ReadResult read_string(BM_ENTITY_t entity)
{
    Quennic::UString name = Quennic::UString::from_locale("left over");
    bool is_found = true;
    velmor__get_string_attribute(NAME, entity, &name, &is_found);
    return {is_found, name.utf8()};
}

// Starts from -1 so that a reader that writes 0 when nothing is found can be told from one that
// leaves the output alone. The failure cases expect "0".
ReadResult read_integer(BM_ENTITY_t entity)
{
    int value = -1;
    bool is_found = true;
    velmor__get_integer_attribute(LAYER, entity, &value, &is_found);
    return {is_found, std::to_string(value)};
}

// Unlike the other two readers, a colour read that finds nothing leaves the output as it was, so
// the -1 seeds come back in the text. std::to_string prints six decimals: 0.25 becomes "0.250000".
ReadResult read_colour(BM_ENTITY_t entity)
{
    double rgb[3] = {-1, -1, -1};
    bool is_found = true;
    velmor__get_color_of_bv_entity(entity, rgb, &is_found);
    return {is_found, std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " + std::to_string(rgb[2])};
}

class AttributeTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The status belongs to the session, not to a test. It is cleared here so that later
        // comparisons with 0 or INJECTED see only what this test caused.
        velmor_session.status = 0;
        body = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {1, 1, 1});
        ASSERT_NE(body, BM_ENTITY_null);
    }

    /* Values of the attributes of one definition still on the entity. */
    static std::vector<bvk::AttribInfo> attribs(BM_ENTITY_t entity, const std::string& definition)
    {
        std::vector<bvk::AttribInfo> found;
        for (const bvk::AttribInfo& info : bvk::attribs_of(entity))
            if (info.definition == definition)
                found.push_back(info);
        return found;
    }

    BM_ENTITY_t body = BM_ENTITY_null;
};

TEST_F(AttributeTest, MissingNameOrColourDefinitionIsNotFoundAndCreatesNothing)
{
    // Baseline for the check below: looking up a name or colour must not add a definition, whereas
    // the integer reader does add one.
    long definitions = bvk::alive_count_of_class(BM_CLASS_attdef);
    ReadResult name = read_string(body);
    EXPECT_FALSE(name.is_found);
    EXPECT_EQ(name.value, "");

    double rgb[3] = {-1, -1, -1};
    bool colour_found = true;
    velmor__get_color_of_bv_entity(body, rgb, &colour_found);
    EXPECT_FALSE(colour_found);
    EXPECT_THAT(rgb, ElementsAre(-1, -1, -1));

    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_attdef), definitions);
    EXPECT_EQ(velmor_session.status, 0);
}

TEST_F(AttributeTest, NameIsReadAndStaysForTheNextReader)
{
    bvk::add_string_attrib(body, NAME, "BRACKET_1");
    long long bytes = qsim::bytes_in_use();
    // The second pass would find nothing if the string reader deleted the attribute as the integer
    // and colour readers do.
    for (int read = 0; read < 2; ++read) {
        ReadResult name = read_string(body);
        EXPECT_TRUE(name.is_found) << "read " << read;
        EXPECT_EQ(name.value, "BRACKET_1");
    }
    EXPECT_EQ(attribs(body, NAME).size(), 1u);
    EXPECT_EQ(qsim::bytes_in_use(), bytes) << "the kernel's text is freed";
}

// An attribute that is present but holds empty text gives the same result as a missing one, and
// the status stays 0.
TEST_F(AttributeTest, EmptyNameIsNotFound)
{
    bvk::add_string_attrib(body, NAME, "");
    ReadResult name = read_string(body);
    EXPECT_FALSE(name.is_found);
    EXPECT_EQ(name.value, "");
    EXPECT_EQ(velmor_session.status, 0);
}

TEST_F(AttributeTest, LayerDefinitionIsCreatedOnceAndThenReadable)
{
    long definitions = bvk::alive_count_of_class(BM_CLASS_attdef);
    // Session memory and the kernel's own blocks are counted separately, so a leak on either side
    // shows up.
    long long bytes = qsim::bytes_in_use();
    long kernel_blocks = bvk::own_blocks_in_use();
    int layer = 5;
    bool is_found = true;
    velmor__get_integer_attribute(LAYER, body, &layer, &is_found);
    EXPECT_FALSE(is_found);
    EXPECT_EQ(layer, 0);
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_attdef), definitions + 1);
    EXPECT_EQ(qsim::bytes_in_use(), bytes) << "the copy of the definition name is given back";
    EXPECT_EQ(bvk::own_blocks_in_use(), kernel_blocks);

    // The created definition is the one the reader's layers are attached under, and it
    // carries an integer field.
    BM_ENTITY_t definition = bvk::ensure_attdef(LAYER, BM_ATTRIB_field_integer);
    // ensure_attdef has to match the definition the reader made. If the name or field type
    // differed, a second definition would appear and the count would be definitions + 2.
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_attdef), definitions + 1);
    bvk::add_ints_attrib(body, LAYER, {42});
    // The outputs still hold 0 and false from the first call, so 42 and true can only come from
    // this read.
    velmor__get_integer_attribute(LAYER, body, &layer, &is_found);
    EXPECT_TRUE(is_found);
    EXPECT_EQ(layer, 42);
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_attdef), definitions + 1);
    EXPECT_EQ(bvk::ensure_attdef(LAYER, BM_ATTRIB_field_integer), definition);
    EXPECT_EQ(velmor_session.status, 0);
}

// The readers take the first attribute in attachment order, 12 rather than 13, and then remove
// every attribute of that definition from the entity, including the one never read.
TEST_F(AttributeTest, FirstOfTwoAttributesIsReadAndBothAreDeleted)
{
    bvk::add_ints_attrib(body, LAYER, {12});
    bvk::add_ints_attrib(body, LAYER, {13});
    bvk::add_doubles_attrib(body, COLOUR, {0.25, 0.5, 0.75});
    bvk::add_doubles_attrib(body, COLOUR, {1, 1, 1});

    int layer = 0;
    bool layer_found = false;
    velmor__get_integer_attribute(LAYER, body, &layer, &layer_found);
    EXPECT_TRUE(layer_found);
    EXPECT_EQ(layer, 12);

    double rgb[3] = {0, 0, 0};
    bool colour_found = false;
    long long bytes = qsim::bytes_in_use();
    velmor__get_color_of_bv_entity(body, rgb, &colour_found);
    EXPECT_TRUE(colour_found);
    EXPECT_THAT(rgb, ElementsAre(0.25, 0.5, 0.75));
    EXPECT_EQ(qsim::bytes_in_use(), bytes) << "the kernel's array is freed";

    EXPECT_TRUE(attribs(body, LAYER).empty());
    EXPECT_TRUE(attribs(body, COLOUR).empty());
}

TEST_F(AttributeTest, ColourOfAnyOtherCountIsNotFoundAndStays)
{
    for (const std::vector<double>& values : {std::vector<double>{0.5}, std::vector<double>{0.5, 0.5},
                                              std::vector<double>{0.1, 0.2, 0.3, 0.4}}) {
        SCOPED_TRACE(values.size());
        // Each count gets its own face, at index 1, 2 or 4, so an attribute left by an earlier
        // pass cannot be read in its place. The size check below also relies on this.
        BM_ENTITY_t face = bvk::body_geometry(body).face_tags.at(values.size());
        bvk::add_doubles_attrib(face, COLOUR, values);
        long long bytes = qsim::bytes_in_use();
        // Three different seeds show a partial write in any position, for example when only the
        // first two of four values are copied.
        double rgb[3] = {-1, -2, -3};
        bool is_found = true;
        velmor__get_color_of_bv_entity(face, rgb, &is_found);
        EXPECT_FALSE(is_found);
        EXPECT_THAT(rgb, ElementsAre(-1, -2, -3));
        ASSERT_EQ(attribs(face, COLOUR).size(), 1u);
        EXPECT_EQ(attribs(face, COLOUR)[0].doubles, values);
        EXPECT_EQ(qsim::bytes_in_use(), bytes);
    }
    EXPECT_EQ(velmor_session.status, 0);
}

TEST_F(AttributeTest, ArgumentChecksReportAndMissingOutputsAreSafe)
{
    qsim::set_checking_level(1);
    // With every argument missing, each reader must report its checks in order and return without
    // a crash or a status code. Only the colour reader reports a missing is_found; the other two
    // accept null there silently.
    velmor__get_string_attribute(nullptr, BM_ENTITY_null, nullptr, nullptr);
    velmor__get_integer_attribute(nullptr, BM_ENTITY_null, nullptr, nullptr);
    velmor__get_color_of_bv_entity(BM_ENTITY_null, nullptr, nullptr);
    std::vector<std::string> reported;
    for (const qsim::Assertion& assertion : qsim::assertions())
        reported.push_back(assertion.text);
    EXPECT_THAT(reported, ElementsAre("NULL != attribute_name", "BM_ENTITY_null != bv_tag", "NULL != string",
                                      "NULL != attribute_name", "BM_ENTITY_null != bv_tag", "NULL != integer",
                                      "BM_ENTITY_null != bv_tag", "NULL != rgb_values", "NULL != is_found"));
    EXPECT_EQ(velmor_session.status, 0);
}

/* A kernel call failing inside a reader: each reader swallows it and leaves its code in
 * the status.  Before the value is read nothing is found; a failure while the attribute
 * is being deleted keeps the value delivered. */
struct KernelFailureCase {
    const char* label;
    ReadResult (*read)(BM_ENTITY_t);
    const char* failing_call;
    ReadResult expected;
};

class AttributeKernelFailureTest : public AttributeTest,
                                   public ::testing::WithParamInterface<KernelFailureCase> {};

TEST_P(AttributeKernelFailureTest, IsSwallowedIntoStatus)
{
    const KernelFailureCase& failure = GetParam();
    // All three kinds of attribute are attached whichever reader runs, so a reader stopped by the
    // fault had a value to find.
    bvk::add_string_attrib(body, NAME, "PLATE");
    bvk::add_ints_attrib(body, LAYER, {9});
    bvk::add_doubles_attrib(body, COLOUR, {0.25, 0.5, 0.75});
    long long bytes = qsim::bytes_in_use();

    // Armed after the attributes are attached, so the fault can only strike a call made from here
    // on.
    sim::fault_arm(failure.failing_call, 1, INJECTED);
    ReadResult result = failure.read(body);
    // Confirms that the reader really reached the named call and that the expected result comes
    // from that failure.
    EXPECT_EQ(sim::fault_injected(), 1);
    EXPECT_EQ(result.is_found, failure.expected.is_found);
    EXPECT_EQ(result.value, failure.expected.value);
    EXPECT_EQ(velmor_session.status, INJECTED);
    EXPECT_EQ(qsim::bytes_in_use(), bytes) << "kernel text and arrays are freed";
    EXPECT_TRUE(qsim::memory_faults().empty());
}

// The seeds of read_colour as std::to_string prints them. It must change if those seeds do.
const std::string UNTOUCHED_RGB = "-1.000000 -1.000000 -1.000000";

// Deletion appears only for the integer and colour readers, since the string reader leaves its
// attribute in place. In those rows the value was already read, so 9 or the colour is delivered as
// found even though the status holds the fault. The labels become test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, AttributeKernelFailureTest,
    ::testing::Values(
        KernelFailureCase{"StringFind", read_string, "BM_ATTDEF_find", {false, ""}},
        KernelFailureCase{"StringFirst", read_string, "BM_ENTITY_ask_first_attrib", {false, ""}},
        KernelFailureCase{"StringValue", read_string, "BM_ATTRIB_ask_string", {false, ""}},
        KernelFailureCase{"IntegerFind", read_integer, "BM_ATTDEF_find", {false, "0"}},
        KernelFailureCase{"IntegerValue", read_integer, "BM_ATTRIB_ask_nth_int", {false, "0"}},
        KernelFailureCase{"IntegerDelete", read_integer, "BM_ENTITY_delete_attribs", {true, "9"}},
        KernelFailureCase{"ColourFirst", read_colour, "BM_ENTITY_ask_first_attrib", {false, UNTOUCHED_RGB}},
        KernelFailureCase{"ColourValue", read_colour, "BM_ATTRIB_ask_doubles", {false, UNTOUCHED_RGB}},
        KernelFailureCase{"ColourDelete", read_colour, "BM_ENTITY_delete_attribs",
                          {true, "0.250000 0.500000 0.750000"}}),
    [](const ::testing::TestParamInfo<KernelFailureCase>& info) { return info.param.label; });

TEST_F(AttributeTest, RefusedLayerDefinitionIsReportedByTheReaderAndLeaksNothing)
{
    long definitions = bvk::alive_count_of_class(BM_CLASS_attdef);
    long long bytes = qsim::bytes_in_use();
    long kernel_blocks = bvk::own_blocks_in_use();
    sim::fault_arm("BM_ATTDEF_create", 1, INJECTED);
    int layer = 3;
    bool is_found = true;
    velmor__get_integer_attribute(LAYER, body, &layer, &is_found);
    EXPECT_FALSE(is_found);
    EXPECT_EQ(layer, 0);
    EXPECT_EQ(sim::fault_injected(), 1);
    // The creation itself writes no status; the reader's next call, asked with no
    // definition, is refused by the kernel and that refusal is what the status holds.
    EXPECT_NE(velmor_session.status, 0);
    EXPECT_NE(velmor_session.status, INJECTED);
    // The refused creation leaves no half-made definition behind, and the memory counts below show
    // that the copied name is released on this path too.
    EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_attdef), definitions);
    EXPECT_EQ(qsim::bytes_in_use(), bytes);
    EXPECT_EQ(bvk::own_blocks_in_use(), kernel_blocks);
}

} // namespace
