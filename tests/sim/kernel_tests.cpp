/* The stand-in modelling kernel on its own: copies and deletes of bodies and
 * assemblies, the homogeneous transform, failures reported through the error handler
 * or returned, the registered allocator against the kernel's own, attributes, the body
 * check, redundant topology and the transmit file. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include "platform_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/sim.h"
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

/* Gives every test a kernel with no callbacks registered (the read window's state) and
 * puts back what the host had registered afterwards. */
class KernelTest : public PlatformTest {
protected:
    // The base fixture is set up first and torn down last, so the kernel's callbacks are swapped
    // only while the platform fixture stands. Each setting is read before it is overwritten;
    // asking after registering would save the nulls and lose the host's callbacks.
    void SetUp() override
    {
        PlatformTest::SetUp();
        BM_MEMORY_ask_callbacks(&saved_alloc_, &saved_free_);
        BM_ERROR_ask_callbacks(&saved_handler_);
        BM_SESSION_ask_check_arguments(&saved_check_);
        BM_MEMORY_register_callbacks(nullptr, nullptr);
        BM_ERROR_register_callbacks(nullptr);
        // Argument checks are switched on explicitly because some tests depend on them: a tag
        // listed twice in one delete is refused with them and accepted without them.
        BM_SESSION_set_check_arguments(BM_true);
    }
    // GoogleTest runs this even when an ASSERT has ended the test early, so a test may leave its
    // own allocator, handler or check setting registered and need not undo it.
    void TearDown() override
    {
        BM_MEMORY_register_callbacks(saved_alloc_, saved_free_);
        BM_ERROR_register_callbacks(saved_handler_);
        BM_SESSION_set_check_arguments(saved_check_);
        PlatformTest::TearDown();
    }

private:
    BM_MEMORY_alloc_f_t saved_alloc_ = nullptr;
    BM_MEMORY_free_f_t saved_free_ = nullptr;
    BM_ERROR_handler_f_t saved_handler_ = nullptr;
    BM_logical_t saved_check_ = BM_true;
};

// A solid with 8 vertices, 12 edges and 6 faces, which with the body itself makes 27 entities. The
// tests that compare alive counts rely on these numbers.
BM_ENTITY_t unit_box(int body_type = BM_BODY_type_solid)
{
    return bvk::make_box(body_type, {0, 0, 0}, {1, 1, 1});
}

// Gives one "definition=text" string per attribute, in the order the kernel lists them. Comparing
// the whole vector therefore checks the number and order of attributes as well as their content.
std::vector<std::string> definitions_on(BM_ENTITY_t entity)
{
    std::vector<std::string> names;
    for (const bvk::AttribInfo& info : bvk::attribs_of(entity))
        names.push_back(info.definition + "=" + info.text);
    return names;
}

// The tolerance is absolute, which suits the coordinates used here: they stay within about 20,
// where rounding in doubles is far below 1e-12.
void expect_near(const bvk::Point& actual, const bvk::Point& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.z, expected.z, 1e-12);
}

// Matrices are indexed row first. The shift sits in the last column, so [0][3] moves along x, and
// [3][3] is the divisor of the homogeneous result.
const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

/* ---- copies ---------------------------------------------------------------- */

TEST_F(KernelTest, BodyCopyIsDeepWithNewTagsAndEveryAttribute)
{
    bvk::BodySpec shape;
    shape.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    shape.edges = {{0, 1}, {1, 2}, {2, 0}};
    // There is one entry per edge. Only the first edge has a point between its ends; the two empty
    // entries hold the places of the other edges, so that the list stays parallel to the edges.
    shape.edge_polylines = {{{0, 0, 0}, {0.5, -0.1, 0}, {1, 0, 0}}, {}, {}};
    shape.faces = {{0, 1, 2}};
    shape.body_type = BM_BODY_type_sheet;
    BM_ENTITY_t body = bvk::make_body(shape);
    bvk::BodyGeometry original = bvk::body_geometry(body);
    // One definition is used on the body, a face and an edge with three different texts, so an
    // attribute copied to the wrong owner shows up as a wrong text.
    bvk::add_string_attrib(body, "KRD/TYSA_NAME", "plate");
    bvk::add_string_attrib(original.face_tags[0], "KRD/TYSA_NAME", "top");
    bvk::add_string_attrib(original.edge_tags[1], "KRD/TYSA_NAME", "rim");

    BM_ENTITY_t copy = BM_ENTITY_null;
    ASSERT_EQ(BM_ENTITY_copy(body, &copy), BM_ERROR_none);
    ASSERT_NE(copy, body);
    bvk::BodyGeometry copied = bvk::body_geometry(copy);
    EXPECT_EQ(copied.body_type, BM_BODY_type_sheet);
    // Edges and faces are stored as indices into the body's own lists, not as tags, so they must
    // be equal in the copy although every entity the checks compare has a new tag.
    EXPECT_EQ(copied.edges, original.edges);
    EXPECT_EQ(copied.faces, original.faces);
    ASSERT_EQ(copied.edge_polylines.size(), 3u);
    EXPECT_EQ(copied.edge_polylines[0].size(), 3u);
    EXPECT_NE(copied.face_tags[0], original.face_tags[0]);
    EXPECT_EQ(definitions_on(copy), std::vector<std::string>{"KRD/TYSA_NAME=plate"});
    EXPECT_EQ(definitions_on(copied.face_tags[0]), std::vector<std::string>{"KRD/TYSA_NAME=top"});
    EXPECT_EQ(definitions_on(copied.edge_tags[1]), std::vector<std::string>{"KRD/TYSA_NAME=rim"});
    BM_ENTITY_t face_body = BM_ENTITY_null;
    // A copied face has to name the copy as its body. A link still pointing to the original would
    // pass the comparisons above and break only when the original is deleted.
    EXPECT_EQ(BM_FACE_ask_body(copied.face_tags[0], &face_body), BM_ERROR_none);
    EXPECT_EQ(face_body, copy);

    // The copy stands on its own once the original is gone.
    ASSERT_EQ(BM_ENTITY_delete(1, &body), BM_ERROR_none);
    EXPECT_EQ(bvk::body_geometry(copy).vertices.size(), 3u);
    EXPECT_EQ(definitions_on(copied.face_tags[0]), std::vector<std::string>{"KRD/TYSA_NAME=top"});
}

TEST_F(KernelTest, AssemblyCopyIsShallowAndItsDeleteSparesTheParts)
{
    BM_ENTITY_t part = unit_box();
    BM_ENTITY_t assembly = bvk::make_assembly();
    double moved[4][4] = {{1, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    BM_ENTITY_t instance = bvk::add_instance(assembly, part, bvk::make_transf(moved));
    bvk::add_string_attrib(instance, "KRD/TYSA_NAME", "left");

    BM_ENTITY_t copy = BM_ENTITY_null;
    ASSERT_EQ(BM_ENTITY_copy(assembly, &copy), BM_ERROR_none);
    int n = 0;
    BM_ENTITY_t* instances = nullptr;
    ASSERT_EQ(BM_ASSEMBLY_ask_instances(copy, &n, &instances), BM_ERROR_none);
    ASSERT_EQ(n, 1);
    // The tag is taken out of the array before the array goes back to the kernel, which allocated
    // it. The tag stays valid, since it names the instance and not the memory it was listed in.
    BM_ENTITY_t copied_instance = instances[0];
    BM_MEMORY_free(instances);
    BM_INSTANCE_sf_t sf;
    ASSERT_EQ(BM_INSTANCE_ask(copied_instance, &sf), BM_ERROR_none);
    EXPECT_NE(copied_instance, instance);
    EXPECT_EQ(sf.assembly, copy);
    EXPECT_EQ(sf.part, part) << "instances of a copy reference the same parts";
    BM_TRANSF_sf_t matrix;
    // The matrix is read through the copied instance. A 5 at [0][3] shows that the placement came
    // along with the instance.
    ASSERT_EQ(BM_TRANSF_ask(sf.transf, &matrix), BM_ERROR_none);
    EXPECT_EQ(matrix.matrix[0][3], 5.0);
    EXPECT_EQ(definitions_on(copied_instance), std::vector<std::string>{"KRD/TYSA_NAME=left"});

    // Deleting the copy has to take its instance and the transform of that instance, but not the
    // part, which the original still references. That the original's matrix can be read afterwards
    // shows that the two instances did not share one transform.
    ASSERT_EQ(BM_ENTITY_delete(1, &copy), BM_ERROR_none);
    EXPECT_FALSE(bvk::alive(copied_instance));
    EXPECT_FALSE(bvk::alive(sf.transf));
    EXPECT_TRUE(bvk::alive(part));
    EXPECT_TRUE(bvk::alive(instance)) << "the original assembly is untouched";
    // This overwrites sf, which held the copied instance until now, so the transform asked for
    // next is the original's own.
    ASSERT_EQ(BM_INSTANCE_ask(instance, &sf), BM_ERROR_none);
    ASSERT_EQ(BM_TRANSF_ask(sf.transf, &matrix), BM_ERROR_none);
    EXPECT_TRUE(std::equal(&moved[0][0], &moved[0][0] + 16, &matrix.matrix[0][0])) << "nor is its matrix";
}

/* ---- deletes --------------------------------------------------------------- */

TEST_F(KernelTest, DeletedBodyTakesItsTopologyAndAttributesAndLaterUseFails)
{
    BM_ENTITY_t body = unit_box();
    bvk::BodyGeometry geometry = bvk::body_geometry(body);
    BM_ENTITY_t attrib = bvk::add_ints_attrib(geometry.face_tags[2], "ATTRIB_XBEVLAR_LAYER", {7});
    // Counted after the attribute has been added, so that whatever else adding it created is part
    // of the base and the difference below covers only what the delete removes.
    long before = bvk::alive_count();

    ASSERT_EQ(BM_ENTITY_delete(1, &body), BM_ERROR_none);
    // 1 body, 8 vertices, 12 edges, 6 faces, 1 attribute.
    EXPECT_EQ(bvk::alive_count(), before - 28);
    EXPECT_FALSE(bvk::alive(attrib));
    std::vector<BM_ENTITY_t> deleted = bvk::deleted_entities();
    EXPECT_EQ(deleted.front(), body);
    // Going through a set makes this a plain membership test: the last of the twelve edges is in
    // the list, but nothing is said about how often.
    EXPECT_EQ(std::set<BM_ENTITY_t>(deleted.begin(), deleted.end()).count(geometry.edge_tags[11]), 1u);

    int body_type = 0;
    BM_ENTITY_t owner = BM_ENTITY_null;
    EXPECT_EQ(BM_BODY_ask_type(body, &body_type), BM_ERROR_bad_tag);
    EXPECT_EQ(BM_FACE_ask_body(geometry.face_tags[0], &owner), BM_ERROR_bad_tag);
    // Deleting a deleted body is reported like any other dead tag, so a caller can tell it from a
    // delete that did something.
    EXPECT_EQ(BM_ENTITY_delete(1, &body), BM_ERROR_bad_tag);

    // The next body may take the deleted ones' storage but never their tags.
    BM_ENTITY_t next = unit_box();
    bvk::BodyGeometry next_geometry = bvk::body_geometry(next);
    // The new box has no attribute, so it adds 27 where 28 were taken: the count ends one lower
    // than it began.
    EXPECT_EQ(bvk::alive_count(), before - 28 + 27);
    for (BM_ENTITY_t face : next_geometry.face_tags) {
        // Each new face tag must exceed the largest deleted one. This rules out reuse of any tag
        // in the list, not just of the tag of the face at the same position.
        EXPECT_GT(face, *std::max_element(deleted.begin(), deleted.end()));
        ASSERT_EQ(BM_FACE_ask_body(face, &owner), BM_ERROR_none);
        EXPECT_EQ(owner, next);
    }
    // Asked again now that new entities exist. If a tag led to storage without being compared with
    // what is stored there, this old face would now answer with the new body.
    EXPECT_EQ(BM_FACE_ask_body(geometry.face_tags[0], &owner), BM_ERROR_bad_tag);
    EXPECT_FALSE(bvk::alive(attrib));
    // Face 2 of the deleted box carried the attribute. The new face at that position must start
    // with none, even where it occupies the same record.
    EXPECT_TRUE(bvk::attribs_of(next_geometry.face_tags[2]).empty());
    EXPECT_EQ(next_geometry.vertices.size(), geometry.vertices.size());
}

TEST_F(KernelTest, RefusedDeleteDeletesNothing)
{
    BM_ENTITY_t body = unit_box();
    BM_ENTITY_t face = bvk::body_geometry(body).face_tags[0];
    BM_ENTITY_t gone = unit_box();
    bvk::destroy({gone});

    // The live body comes first in each of these lists. A delete that worked entry by entry would
    // have removed it before reaching the bad entry, so its survival shows that the whole list is
    // checked first.
    const BM_ENTITY_t with_dead[] = {body, gone};
    EXPECT_EQ(BM_ENTITY_delete(2, with_dead), BM_ERROR_bad_tag);
    const BM_ENTITY_t with_face[] = {body, face};
    EXPECT_EQ(BM_ENTITY_delete(2, with_face), BM_ERROR_wrong_class);
    const BM_ENTITY_t twice[] = {body, body};
    EXPECT_EQ(BM_ENTITY_delete(2, twice), BM_ERROR_bad_argument);
    EXPECT_TRUE(bvk::alive(body));

    // Without argument checks a repeat is deleted once.
    BM_SESSION_set_check_arguments(BM_false);
    EXPECT_EQ(BM_ENTITY_delete(2, twice), BM_ERROR_none);
    EXPECT_FALSE(bvk::alive(body));
    // Argument checks are still off here, so the null list has to be caught by a test that does
    // not depend on the setting.
    EXPECT_EQ(BM_ENTITY_delete(1, nullptr), BM_ERROR_bad_argument) << "no crash on a null list either";
}

TEST_F(KernelTest, PartitionDeleteTakesItsEntitiesOnly)
{
    // A partition can be deleted by its own function or by passing its number to the general
    // delete as a tag. Both go through the same checks. The ASSERT in the lambda leaves only the
    // lambda, so the loop goes on after a failure there.
    void (*const deletes[])(int) = {bvk::partition_delete, [](int partition) {
                                        ASSERT_EQ(BM_ENTITY_delete(1, &partition), BM_ERROR_none);
                                    }};
    for (auto delete_partition : deletes) {
        // Made before the new partition becomes current, so it belongs to the previous one and has
        // to outlive the delete.
        BM_ENTITY_t kept = unit_box();
        int previous = bvk::partition_current();
        int partition = bvk::partition_create();
        EXPECT_EQ(bvk::partition_current(), partition);
        BM_ENTITY_t made = unit_box();
        BM_ENTITY_t copy = BM_ENTITY_null;
        ASSERT_EQ(BM_ENTITY_copy(kept, &copy), BM_ERROR_none);
        // The copy lands in the partition that is current at the time, not in the one its source
        // belongs to, and bodies are listed in the order they were made.
        EXPECT_EQ(bvk::partition_bodies(partition), (std::vector<BM_ENTITY_t>{made, copy}));
        int entity_class = 0;
        ASSERT_EQ(BM_ENTITY_ask_class(partition, &entity_class), BM_ERROR_none);
        EXPECT_EQ(entity_class, BM_CLASS_partition);

        delete_partition(partition);
        EXPECT_FALSE(bvk::partition_exists(partition));
        EXPECT_FALSE(bvk::alive(made));
        EXPECT_FALSE(bvk::alive(copy));
        EXPECT_TRUE(bvk::alive(kept));
        // Deleting the current partition makes the previous one current again. Otherwise the
        // bodies of the next round would be made in a partition that no longer exists.
        EXPECT_EQ(bvk::partition_current(), previous);
    }
}

TEST_F(KernelTest, AClassIsToldForALiveEntityOnly)
{
    // Folds both results into one number: the class on success, the negated error code on failure.
    // A single comparison then tells which of the two happened and with what value.
    auto class_of = [](BM_ENTITY_t entity) {
        int entity_class = -1;
        BM_error_t code = BM_ENTITY_ask_class(entity, &entity_class);
        return code == BM_ERROR_none ? entity_class : -code;
    };
    BM_ENTITY_t body = unit_box();
    BM_ENTITY_t face = bvk::body_geometry(body).face_tags[0];
    EXPECT_EQ(class_of(body), BM_CLASS_body);
    EXPECT_EQ(class_of(face), BM_CLASS_face);

    // A deleted body's records hold the next entities made, under new tags.
    ASSERT_EQ(BM_ENTITY_delete(1, &body), BM_ERROR_none);
    BM_ENTITY_t assembly = bvk::make_assembly();
    BM_ENTITY_t next_body = unit_box();
    EXPECT_EQ(class_of(body), -BM_ERROR_bad_tag);
    EXPECT_EQ(class_of(face), -BM_ERROR_bad_tag) << "a body's faces go with it";
    EXPECT_EQ(class_of(assembly), BM_CLASS_assembly);
    EXPECT_EQ(class_of(next_body), BM_CLASS_body);
    EXPECT_EQ(class_of(BM_ENTITY_null), -BM_ERROR_bad_tag);
    // A tag far above those handed out so far has to be refused as unknown, not used as an index
    // past the end of the records.
    EXPECT_EQ(class_of(next_body + 1000000), -BM_ERROR_bad_tag);

    // After a reset the records start out empty again, but the tags do not start over. If they
    // did, the old tag of next_body could name the new box and the check below would find a body.
    bvk::reset();
    BM_ENTITY_t after_reset = unit_box();
    EXPECT_EQ(class_of(next_body), -BM_ERROR_bad_tag) << "a tag from before the reset";
    EXPECT_EQ(class_of(after_reset), BM_CLASS_body);
}

/* ---- transforms ------------------------------------------------------------ */

TEST_F(KernelTest, TransformMovesVerticesAndCurvePoints)
{
    bvk::BodySpec shape;
    shape.vertices = {{1, 0, 0}, {0, 2, 3}};
    shape.edges = {{0, 1}};
    shape.edge_polylines = {{{1, 0, 0}, {0.5, 1, 1.5}, {0, 2, 3}}};
    shape.body_type = BM_BODY_type_wire;
    BM_ENTITY_t body = bvk::make_body(shape);

    // A quarter turn about z with a shift, then a uniform scale of 2 through [3][3] = 0.5.
    BM_TRANSF_sf_t turn = {{{0, -1, 0, 10}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    BM_TRANSF_sf_t scale = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0.5}}};
    // The order matters. As the scale comes second it doubles the shift as well, from 10 to 20;
    // the other way round the shift would stay at 10.
    for (const BM_TRANSF_sf_t* sf : {&turn, &scale}) {
        BM_ENTITY_t transf = BM_ENTITY_null;
        ASSERT_EQ(BM_TRANSF_create(sf, &transf), BM_ERROR_none);
        int n_exact = -1;
        // Starts as a pointer that is not null, and the count as -1, so the null and the 0
        // expected below can only have been written by the call. The pointer is not dereferenced.
        BM_ENTITY_t* exact = reinterpret_cast<BM_ENTITY_t*>(&n_exact);
        ASSERT_EQ(BM_BODY_transform(body, transf, 1e-8, &n_exact, &exact, nullptr), BM_ERROR_none);
        EXPECT_EQ(n_exact, 0);
        EXPECT_EQ(exact, nullptr);
    }
    bvk::BodyGeometry moved = bvk::body_geometry(body);
    expect_near(moved.vertices[0], {20, 2, 0});
    expect_near(moved.vertices[1], {16, 0, 6});
    expect_near(moved.edge_polylines[0][1], {18, 1, 3});
}

TEST_F(KernelTest, BrokenMatricesAreRefused)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // One bad value in each part of the matrix: the rotation, the shift, the divisor and the rest
    // of the bottom row. A divisor of zero is finite but would divide every coordinate by zero.
    struct Case {
        int row, column;
        double value;
    } cases[] = {{0, 0, nan}, {1, 3, inf}, {3, 3, 0.0}, {3, 0, -inf}};
    for (const Case& c : cases) {
        BM_TRANSF_sf_t sf;
        // Each case starts again from the identity, so exactly one element is wrong and a refusal
        // can be put down to it alone.
        std::memcpy(sf.matrix, identity, sizeof identity);
        sf.matrix[c.row][c.column] = c.value;
        BM_ENTITY_t transf = BM_ENTITY_null;
        EXPECT_EQ(BM_TRANSF_create(&sf, &transf), BM_ERROR_bad_argument) << c.row << "," << c.column;
        EXPECT_EQ(transf, BM_ENTITY_null);
    }
    // A transform of a non-body, or by a non-transform, leaves everything in place.
    BM_ENTITY_t body = unit_box();
    BM_ENTITY_t transf = bvk::make_transf(identity);
    int n = 0;
    BM_ENTITY_t* exact = nullptr;
    // The first call has a proper body but a body in place of the transform; the second has a
    // proper transform but a transform in place of the body. Each argument's class is thus tested
    // on its own.
    EXPECT_EQ(BM_BODY_transform(body, body, 1e-8, &n, &exact, nullptr), BM_ERROR_wrong_class);
    EXPECT_EQ(BM_BODY_transform(transf, transf, 1e-8, &n, &exact, nullptr), BM_ERROR_wrong_class);
}

/* ---- failures: handler or code -------------------------------------------- */

struct HandlerRecord {
    // The handler gets its texts as pointers, so they are copied into strings here and can be
    // compared after the failing call has returned.
    std::string function;
    int code = 0;
    std::string message;
};
// Handler state has to be global: the kernel takes a plain function pointer and passes it nothing
// but the function name, the code and the message.
HandlerRecord last_failure;
bool handler_throws = false;

// The record is filled in before the throw, so it is complete in both modes. The exception leaves
// through the kernel function that reported the failure and reaches the test's own call.
void record_failure(const char* function, int code, const char* message)
{
    last_failure = HandlerRecord{function, code, message};
    if (handler_throws)
        throw std::runtime_error("kernel failure");
}

// One failing call with the function name the handler must be told and the code expected. The
// lambdas capture nothing, so they convert to the plain function pointer and get the body and the
// output as arguments.
struct FailureCase {
    const char* name;
    int expected_code;
    int (*call)(BM_ENTITY_t body, int* out);
};

// The first three cases are a tag that was not handed out, a live tag of the wrong class and a
// missing output. The last makes an otherwise valid call fail with a code the test picks, which
// must come through unchanged.
const FailureCase failure_cases[] = {
    {"BM_BODY_ask_type", BM_ERROR_bad_tag, [](BM_ENTITY_t body, int* out) { return BM_BODY_ask_type(body + 1000, out); }},
    {"BM_BODY_ask_type", BM_ERROR_wrong_class,
     [](BM_ENTITY_t body, int* out) { return BM_BODY_ask_type(bvk::body_geometry(body).face_tags[0], out); }},
    {"BM_BODY_ask_type", BM_ERROR_bad_argument, [](BM_ENTITY_t body, int*) { return BM_BODY_ask_type(body, nullptr); }},
    {"BM_ENTITY_ask_class", 4711, [](BM_ENTITY_t body, int* out) {
         // Arming is part of the call because the test makes each call three times: with no
         // handler, with one that records and with one that throws. Each of them needs the fault
         // armed anew.
         sim::fault_arm("BM_ENTITY_ask_class", 1, 4711);
         return BM_ENTITY_ask_class(body, out);
     }},
};

TEST_F(KernelTest, FailuresGoToTheHandlerOrComeBackAsCodes)
{
    BM_ENTITY_t body = unit_box();
    for (const FailureCase& c : failure_cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.expected_code));
        // The value -5 is one that no call here writes, so finding it again afterwards proves that
        // the output was not touched.
        int out = -5;
        BM_ERROR_register_callbacks(nullptr);
        EXPECT_EQ(c.call(body, &out), c.expected_code);
        EXPECT_EQ(out, -5) << "a failed call leaves its output alone";

        BM_ERROR_register_callbacks(record_failure);
        handler_throws = false;
        // Cleared for each case, since the first three share a function name and a leftover record
        // could pass for a new one.
        last_failure = HandlerRecord{};
        EXPECT_EQ(c.call(body, &out), c.expected_code);
        EXPECT_EQ(last_failure.function, c.name);
        EXPECT_EQ(last_failure.code, c.expected_code);
        EXPECT_FALSE(last_failure.message.empty());

        handler_throws = true;
        EXPECT_THROW(c.call(body, &out), std::runtime_error);
        // Switched off before the next case, whose recording call expects a returned code. The
        // armed fault is cleared for the same reason, so that it cannot reach a later call.
        handler_throws = false;
        sim::fault_clear();
    }
    // A good call after all the failures, including those left by an exception, shows that the
    // kernel still works and that the body is unharmed.
    int body_type = 0;
    EXPECT_EQ(BM_BODY_ask_type(body, &body_type), BM_ERROR_none);
    EXPECT_EQ(body_type, BM_BODY_type_solid);
}

/* ---- memory ---------------------------------------------------------------- */

int host_blocks = 0;
void* counting_alloc(size_t size)
{
    ++host_blocks;
    return std::malloc(size);
}
void counting_free(void* block)
{
    --host_blocks;
    std::free(block);
}

TEST_F(KernelTest, ArraysComeFromTheRegisteredAllocatorOrTheKernelsOwn)
{
    BM_ENTITY_t body = unit_box();
    // Set to zero here because the count is global and other tests register the same two
    // functions.
    host_blocks = 0;
    int n = 0;
    BM_ENTITY_t* edges = nullptr;

    ASSERT_EQ(BM_BODY_ask_edges(body, &n, &edges), BM_ERROR_none);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(bvk::own_blocks_in_use(), 1);
    // Registering an allocator later does not confuse the release of an own block.
    ASSERT_EQ(BM_MEMORY_register_callbacks(counting_alloc, counting_free), BM_ERROR_none);
    // The block was made before the host's allocator was registered, so it has to go back to the
    // kernel's own. Choosing by the allocator registered now would pass it to counting_free and
    // leave host_blocks at -1.
    ASSERT_EQ(BM_MEMORY_free(edges), BM_ERROR_none);
    EXPECT_EQ(bvk::own_blocks_in_use(), 0);
    EXPECT_EQ(host_blocks, 0);

    ASSERT_EQ(BM_BODY_ask_edges(body, &n, &edges), BM_ERROR_none);
    EXPECT_EQ(host_blocks, 1);
    EXPECT_EQ(bvk::own_blocks_in_use(), 0);
    ASSERT_EQ(BM_MEMORY_free(edges), BM_ERROR_none);
    EXPECT_EQ(host_blocks, 0);

    // A block the kernel cannot place is refused, not freed.
    ASSERT_EQ(BM_MEMORY_register_callbacks(nullptr, nullptr), BM_ERROR_none);
    // The address of a local variable stands for memory the kernel did not give out. With no host
    // allocator registered there is nobody to pass it on to, and freeing it would corrupt the
    // heap.
    int foreign = 0;
    EXPECT_EQ(BM_MEMORY_free(&foreign), BM_ERROR_bad_argument);
    // The two functions are accepted only as a pair or as two nulls. With half a pair, blocks
    // would come from one allocator with no matching way to release them.
    EXPECT_EQ(BM_MEMORY_register_callbacks(counting_alloc, nullptr), BM_ERROR_bad_argument);
}

TEST_F(KernelTest, TrackingRecordIsReleasedThroughTheKernel)
{
    BM_TOPOL_track_r_t tracking = {2, nullptr};
    void* block = nullptr;
    // The array has to come from the kernel's allocator because the release below returns it
    // there. An array from new or malloc would be a block the kernel does not know.
    ASSERT_EQ(BM_MEMORY_alloc(2 * sizeof(int), &block), BM_ERROR_none);
    tracking.tracks = static_cast<int*>(block);
    EXPECT_EQ(bvk::own_blocks_in_use(), 1);
    ASSERT_EQ(BM_TOPOL_track_r_f(&tracking), BM_ERROR_none);
    // The release also clears the pointer and the count, so the record no longer leads to the
    // freed array.
    EXPECT_EQ(tracking.tracks, nullptr);
    EXPECT_EQ(tracking.n_tracks, 0);
    EXPECT_EQ(bvk::own_blocks_in_use(), 0);
    EXPECT_EQ(BM_TOPOL_track_r_f(nullptr), BM_ERROR_bad_argument);
}

/* ---- attributes ------------------------------------------------------------ */

TEST_F(KernelTest, AttributeDefinitionsAndAttributes)
{
    BM_ENTITY_t body = unit_box();
    // Starts at 99 so that the null tag expected below must have been written by the call. A name
    // that is not defined is a normal answer: no error and a null tag.
    BM_ENTITY_t attdef = 99;
    ASSERT_EQ(BM_ATTDEF_find("ATTRIB_XBEVLAR_LAYER", &attdef), BM_ERROR_none);
    EXPECT_EQ(attdef, BM_ENTITY_null);

    char name[] = "ATTRIB_XBEVLAR_LAYER";
    const int owner = BM_CLASS_body;
    const int field = BM_ATTRIB_field_integer;
    // One owner class and one integer field. The structure only points to the name, the owner and
    // the field, so those variables have to live at least as long as it is used.
    BM_ATTDEF_sf_t sf = {name, BM_ATTDEF_class_01, 1, &owner, 1, &field};
    ASSERT_EQ(BM_ATTDEF_create(&sf, &attdef), BM_ERROR_none);
    std::memset(name, 'x', sizeof name - 1); // the kernel keeps its own copy of the name
    BM_ENTITY_t found = BM_ENTITY_null;
    ASSERT_EQ(BM_ATTDEF_find("ATTRIB_XBEVLAR_LAYER", &found), BM_ERROR_none);
    EXPECT_EQ(found, attdef);

    BM_ENTITY_t attrib = 99;
    ASSERT_EQ(BM_ENTITY_ask_first_attrib(body, attdef, &attrib), BM_ERROR_none);
    EXPECT_EQ(attrib, BM_ENTITY_null) << "having none is not an error";
    // Asking for a definition that is present but unused on the body gives no error, while a null
    // definition is a bad tag. The two must not be confused.
    EXPECT_EQ(BM_ENTITY_ask_first_attrib(body, BM_ENTITY_null, &attrib), BM_ERROR_bad_tag);

    // Adding by name finds the definition created above, since the attribute can be asked for by
    // that tag. Two attributes of one definition may sit on the same body, and the older is the
    // first.
    BM_ENTITY_t first = bvk::add_ints_attrib(body, "ATTRIB_XBEVLAR_LAYER", {12, 13});
    bvk::add_ints_attrib(body, "ATTRIB_XBEVLAR_LAYER", {40});
    BM_ENTITY_t colour = bvk::add_doubles_attrib(body, "KRD/TYSA_COLOUR", {0.25, 0.5, 1});
    ASSERT_EQ(BM_ENTITY_ask_first_attrib(body, attdef, &attrib), BM_ERROR_none);
    EXPECT_EQ(attrib, first);
    int value = 0;
    // The arguments after the tag are the field and then the value within it. Field 0 holds {12,
    // 13}, so value 1 is 13.
    ASSERT_EQ(BM_ATTRIB_ask_nth_int(attrib, 0, 1, &value), BM_ERROR_none);
    EXPECT_EQ(value, 13);

    int n_doubles = 0;
    double* doubles = nullptr;
    ASSERT_EQ(BM_ATTRIB_ask_doubles(colour, 0, &n_doubles, &doubles), BM_ERROR_none);
    ASSERT_EQ(n_doubles, 3);
    EXPECT_EQ(doubles[1], 0.5);
    BM_MEMORY_free(doubles);

    // Wrong field index, wrong field type, wrong value index.
    char* text = nullptr;
    // The attribute has a single field holding two values, so field 1 and value 2 are each one
    // past the end. Reading its integers as text or doubles is a bad field too, while a tag that
    // is no attribute is a wrong class.
    EXPECT_EQ(BM_ATTRIB_ask_nth_int(attrib, 1, 0, &value), BM_ERROR_bad_field);
    EXPECT_EQ(BM_ATTRIB_ask_nth_int(attrib, 0, 2, &value), BM_ERROR_bad_field);
    EXPECT_EQ(BM_ATTRIB_ask_string(attrib, 0, &text), BM_ERROR_bad_field);
    EXPECT_EQ(BM_ATTRIB_ask_doubles(attrib, 0, &n_doubles, &doubles), BM_ERROR_bad_field);
    EXPECT_EQ(BM_ATTRIB_ask_nth_int(body, 0, 0, &value), BM_ERROR_wrong_class);
    EXPECT_EQ(text, nullptr);

    int n_deleted = 0;
    ASSERT_EQ(BM_ENTITY_delete_attribs(body, attdef, &n_deleted), BM_ERROR_none);
    // Both attributes of the definition go, {12, 13} and {40}, not just the first.
    EXPECT_EQ(n_deleted, 2);
    ASSERT_EQ(bvk::attribs_of(body).size(), 1u) << "the colour stays";
    EXPECT_EQ(bvk::attribs_of(body)[0].tag, colour);
    // More than a few on one entity stay in creation order, and go again by definition.
    std::vector<BM_ENTITY_t> made{colour};
    for (int layer = 1; layer <= 9; ++layer)
        made.push_back(bvk::add_ints_attrib(body, "ATTRIB_XBEVLAR_LAYER", {layer}));
    BM_ENTITY_t name_attrib = bvk::add_string_attrib(body, "KRD/TYSA_NAME", "PLATE");
    made.push_back(name_attrib);
    auto held_tags = [&] {
        std::vector<BM_ENTITY_t> held;
        for (const bvk::AttribInfo& info : bvk::attribs_of(body))
            held.push_back(info.tag);
        return held;
    };
    EXPECT_EQ(held_tags(), made);
    ASSERT_EQ(BM_ENTITY_delete_attribs(body, attdef, &n_deleted), BM_ERROR_none);
    EXPECT_EQ(n_deleted, 9);
    EXPECT_EQ(held_tags(), (std::vector<BM_ENTITY_t>{colour, name_attrib})) << "the rest keep their order";
    // The name was overwritten with x's earlier and sf still points to it, so it is restored to
    // make the next call a real repeat.
    std::strcpy(name, "ATTRIB_XBEVLAR_LAYER");
    EXPECT_EQ(BM_ATTDEF_create(&sf, &found), BM_ERROR_bad_argument) << "a name is defined once";
    EXPECT_EQ(bvk::own_blocks_in_use(), 0);
}

TEST_F(KernelTest, EveryAttributeDefinitionIsFoundByItsNameHoweverManyThereAre)
{
    const int owner = BM_CLASS_body;
    const int field = BM_ATTRIB_field_integer;
    std::vector<std::pair<std::string, BM_ENTITY_t>> made;
    // Runs from LAYER_110 to LAYER_128 and then LAYER_1. All names made so far are looked up again
    // after each addition, so a definition lost while the kernel's store grows is caught at the
    // size where it happens.
    for (int i = 0; i < 20; ++i) {
        // Names of one length that differ in their last byte, and one a prefix of another.
        std::string name = i == 19 ? "LAYER_1" : "LAYER_1" + std::to_string(10 + i);
        // The string ends with this round of the loop, yet its name is looked up in later rounds,
        // which works only because the kernel keeps a copy.
        BM_ATTDEF_sf_t sf = {&name[0], BM_ATTDEF_class_01, 1, &owner, 1, &field};
        BM_ENTITY_t attdef = BM_ENTITY_null;
        ASSERT_EQ(BM_ATTDEF_create(&sf, &attdef), BM_ERROR_none) << name;
        made.emplace_back(name, attdef);
        for (const auto& [earlier, tag] : made) {
            BM_ENTITY_t found = BM_ENTITY_null;
            ASSERT_EQ(BM_ATTDEF_find(earlier.c_str(), &found), BM_ERROR_none);
            EXPECT_EQ(found, tag) << earlier << " among " << made.size();
        }
        // Near misses: the common prefix alone, a name between the lengths used, LAYER_110 with
        // one more character, and the empty name. A lookup that compared only a prefix or only a
        // length would find something.
        for (const char* missing : {"LAYER_", "LAYER_19", "LAYER_1100", ""}) {
            BM_ENTITY_t found = 99;
            ASSERT_EQ(BM_ATTDEF_find(missing, &found), BM_ERROR_none);
            EXPECT_EQ(found, BM_ENTITY_null) << missing << " among " << made.size();
        }
    }
}

TEST_F(KernelTest, StringAttributeComesBackAsItsOwnCopy)
{
    BM_ENTITY_t body = unit_box();
    BM_ENTITY_t attrib = bvk::add_string_attrib(body, "KRD/TYSA_NAME", "BRACKET-01");
    char* text = nullptr;
    ASSERT_EQ(BM_ATTRIB_ask_string(attrib, 0, &text), BM_ERROR_none);
    EXPECT_STREQ(text, "BRACKET-01");
    // The text is a block of its own that the caller must release, so it counts as one in use
    // until it is freed.
    EXPECT_EQ(bvk::own_blocks_in_use(), 1);
    BM_MEMORY_free(text);
    EXPECT_EQ(bvk::own_blocks_in_use(), 0);
}

/* ---- body check ------------------------------------------------------------ */

struct CheckCase {
    const char* what;
    bvk::BodySpec shape;
    // The faults expected, in the order the check reports them. An empty list means the body must
    // pass.
    std::vector<int> states;
};

bvk::BodySpec triangle(int body_type)
{
    bvk::BodySpec shape;
    shape.body_type = body_type;
    shape.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    shape.edges = {{0, 1}, {1, 2}, {2, 0}};
    shape.faces = {{0, 1, 2}};
    return shape;
}

/* A triangle with a smaller one cut out of it (the inner loop clockwise). */
bvk::BodySpec holed_triangle()
{
    bvk::BodySpec shape = triangle(BM_BODY_type_sheet);
    shape.vertices.insert(shape.vertices.end(), {{0.1, 0.1, 0}, {0.2, 0.1, 0}, {0.1, 0.2, 0}});
    shape.edges.insert(shape.edges.end(), {{3, 4}, {4, 5}, {5, 3}});
    // One list of loops per face. Seen from +z the corners 3, 5, 4 run clockwise, against the
    // direction of the edges added above, so a loop side has to match its edge in either
    // direction.
    shape.face_holes = {{{3, 5, 4}}};
    return shape;
}

/* A disc of radius 1 in the xy plane: one vertex, one closed circular edge, one face
 * whose loop runs along that edge. */
bvk::BodySpec disc()
{
    bvk::BodySpec shape;
    shape.body_type = BM_BODY_type_sheet;
    shape.vertices = {{1, 0, 0}};
    // The edge starts and ends at the same vertex. Its length comes from the curve, not from the
    // distance between its ends, which is zero.
    shape.edges = {{0, 0}};
    bvk::Curve circle;
    circle.kind = bvk::Curve::ellipse;
    circle.major = circle.minor = 1;
    circle.end = 2 * 3.14159265358979323846;
    shape.edge_curves = {circle};
    shape.faces = {{0}};
    // The nesting is face, loop, side: face 0 has one loop with one side, along edge 0. It is
    // needed because the face lists a single vertex, which cannot say which way the loop runs.
    shape.face_loop_edges = {{{{0, true, {}}}}};
    bvk::Surface plane;
    plane.kind = bvk::Surface::plane;
    shape.face_surfaces = {plane};
    return shape;
}

// Each faulty case starts from a sound shape and changes one thing, so exactly one fault is
// expected. The sound shapes are cases too, to catch a check that reports too much.
std::vector<CheckCase> check_cases()
{
    std::vector<CheckCase> cases;
    cases.push_back({"sound triangle", triangle(BM_BODY_type_sheet), {}});
    CheckCase zero{"zero-length edge", triangle(BM_BODY_type_sheet), {bvk::check_zero_length_edge}};
    // The new vertex has index 3 and lies on vertex 1, so the edge from 1 to 3 has no length. It
    // is on no face either, but on a sheet that is allowed, so only the one fault is expected.
    zero.shape.vertices.push_back({1, 0, 0});
    zero.shape.edges.push_back({1, 3});
    cases.push_back(zero);
    CheckCase short_loop{"face of two vertices", triangle(BM_BODY_type_sheet), {bvk::check_short_face_loop}};
    // Both sides of this face run along the existing edge between 0 and 1, so the loop is too
    // short but not open.
    short_loop.shape.faces.push_back({0, 1});
    cases.push_back(short_loop);
    CheckCase open{"loop side without an edge", triangle(BM_BODY_type_sheet), {bvk::check_open_face_loop}};
    // This drops the edge from 2 to 0, so the side of the face that closes the loop has nothing to
    // run along.
    open.shape.edges.pop_back();
    cases.push_back(open);
    CheckCase wire{"edge on no face of a solid", triangle(BM_BODY_type_solid), {bvk::check_wire_edge}};
    wire.shape.vertices.push_back({5, 5, 5});
    wire.shape.edges.push_back({0, 3});
    cases.push_back(wire);
    // Copied after the stray edge was added, so the two cases differ only in body type: the same
    // edge is a fault in a solid and none on a sheet.
    CheckCase sheet_wire = wire;
    sheet_wire.what = "the same edge on a sheet";
    sheet_wire.shape.body_type = BM_BODY_type_sheet;
    sheet_wire.states = {};
    cases.push_back(sheet_wire);
    CheckCase holed{"triangle with a triangular hole", holed_triangle(), {}};
    cases.push_back(holed);
    CheckCase open_hole{"hole side without an edge", holed_triangle(), {bvk::check_open_face_loop}};
    // The last edge is the one from 5 to 3, which belongs to the hole. The outer loop stays whole,
    // so the fault is found only if inner loops are checked too.
    open_hole.shape.edges.pop_back();
    cases.push_back(open_hole);
    cases.push_back({"disc bounded by one closed circle", disc(), {}});
    return cases;
}

TEST_F(KernelTest, BodyCheckCountsRealFaults)
{
    // The second value limits how many faults are returned. Ten is more than any case here
    // expects, so a surplus fault would be seen and not cut off.
    BM_BODY_check_o_t options = {2, 10, {}};
    for (const CheckCase& c : check_cases()) {
        SCOPED_TRACE(c.what);
        BM_ENTITY_t body = bvk::make_body(c.shape);
        ASSERT_NE(body, BM_ENTITY_null);
        int n_faults = -1;
        BM_check_fault_t* faults = nullptr;
        ASSERT_EQ(BM_BODY_check(body, &options, &n_faults, &faults), BM_ERROR_none);
        std::vector<int> states;
        for (int i = 0; i < n_faults; ++i)
            states.push_back(faults[i].state);
        EXPECT_EQ(states, c.states);
        // The array is null exactly when there is nothing to report.
        EXPECT_EQ(faults == nullptr, n_faults == 0);
        BM_MEMORY_free(faults);
    }
    EXPECT_EQ(bvk::own_blocks_in_use(), 0);
}

TEST_F(KernelTest, BodyCheckHonoursItsOptions)
{
    bvk::BodySpec shape = triangle(BM_BODY_type_sheet);
    // Three faces of two vertices each make three short loops, one more than the limit of two
    // below.
    shape.faces = {{0, 1}, {1, 2}, {2, 0}};
    BM_ENTITY_t body = bvk::make_body(shape);
    int n_faults = 0;
    BM_check_fault_t* faults = nullptr;
    BM_BODY_check_o_t options = {2, 2, {}};
    ASSERT_EQ(BM_BODY_check(body, &options, &n_faults, &faults), BM_ERROR_none);
    EXPECT_EQ(n_faults, 2) << "no more than max_faults";
    BM_MEMORY_free(faults);
    options.version = 1;
    EXPECT_EQ(BM_BODY_check(body, &options, &n_faults, &faults), BM_ERROR_bad_version);
}

/* ---- redundant topology and shared geometry ------------------------------- */

TEST_F(KernelTest, DeleteRedundantMergesCoincidentVerticesAndDuplicateEdges)
{
    // Two triangles meeting along a side, each with its own copy of the shared vertices.
    bvk::BodySpec shape;
    shape.body_type = BM_BODY_type_sheet;
    // Vertices 3 and 4 lie on vertices 1 and 2. The shared side therefore exists twice, as edge 1
    // from 1 to 2 and as edge 5 from 4 to 3, in opposite directions.
    shape.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    shape.edges = {{0, 1}, {1, 2}, {2, 0}, {3, 5}, {5, 4}, {4, 3}};
    shape.faces = {{0, 1, 2}, {3, 5, 4}};
    BM_ENTITY_t body = bvk::make_body(shape);
    bvk::BodyGeometry before = bvk::body_geometry(body);
    int shared = -1;
    ASSERT_EQ(BM_BODY_share_geom(body, BM_false, &shared), BM_ERROR_none);
    EXPECT_EQ(shared, 0);

    ASSERT_EQ(BM_TOPOL_delete_redundant(body), BM_ERROR_none);
    bvk::BodyGeometry after = bvk::body_geometry(body);
    EXPECT_EQ(after.vertices.size(), 4u);
    EXPECT_EQ(after.edges.size(), 5u) << "the shared side is kept once";
    // Once the vertices are merged, edge 5 runs from 2 to 1 and duplicates edge 1. The later one
    // goes, and a reversed direction does not save it.
    EXPECT_FALSE(bvk::alive(before.edge_tags[5]));
    // The second face was {3, 5, 4}. Vertex 3 becomes 1, 4 becomes 2, and 5 moves up to 3 as two
    // vertices before it are gone, which gives {1, 3, 2}.
    EXPECT_EQ(after.faces[1], (std::vector<int>{1, 3, 2}));
    ASSERT_EQ(BM_BODY_share_geom(body, BM_false, &shared), BM_ERROR_none);
    EXPECT_EQ(shared, 2);

    BM_BODY_check_o_t options = {2, 0, {}};
    int n_faults = -1;
    BM_check_fault_t* faults = nullptr;
    ASSERT_EQ(BM_BODY_check(body, &options, &n_faults, &faults), BM_ERROR_none);
    EXPECT_EQ(n_faults, 0);
}

/* A caller may read body after body into one BodyGeometry: each reading is the one a
 * fresh BodyGeometry gets, whatever the one before held. */
TEST_F(KernelTest, BodiesReadIntoOneGeometryGiveEachItsOwn)
{
    // This local hides the triangle() helper for the rest of the test.
    bvk::BodySpec triangle;
    triangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.edges = {{0, 1}, {1, 2}, {2, 0}};
    triangle.edge_polylines = {{}, {{1, 0, 0}, {0.6, 0.6, 0.1}, {0, 1, 0}}, {}};
    triangle.faces = {{0, 1, 2}};
    triangle.body_type = BM_BODY_type_sheet;
    bvk::BodySpec holed = disc();
    holed.vertices.insert(holed.vertices.end(), {{-0.2, -0.2, 0}, {-0.2, 0.2, 0}, {0.2, 0.2, 0}, {0.2, -0.2, 0}});
    holed.edges.insert(holed.edges.end(), {{1, 2}, {2, 3}, {3, 4}, {4, 1}});
    // Adds a default curve for each of the four new edges, so the curves stay parallel to the
    // edges and the circle keeps place 0.
    holed.edge_curves.resize(holed.edges.size());
    holed.face_holes = {{{1, 2, 3, 4}}};
    holed.face_loop_edges[0].push_back({{1, true, {}}, {2, true, {}}, {3, true, {}}, {4, true, {}}});
    holed.faces[0] = {0};
    const BM_ENTITY_t box = unit_box();
    // Shapes of different size and content follow each other, with the box at both ends. Anything
    // left from a larger body, or holes, curves and polylines left from the disc, would show in
    // the next reading.
    const BM_ENTITY_t bodies[] = {box, bvk::make_body(triangle), bvk::make_body(holed), box};
    // Compares exactly, without a tolerance: both readings come from the same stored body, so any
    // difference is an error.
    auto same_points = [](const std::vector<bvk::Point>& a, const std::vector<bvk::Point>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z)
                return false;
        return true;
    };
    bvk::BodyGeometry reused;
    for (bool exact : {false, true})
        for (BM_ENTITY_t body : bodies) {
            ASSERT_NE(body, BM_ENTITY_null);
            bvk::BodyGeometry fresh = bvk::body_geometry(body, exact);
            bvk::body_geometry(body, exact, &reused);
            EXPECT_EQ(reused.body_type, fresh.body_type);
            EXPECT_TRUE(same_points(reused.vertices, fresh.vertices));
            EXPECT_EQ(reused.edges, fresh.edges);
            EXPECT_EQ(reused.faces, fresh.faces);
            ASSERT_EQ(reused.edge_polylines.size(), fresh.edge_polylines.size());
            for (size_t i = 0; i < fresh.edge_polylines.size(); ++i)
                EXPECT_TRUE(same_points(reused.edge_polylines[i], fresh.edge_polylines[i])) << i;
            EXPECT_EQ(reused.face_tags, fresh.face_tags);
            EXPECT_EQ(reused.edge_tags, fresh.edge_tags);
            EXPECT_EQ(reused.face_holes, fresh.face_holes);
            EXPECT_EQ(reused.face_loop_edges.size(), fresh.face_loop_edges.size());
            EXPECT_EQ(reused.face_surfaces.size(), fresh.face_surfaces.size());
            EXPECT_EQ(reused.edge_curves.size(), fresh.edge_curves.size());
        }
    // A null tag must empty the geometry as well. Keeping the last body's data would let a caller
    // take it for the answer.
    bvk::body_geometry(BM_ENTITY_null, false, &reused);
    EXPECT_TRUE(reused.body_type == 0 && reused.vertices.empty() && reused.edges.empty() && reused.faces.empty() &&
                reused.edge_polylines.empty() && reused.face_tags.empty())
        << "not a body";
}

TEST_F(KernelTest, HolesClosedEdgesAndSurfacesSurviveCopyMergeAndTransmit)
{
    // A disc with a square hole, one corner of the hole given twice.
    bvk::BodySpec shape = disc();
    // These become vertices 1 to 5. Vertex 5 lies on vertex 1, and the last edge first ends at 5,
    // so the hole is closed in space but not by index.
    shape.vertices.insert(shape.vertices.end(), {{-0.2, -0.2, 0}, {-0.2, 0.2, 0}, {0.2, 0.2, 0}, {0.2, -0.2, 0},
                                                 {-0.2, -0.2, 0}});
    shape.edges.insert(shape.edges.end(), {{1, 2}, {2, 3}, {3, 4}, {4, 5}});
    shape.edge_curves.resize(shape.edges.size());
    shape.face_holes = {{{1, 2, 3, 4}}};
    shape.face_loop_edges[0].push_back({{1, true, {}}, {2, true, {}}, {3, true, {}}, {4, true, {}}});
    shape.faces[0] = {0};
    ASSERT_EQ(bvk::make_body(shape), BM_ENTITY_null) << "the hole's last edge ends at a vertex that is not its first";
    // The hole now closes at vertex 1. Vertex 5 stays in the body without an edge, as the spare
    // for the merge below.
    shape.edges[4] = {4, 1};
    BM_ENTITY_t body = bvk::make_body(shape);
    ASSERT_NE(body, BM_ENTITY_null);

    BM_ENTITY_t copy = 0;
    ASSERT_EQ(BM_ENTITY_copy(body, &copy), BM_ERROR_none);
    bvk::BodyGeometry original = bvk::body_geometry(body), copied = bvk::body_geometry(copy);
    EXPECT_EQ(copied.face_holes, original.face_holes);
    ASSERT_EQ(copied.face_loop_edges.size(), 1u);
    EXPECT_EQ(copied.face_loop_edges[0].size(), 2u);
    EXPECT_EQ(copied.face_surfaces[0].kind, bvk::Surface::plane);
    EXPECT_EQ(copied.edge_curves[0].kind, bvk::Curve::ellipse);

    // Merging leaves the closed circle alone (it is no zero-length edge) and the spare
    // vertex goes.
    EXPECT_EQ(bvk::merge_vertices(body, 1e-9), 1);
    bvk::BodyGeometry merged = bvk::body_geometry(body);
    EXPECT_EQ(merged.edges.size(), 5u);
    EXPECT_EQ(merged.face_holes[0][0].size(), 4u);
    BM_BODY_check_o_t options = {2, 0, {}};
    int n_faults = -1;
    BM_check_fault_t* faults = nullptr;
    ASSERT_EQ(BM_BODY_check(body, &options, &n_faults, &faults), BM_ERROR_none);
    EXPECT_EQ(n_faults, 0);

    std::string text = bvk::transmit_text(body);
    for (const char* part : {"hole ", "loop 0 edges", "loop 1 edges", "surface plane same", "curve ellipse"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
}

/* ---- transmit -------------------------------------------------------------- */

TEST_F(KernelTest, TransmitWritesAReadableDumpAndReplacesAnOldOne)
{
    std::string dir = make_scratch_dir("transmit");
    std::string native = dir + "/gear.x_t";
    write_file(native, "old contents that must go");
    BM_ENTITY_t body = unit_box();
    bvk::add_string_attrib(body, "KRD/TYSA_NAME", "gear \"A\"");
    BM_ENTITY_t assembly = bvk::make_assembly();
    // The instance has no transform, so the dump must cope with a null one.
    bvk::add_instance(assembly, body, BM_ENTITY_null);

    BM_PART_transmit_o_t options = {3, 18220, BM_true, 0, BM_false, 0};
    const BM_ENTITY_t parts[] = {assembly};
    ASSERT_EQ(BM_PART_transmit(1, parts, to_host(native).c_str(), &options), BM_ERROR_none);
    std::string text = read_file(native);
    EXPECT_EQ(text.find("old contents"), std::string::npos);
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // file begins with the header.
    EXPECT_EQ(text.rfind("BVKERNEL TRANSMIT 1\n", 0), 0u);
    EXPECT_NE(text.find("assembly " + std::to_string(assembly)), std::string::npos);
    // Only the assembly is passed to the transmit, so the body can get into the file only through
    // the instance that references it.
    EXPECT_NE(text.find(bvk::transmit_text(body)), std::string::npos) << "the referenced part is dumped too";
    EXPECT_NE(text.find("\"gear \\\"A\\\"\""), std::string::npos);
    EXPECT_NE(bvk::transmit_text(body).find("faces 6"), std::string::npos);

    EXPECT_EQ(BM_PART_transmit(1, parts, to_host(dir + "/no/such/folder/x.x_t").c_str(), &options), BM_ERROR_file);
    options.version = 2;
    EXPECT_EQ(BM_PART_transmit(1, parts, to_host(native).c_str(), &options), BM_ERROR_bad_version);
    // The bad version must be found before the file is opened for writing, since opening it would
    // already empty the old contents.
    EXPECT_EQ(read_file(native), text) << "a refused transmit leaves the file alone";

    /* What is not a regular file is never opened or replaced. */
    options.version = 3;
    std::string folder = dir + "/folder.x_t";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(BM_PART_transmit(1, parts, to_host(folder).c_str(), &options), BM_ERROR_file);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
#if !defined(_WIN32)
    std::string fifo = dir + "/fifo.x_t";
    // Opening a fifo for writing blocks until someone reads from it. A transmit that opened the
    // path before looking at what it is would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(BM_PART_transmit(1, parts, to_host(fifo).c_str(), &options), BM_ERROR_file);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
#endif
    std::filesystem::remove_all(dir);
}

/* ---- session --------------------------------------------------------------- */

TEST_F(KernelTest, SessionPrecisionTidyAndResetKeepsCallbacks)
{
    double precision = 0;
    ASSERT_EQ(BM_SESSION_ask_precision(&precision), BM_ERROR_none);
    EXPECT_EQ(precision, 1e-8);
    ASSERT_EQ(BM_SESSION_tidy(), BM_ERROR_none);
    // The journal holds this one line, so neither setting up the test nor asking the precision
    // writes to it.
    EXPECT_EQ(sim::journal_lines("kernel"), std::vector<std::string>{"tidy"});

    BM_ENTITY_t body = unit_box();
    // All three settings are changed from what SetUp left before the reset, so a reset that put
    // back defaults would be noticed.
    BM_MEMORY_register_callbacks(counting_alloc, counting_free);
    BM_ERROR_register_callbacks(record_failure);
    BM_SESSION_set_check_arguments(BM_false);
    bvk::reset();
    EXPECT_FALSE(bvk::alive(body));
    EXPECT_EQ(bvk::alive_count(), 0);
    BM_MEMORY_alloc_f_t alloc_fn = nullptr;
    BM_MEMORY_free_f_t free_fn = nullptr;
    BM_ERROR_handler_f_t handler = nullptr;
    // Starts as true so that the false expected below has to come from the call.
    BM_logical_t check = BM_true;
    BM_MEMORY_ask_callbacks(&alloc_fn, &free_fn);
    BM_ERROR_ask_callbacks(&handler);
    BM_SESSION_ask_check_arguments(&check);
    EXPECT_EQ(alloc_fn, counting_alloc);
    EXPECT_EQ(handler, record_failure);
    EXPECT_EQ(check, BM_false);
    EXPECT_GT(unit_box(), body) << "tags are never reused";
}

} // namespace
