/* The stand-in host's core services on their own: the tracked memory manager and its
 * fault detection, host exceptions across the library boundary, the host log and trace
 * line layout, the environment table, the kernel callbacks registered at start-up,
 * geometry healing records, and the directory service over a real scratch folder. */
#include <gmock/gmock.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>
#include "platform_fixture.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/mman.h>
#endif

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

namespace {

// Returns the counters by value, so a test can hold several snapshots and compare them. Tests
// check differences between snapshots because the host may already hold blocks when a test starts.
SM_statistics_s statistics_now()
{
    SM_statistics_s statistics;
    // Filled with a non-zero pattern so that a field SM_ask_statistics leaves unwritten shows up.
    // It would hold the same bytes in two snapshots and give a difference of 0 where a test
    // expects, say, 36.
    std::memset(&statistics, 0xAB, sizeof statistics);
    SM_ask_statistics(&statistics);
    return statistics;
}

/* A page that faults on any access: freeing it through SM_free proves the memory
 * manager never reads a pointer before it knows it is its own. */
struct InaccessiblePage {
    InaccessiblePage()
    {
#if defined(_WIN32)
        address = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
        address = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, not as null. Turning it into null lets one null
        // check on address serve both platforms.
        if (address == MAP_FAILED)
            address = nullptr;
#endif
    }
    ~InaccessiblePage()
    {
#if defined(_WIN32)
        // With MEM_RELEASE the size has to be 0; the whole reservation made by VirtualAlloc goes
        // at once.
        VirtualFree(address, 0, MEM_RELEASE);
#else
        munmap(address, 4096);
#endif
    }
    /* Past the front guard a manager would read in front of a block of its own. */
    void* block() const { return static_cast<char*>(address) + 64; }
    // Start of the page, or null when the page could not be made. Check it before using block(),
    // which adds its offset without looking.
    void* address;
};

// Runs action and returns the code of the host exception it raises, or 0 when it returns normally.
// An exception of another type passes through to the test, and an expected code must differ from 0
// to prove anything.
int caught_code(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Quennic::Error::Exception& error) {
        return error.askCode();
    }
    return 0;
}

class HostMemoryTest : public PlatformTest {};

// Makes one transient and two persistent blocks between two snapshots, so the totals and their
// split can be checked against known sizes, then frees them and expects the starting level again.
TEST_F(HostMemoryTest, StatisticsAndLengthsAreReal)
{
    SM_statistics_s before = statistics_now();
    void* transient = SM_alloc(10);
    int* zeroed = static_cast<int*>(SM_calloc_persistent(4, 8));
    // Takes 4 bytes, three characters and the terminator, which is why SM_length gives 4 further
    // down.
    char* text = SM_string_copy_persistent("abc");
    SM_statistics_s during = statistics_now();

    EXPECT_EQ(during.bytes_in_use - before.bytes_in_use, 10 + 32 + 4);
    EXPECT_EQ(during.blocks_in_use - before.blocks_in_use, 3);
    // The persistent share is 32 from the calloc plus 4 from the string copy; the 10 bytes of
    // SM_alloc count as transient.
    EXPECT_EQ(during.persistent_bytes_in_use - before.persistent_bytes_in_use, 36);
    EXPECT_EQ(during.transient_bytes_in_use - before.transient_bytes_in_use, 10);
    EXPECT_EQ(during.n_allocations - before.n_allocations, 3);
    EXPECT_GE(during.peak_bytes_in_use, during.bytes_in_use);
    EXPECT_EQ(qsim::bytes_in_use(), during.bytes_in_use);
    EXPECT_EQ(SM_length(transient), 10u);
    EXPECT_EQ(SM_length(zeroed), 32u);
    EXPECT_EQ(SM_length(text), 4u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(zeroed[i], 0);
    // A length of 0 is how the manager says that a pointer is not the start of one of its live
    // blocks. It is an answer, not a fault, as the empty fault list at the end confirms.
    int on_stack = 0;
    EXPECT_EQ(SM_length(&on_stack), 0u);
    EXPECT_EQ(SM_length(static_cast<char*>(transient) + 1), 0u) << "inside a block is not a block";
    EXPECT_EQ(SM_length(nullptr), 0u);

    SM_free(transient);
    SM_free(zeroed);
    SM_free(text);
    SM_free(nullptr);
    SM_statistics_s after = statistics_now();
    EXPECT_EQ(after.bytes_in_use, before.bytes_in_use);
    // Four SM_free calls were made but 3 are counted: freeing null is accepted and changes
    // nothing.
    EXPECT_EQ(after.n_frees - before.n_frees, 3);
    EXPECT_EQ(SM_validate_all(), 0);
    EXPECT_THAT(qsim::memory_faults(), IsEmpty());
}

// Follows one block through realloc from null to 3 and then 8 bytes, and one string through
// sprintf and append, checking that the byte count returns to where it began.
TEST_F(HostMemoryTest, ReallocOfNullAllocatesAndGrowthKeepsContents)
{
    long long before = qsim::bytes_in_use();
    char* block = static_cast<char*>(SM_realloc_persistent(nullptr, 3));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(SM_length(block), 3u);
    std::memcpy(block, "xyz", 3);
    // The old pointer must not be used after this call; from here on the block is known as grown.
    char* grown = static_cast<char*>(SM_realloc_persistent(block, 8));
    EXPECT_EQ(std::memcmp(grown, "xyz", 3), 0);
    EXPECT_EQ(SM_length(grown), 8u);
    // A rise of 8 and not 3 + 8 = 11 shows that growing gave back the old 3 bytes.
    EXPECT_EQ(qsim::bytes_in_use() - before, 8);

    // SM_string_append takes over its first argument, so the text from SM_sprintf can be passed
    // straight in and joined is the one pointer left to free.
    char* joined = SM_string_append(SM_sprintf("%s-%d", "part", 7), ".prt");
    EXPECT_STREQ(joined, "part-7.prt");
    EXPECT_EQ(SM_length(joined), std::strlen("part-7.prt") + 1);
    SM_free(grown);
    SM_free(joined);
    EXPECT_EQ(qsim::bytes_in_use(), before);
    EXPECT_EQ(SM_validate_all(), 0);
}

TEST_F(HostMemoryTest, AppendMovesTheStringSoTheOldPointerIsStale)
{
    char* text = SM_string_copy("gear");
    char* joined = SM_string_append(text, ".x_t");
    EXPECT_EQ(SM_length(text), 0u) << "the argument is no longer a block";
    SM_free(text); /* a caller that kept the argument */
    // The append had already released the argument, so freeing it again is recorded as a double
    // free. The joined string is a block of its own and is still freed normally.
    EXPECT_EQ(SM_validate_all(), qsim::SM_FAULT_DOUBLE_FREE);
    SM_free(joined);
}

// One way to misuse the heap, with the fault code and the wording that validation must report for
// it.
struct HeapFaultCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::function<void()> damage;
    int code;
    const char* text;
};

class HeapFaultTest : public PlatformTest, public ::testing::WithParamInterface<HeapFaultCase> {};

// Validates before the damage to prove a clean start, so the code returned afterwards can come
// only from the damage function.
TEST_P(HeapFaultTest, ValidationReportsTheFaultOnceWithoutCrashing)
{
    EXPECT_EQ(SM_validate_all(), 0);
    GetParam().damage();
    EXPECT_EQ(SM_validate_all(), GetParam().code);
    ASSERT_EQ(qsim::memory_faults().size(), 1u);
    // A fault record starts with the code in decimal, a space and the kind of fault; what follows
    // is left unchecked.
    EXPECT_THAT(qsim::memory_faults()[0], StartsWith(std::to_string(GetParam().code) + " " + GetParam().text));

    // In the first two cases the damaged block is still allocated at this point, so the 0 below
    // shows that a bad guard already reported is not reported again by the next validation.
    qsim::clear_records();
    EXPECT_EQ(SM_validate_all(), 0) << "a fault is reported once";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HeapFaultTest,
    ::testing::Values(
        HeapFaultCase{"OverrunPastTheEnd",
                      [] {
                          char* block = static_cast<char*>(SM_alloc(5));
                          // Index 5 is the first byte after a 5-byte block, the smallest overrun
                          // there is. It must be found although no rounding of the size would make
                          // it harmful.
                          block[5] = 'x';
                      },
                      qsim::SM_FAULT_OVERRUN, "overrun"},
        HeapFaultCase{"WriteBeforeTheStart",
                      [] {
                          char* block = SM_string_copy_persistent("name");
                          // Damage in front of a block is reported under the same code as damage
                          // behind it.
                          block[-1] = 0;
                      },
                      qsim::SM_FAULT_OVERRUN, "overrun"},
        HeapFaultCase{"OverrunFoundWhenFreed",
                      [] {
                          char* block = static_cast<char*>(SM_calloc_persistent(1, 4));
                          // Four bytes fit and the fifth, '5', lands just past the end. The block
                          // is freed before validation runs, so the damage has to survive the free
                          // as a record.
                          std::memcpy(block, "12345", 5);
                          SM_free(block);
                      },
                      qsim::SM_FAULT_OVERRUN, "overrun"},
        HeapFaultCase{"DoubleFree",
                      [] {
                          void* block = SM_alloc(16);
                          SM_free(block);
                          SM_free(block);
                      },
                      qsim::SM_FAULT_DOUBLE_FREE, "double free"},
        HeapFaultCase{"FreeOfUnreadableForeignMemory",
                      [] {
                          InaccessiblePage page;
                          // A failed assertion leaves just this lambda; the test body goes on to
                          // validate.
                          ASSERT_NE(page.address, nullptr);
                          EXPECT_EQ(SM_length(page.block()), 0u);
                          // Must happen while page is still in scope, since its destructor gives
                          // the address back to the system.
                          SM_free(page.block());
                      },
                      qsim::SM_FAULT_FOREIGN_FREE, "foreign free"},
        HeapFaultCase{"FreeOfAnotherAllocatorsBlock",
                      [] {
                          void* own = std::malloc(24);
                          SM_free(own);
                          // SM_free reports a foreign block but does not release it, so the block
                          // still belongs to the C library and has to be freed there.
                          std::free(own);
                      },
                      qsim::SM_FAULT_FOREIGN_FREE, "foreign free"},
        HeapFaultCase{"ReallocOfForeignMemoryRaises",
                      [] {
                          int on_stack[4] = {};
                          // SM_free can note a foreign pointer and return, but a realloc has no
                          // block to hand back, so it raises. The fault is recorded as well, which
                          // is why validation still returns the same code afterwards.
                          EXPECT_EQ(caught_code([&] { SM_realloc_persistent(on_stack, 32); }),
                                    qsim::SM_FAULT_FOREIGN_FREE);
                      },
                      qsim::SM_FAULT_FOREIGN_FREE, "foreign free"}),
    [](const ::testing::TestParamInfo<HeapFaultCase>& info) { return std::string(info.param.name); });

// Checks the manager's bookkeeping at scale: sizes must stay right for live blocks and read 0 for
// freed ones, whatever the order of the frees.
TEST_F(HostMemoryTest, ManyBlocksKeepTheirSizesThroughFreesInAnyOrderAndThroughTheQuarantine)
{
    // Taken first because the sole deliberate fault, a second free, must not disturb the byte
    // count compared at the end.
    long long before = qsim::bytes_in_use();
    const size_t n = 20000; // several times the quarantine, so freed blocks go back to the system
    std::vector<char*> blocks(n);
    for (size_t i = 0; i < n; ++i)
        blocks[i] = static_cast<char*>(SM_alloc(i % 97 + 1));
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    // A fixed seed gives the same order on every run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 scramble(7);
    std::shuffle(order.begin(), order.end(), scramble);
    std::vector<bool> freed(n, false);
    // Integer division comes first: 20000 / 3 is 6666, times 2 is 13332 frees, which leaves 6668
    // blocks alive.
    for (size_t k = 0; k < n / 3 * 2; ++k) { // two thirds, in a scrambled order
        SM_free(blocks[order[k]]);
        freed[order[k]] = true;
    }
    // Sizes run from 1 to 97 and start over, so block 96 has 97 bytes and block 97 has 1.
    // Neighbours differ in size, and a mix-up between them would show.
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(SM_length(blocks[i]), freed[i] ? 0u : i % 97 + 1) << "block " << i;
    EXPECT_EQ(SM_validate_all(), 0);

    // Index 13331 is the last one freed above. It has to be a recent one: a block that has left
    // the quarantine may no longer be recognised as a double free.
    SM_free(blocks[order[n / 3 * 2 - 1]]); // the last freed is still in the quarantine
    for (size_t i = 0; i < n; ++i)
        if (!freed[i])
            SM_free(blocks[i]);
    EXPECT_EQ(qsim::bytes_in_use(), before);
    ASSERT_EQ(qsim::memory_faults().size(), 1u);
    EXPECT_THAT(qsim::memory_faults()[0], HasSubstr("double free"));
}

// Frees many dirtied blocks first and then allocates in the same size range, so that storage used
// again would betray stale contents, a stale size or a missing guard.
TEST_F(HostMemoryTest, BlocksMadeWhereFreedOnesWereAreZeroedGuardedAndTheirOwnSize)
{
    long long before = qsim::bytes_in_use();
    // Freed blocks of every small size and a few larger, dirtied first, through the
    // quarantine several times over.
    for (size_t i = 0; i < 20000; ++i) {
        size_t size = i % 300;
        char* block = static_cast<char*>(SM_alloc(size));
        // The fill makes leftovers visible: a reused byte that is not cleared would be 'x' and
        // fail the zero count below.
        std::memset(block, 'x', size);
        SM_free(block);
    }
    // Sizes on both sides of 16 and 256, the empty block, and 299, the largest size freed above.
    const size_t sizes[] = {0, 1, 15, 16, 17, 100, 255, 256, 257, 299};
    std::vector<unsigned char*> made;
    for (int round = 0; round < 300; ++round) // more than is kept of one size
        for (size_t size : sizes) {
            auto* block = static_cast<unsigned char*>(SM_calloc_persistent(1, size));
            ASSERT_EQ(SM_length(block), size);
            // Counts zero bytes and compares with the full size, so one leftover byte is enough to
            // fail. For size 0 both sides are 0.
            ASSERT_EQ(std::count(block, block + size, 0), static_cast<long>(size)) << size << " bytes";
            made.push_back(block);
        }
    EXPECT_EQ(SM_validate_all(), 0) << "every guard whole";
    // The first round appends the sizes in order, so made[3] is its 16-byte block and index 16 is
    // the first byte behind it.
    made[3][16] = 'x'; // just past a 16-byte block
    EXPECT_EQ(SM_validate_all(), qsim::SM_FAULT_OVERRUN);
    // The damaged block is freed along with the others; its bytes must still be taken off the
    // count.
    for (unsigned char* block : made)
        SM_free(block);
    EXPECT_EQ(qsim::bytes_in_use(), before);
}

// Goes through five allocating calls and makes the first use of each one fail. The caller must see
// the armed code and no bytes may stay allocated.
TEST_F(HostMemoryTest, InjectedAllocationFaultRaisesAndAllocatesNothing)
{
    // The name is what the fault is armed for, so it must match the function that call invokes.
    struct Call {
        const char* name;
        std::function<void()> call;
    };
    const Call calls[] = {
        {"SM_alloc", [] { SM_alloc(8); }},
        {"SM_calloc_persistent", [] { SM_calloc_persistent(2, 8); }},
        {"SM_realloc_persistent", [] { SM_realloc_persistent(nullptr, 8); }},
        {"SM_string_copy_persistent", [] { SM_string_copy_persistent("x"); }},
        {"SM_sprintf", [] { SM_sprintf("%d", 1); }},
    };
    for (const Call& call : calls) {
        long long before = qsim::bytes_in_use();
        sim::fault_arm(call.name, 1, 4242);
        EXPECT_EQ(caught_code(call.call), 4242) << call.name;
        EXPECT_EQ(qsim::bytes_in_use(), before) << call.name;
        // The count is 1 in each round, not a running total, because arming starts it afresh.
        EXPECT_EQ(sim::fault_injected(), 1) << call.name;
    }
}

TEST_F(HostMemoryTest, FormattedTextsOfEveryLengthAreWhole)
{
    // Around the lengths where a formatter's first buffer ends, and well past them.
    for (size_t length : {0u, 1u, 254u, 255u, 256u, 257u, 511u, 4000u}) {
        std::string expected(length, 'q');
        // A distinct last character makes a tail that is lost or repeated easy to see in the
        // failure message.
        if (length > 0)
            expected.back() = '!';
        char* text = SM_sprintf("%s", expected.c_str());
        ASSERT_NE(text, nullptr) << length;
        EXPECT_EQ(std::string(text), expected) << length;
        // The block fits the text and its terminator exactly: 255 characters give 256 bytes and
        // 256 give 257, whatever buffer was used while formatting.
        EXPECT_EQ(SM_length(text), length + 1) << length;
        SM_free(text);
        char* kept = SM_sprintf_persistent("%s", expected.c_str());
        EXPECT_EQ(std::string(kept), expected) << length;
        SM_free(kept);
    }
    EXPECT_EQ(SM_validate_all(), 0);
}

/* SM_sprintf's text of format and args, against the C library's. */
template <class... Args> void expect_formatted_as_the_c_library(const char* format, Args... args)
{
    // With no buffer snprintf returns the length it would write, without the terminator, hence the
    // + 1. The arguments are formatted again below, which works because they are plain values and
    // pointers.
    std::vector<char> expected(static_cast<size_t>(std::snprintf(nullptr, 0, format, args...)) + 1);
    std::snprintf(expected.data(), expected.size(), format, args...);
    char* text = SM_sprintf(format, args...);
    ASSERT_NE(text, nullptr) << format;
    EXPECT_STREQ(text, expected.data()) << format;
    EXPECT_EQ(SM_length(text), expected.size()) << format;
    SM_free(text);
}

TEST_F(HostMemoryTest, FormattedTextsAreTheCLibrarys)
{
    // The conversions the library formats with, at their edges, and some it never uses.
    const char unterminated[3] = {'a', 'b', 'c'};
    std::string long_text(300, 'w');
    expect_formatted_as_the_c_library("plain text, no conversion");
    expect_formatted_as_the_c_library("");
    expect_formatted_as_the_c_library("100%% of %s%%", "it");
    expect_formatted_as_the_c_library("%s%s", "", "");
    expect_formatted_as_the_c_library("%s_%d%s", "stem", 12, ".prt");
    expect_formatted_as_the_c_library("component%d", 0);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    expect_formatted_as_the_c_library("%d %d %d %d", -1, 2147483647, -2147483647 - 1, 1000000);
    // The precision cuts each text: two characters of the first give "C:" and four of the second
    // give "\dir", so the result is "C:\dir" without the trailing backslash.
    expect_formatted_as_the_c_library("%.*s%.*s", 2, "C:\\dir", 4, "\\dir\\");
    expect_formatted_as_the_c_library("[%.*s]", 0, "none");
    expect_formatted_as_the_c_library("[%.*s]", 10, "short");
    // A negative precision counts as none given, so the whole text is printed.
    expect_formatted_as_the_c_library("[%.*s]", -1, "all of it");
    // The array has no terminator. The precision of 3 is what keeps the formatter inside it, so
    // reading a fourth character to look for the end would be wrong.
    expect_formatted_as_the_c_library("[%.*s]", 3, unterminated);
    expect_formatted_as_the_c_library("%s and %s", long_text.c_str(), "more");
    expect_formatted_as_the_c_library("%5d|%-4s|%x|%c|%.2f", 42, "ab", 255u, 'z', 1.5);
    EXPECT_EQ(SM_validate_all(), 0);
}

// Recording call names is optional, but counting calls and failing the armed one must work the
// same with it on or off.
TEST_F(HostMemoryTest, ArmedFaultFailsItsCallWhetherOrNotNamesAreRecorded)
{
    for (bool recorded : {true, false}) {
        sim::fault_record_names(recorded);
        // Armed for the second call, so the first allocation succeeds and is counted, and the next
        // one raises.
        sim::fault_arm("SM_alloc", 2, 4343);
        void* first = SM_alloc(4);
        EXPECT_EQ(caught_code([] { SM_alloc(4); }), 4343) << recorded;
        EXPECT_EQ(sim::fault_calls_seen(), 2) << recorded;
        EXPECT_EQ(sim::fault_injected(), 1) << recorded;
        EXPECT_EQ(sim::fault_call_names().size(), recorded ? 2u : 0u);
        SM_free(first);
        // Needed before the next allocation, which is there to show that normal service is back.
        sim::fault_clear();
        void* after = SM_alloc(4);
        EXPECT_NE(after, nullptr) << "a cleared fault fails nothing";
        SM_free(after);
    }
    // The last round leaves recording off, so it is switched on again here.
    sim::fault_record_names(true);
}

class HostErrorTest : public PlatformTest {};

TEST_F(HostErrorTest, RaisedErrorCarriesCodeMessageAndPlace)
{
    // Caught as std::exception on purpose: callers that know just the standard type must still get
    // the message, and the cast shows that the host type is underneath.
    try {
        ERROR_raise("velmor", 120, 3750007, "Cannot read %s (%d)", "gear.prt", 5);
        FAIL() << "ERROR_raise returned";
    } catch (const std::exception& caught) {
        const auto* host = dynamic_cast<const Quennic::Error::Exception*>(&caught);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->askCode(), 3750007);
        EXPECT_STREQ(caught.what(), "Cannot read gear.prt (5)");
        EXPECT_STREQ(host->askMessage(), "Cannot read gear.prt (5)");
        EXPECT_STREQ(host->askRaiseFile(), "velmor");
        EXPECT_EQ(host->askRaiseLine(), 120);
    }
    // ERROR_internal takes a place and a message but no code; it supplies ERROR_INTERNAL_CODE
    // itself.
    EXPECT_EQ(caught_code([] { ERROR_internal("velmor_read_dir", 9, "Failed to open directory '%s'", "x"); }),
              ERROR_INTERNAL_CODE);
}

// Walks one error through catch, rethrow, second catch, acknowledge and end, and expects one
// journal line per step in that order.
TEST_F(HostErrorTest, ReThrowKeepsTheKindAndTheCatchProtocolIsJournalled)
{
    try {
        try {
            ERROR_raise("velmor", 1, 55, "first");
        } catch (Quennic::Error::Exception& error) {
            error.recordCatchSite("velmor", 77, 0);
            // Leaves the inner handler by throwing, so the outer handler receives the error with
            // its code and message unchanged.
            error.reThrow();
        }
    } catch (Quennic::Error::Exception& again) {
        EXPECT_EQ(again.askCode(), 55);
        EXPECT_STREQ(again.what(), "first");
        again.acknowledge();
        again.endHandling(0);
    }
    EXPECT_THAT(sim::journal_lines("error"),
                ElementsAre("raised 55 at velmor:1: first", "caught 55 at velmor:77", "rethrown 55",
                            "acknowledged 55", "ended 55"));

    Quennic::Error::Severe severe(ERROR_SEVERE_CODE, "velmor", 3, "severe");
    // reThrow must throw the derived type. Throwing a copy of the base class would slice the
    // object and miss handlers for Severe.
    EXPECT_THROW(severe.reThrow(), Quennic::Error::Severe);
}

TEST_F(HostErrorTest, ConvertTurnsForeignExceptionsIntoHeldSevereErrors)
{
    std::runtime_error foreign("bad alloc in reader");
    // Convert returns a reference to an error the host holds, so the caller does not free it and
    // can go on using it after the handler for the foreign exception is done.
    Quennic::Error::Exception& converted = Quennic::Error::Severe::Convert(foreign);
    EXPECT_EQ(converted.askCode(), ERROR_SEVERE_CODE);
    EXPECT_STREQ(converted.what(), "bad alloc in reader");
    EXPECT_NE(dynamic_cast<Quennic::Error::Severe*>(&converted), nullptr);

    Quennic::Error::Exception host(12, "velmor", 4, "host");
    EXPECT_EQ(&Quennic::Error::Severe::Convert(host), &host) << "a host exception is returned itself";

    std::logic_error second("second");
    Quennic::Error::Exception& later = Quennic::Error::Severe::Convert(second);
    EXPECT_STREQ(later.what(), "second");
    EXPECT_STREQ(converted.what(), "bad alloc in reader") << "an earlier conversion is still alive";
    // The reference has the base type, yet what comes out is a Severe, so the kind is taken from
    // the object and not from the reference.
    EXPECT_THROW(converted.reThrow(), Quennic::Error::Severe);
}

class HostLogTraceTest : public PlatformTest {};

TEST_F(HostLogTraceTest, LogNotesAndAssertionsAreRecordedAsFormatted)
{
    ERROR_lprintf("%s: *** %d BYTES OF UNFREED MEMORY ***\n", "velmor__x", 16);
    ERROR_note("velmor_bv_interface", 88, "+++ Error code %d returned from BVB_BODY_simplify_geom.", 42);
    ERROR_assertion_failed("velmor", 31, "%s", "NULL != filename");

    // Texts are kept exactly as formatted: the newline stays where the caller wrote one and none
    // is added to the note. The assertion is missing here because it goes to a list of its own,
    // with file and line.
    EXPECT_THAT(qsim::log_lines(), ElementsAre("velmor__x: *** 16 BYTES OF UNFREED MEMORY ***\n",
                                               "+++ Error code 42 returned from BVB_BODY_simplify_geom."));
    ASSERT_EQ(qsim::assertions().size(), 1u);
    EXPECT_EQ(qsim::assertions()[0].file, "velmor");
    EXPECT_EQ(qsim::assertions()[0].line, 31);
    EXPECT_EQ(qsim::assertions()[0].text, "NULL != filename");
}

TEST_F(HostLogTraceTest, TraceLinesFollowTheHostLayoutAndAreNoPlatformCalls)
{
    // The wildcard arms a fault for every platform call from the first one on. If a trace or flag
    // routine below counted as such a call, it would raise and end the test.
    sim::fault_arm("*", 1, 7, sim::FaultMode::from_then_on);
    qsim::set_debug_flag("VELMOR_debug_trace", true);
    EXPECT_EQ(RDEBUG_ask_flag("VELMOR_debug_trace", 1), 1);
    EXPECT_EQ(RDEBUG_ask_flag("VELMOR_debug_memory", 1), 0);
    EXPECT_EQ(DEBUG_routine("velmor", "velmor__outer"), DEBUG_TRACE);

    // Entering writes just the start of a line; the message call after it completes the line, even
    // with an empty text. The first argument is the indentation, so 2 puts two spaces in front.
    RDEBUG_print_enter(0, "velmor__outer");
    RDEBUG_print_message("");
    RDEBUG_print_enter(2, "velmor__inner");
    RDEBUG_print_message("");
    RDEBUG_print_returning(2, "velmor__inner");
    RDEBUG_print_message("default exit");
    RDEBUG_print_returning(0, "velmor__outer");
    RDEBUG_print_message("default exit");

    // "Leaving" is followed by two spaces so that the names line up with those after "Entering".
    EXPECT_THAT(qsim::trace_lines(),
                ElementsAre("Entering velmor__outer: ", "  Entering velmor__inner: ",
                            "  Leaving  velmor__inner: default exit", "Leaving  velmor__outer: default exit"));
    EXPECT_EQ(sim::fault_calls_seen(), 0);
    // Two queries for the two RDEBUG_ask_flag calls; DEBUG_routine does not add to the count.
    EXPECT_EQ(qsim::flag_queries(), 2);
}

class HostEnvironmentTest : public PlatformTest {
protected:
    void TearDown() override
    {
        // Removes the overrides before the base class finishes, so that a replaced or hidden PATH
        // does not reach the next test.
        qsim::clear_env();
        PlatformTest::TearDown();
    }
};

TEST_F(HostEnvironmentTest, OverridesShadowTheProcessEnvironment)
{
    const char* process_path = std::getenv("PATH");
    ASSERT_NE(process_path, nullptr);
    EXPECT_STREQ(ENV_translate_variable("PATH"), process_path);

    qsim::set_env("PATH", "C:\\tools");
    EXPECT_STREQ(ENV_translate_variable("PATH"), "C:\\tools");
    // Setting null is not the same as clearing: it hides the variable from the host, while
    // clear_env drops the override and lets the process value through again.
    qsim::set_env("PATH", nullptr);
    EXPECT_EQ(ENV_translate_variable("PATH"), nullptr) << "unset for the host though the process has it";
    qsim::set_env("ZRII_TMP_DIR", "");
    EXPECT_STREQ(ENV_translate_variable("ZRII_TMP_DIR"), "") << "an empty value is still a value";

    qsim::clear_env();
    EXPECT_STREQ(ENV_translate_variable("PATH"), process_path);
    EXPECT_EQ(ENV_translate_variable(nullptr), nullptr);

    sim::fault_arm("ENV_translate_variable", 1, 31);
    EXPECT_EQ(caught_code([] { ENV_translate_variable("PATH"); }), 31);
}

TEST_F(HostEnvironmentTest, AnEarlierValueStaysReadableAfterItIsReplaced)
{
    qsim::set_env("ZRII_TMP_DIR", "C:\\first");
    const char* first = ENV_translate_variable("ZRII_TMP_DIR");
    qsim::set_env("ZRII_TMP_DIR", "C:\\second");
    // Reads the first pointer after the variable has changed, so the host has to keep the old text
    // alive and may not overwrite it in place.
    EXPECT_STREQ(first, "C:\\first");
    EXPECT_STREQ(ENV_translate_variable("ZRII_TMP_DIR"), "C:\\second");
}

class HostStartupTest : public PlatformTest {};

TEST_F(HostStartupTest, KernelUsesTheHostAllocatorAndErrorHandler)
{
    BM_MEMORY_alloc_f_t host_alloc = nullptr, kernel_alloc = nullptr;
    BM_MEMORY_free_f_t host_free = nullptr, kernel_free = nullptr;
    BM_ERROR_handler_f_t kernel_handler = nullptr;
    // Fetches the functions the host says it registers, to be compared with the ones the kernel
    // reports. Both must agree, or memory made by the kernel could not be given to SM_free.
    qsim::host_kernel_allocator(&host_alloc, &host_free);
    ASSERT_EQ(BM_MEMORY_ask_callbacks(&kernel_alloc, &kernel_free), 0);
    ASSERT_EQ(BM_ERROR_ask_callbacks(&kernel_handler), 0);
    EXPECT_EQ(kernel_alloc, host_alloc);
    EXPECT_EQ(kernel_free, host_free);
    EXPECT_EQ(kernel_handler, qsim::host_kernel_error_handler());

    long long before = qsim::bytes_in_use();
    void* block = host_alloc(40);
    EXPECT_EQ(SM_length(block), 40u) << "kernel arrays are host blocks, freed with SM_free";
    SM_free(block);
    EXPECT_EQ(qsim::bytes_in_use(), before);

    try {
        // The handler must leave by an exception and not return. The kernel's error code becomes
        // the host code unchanged, and the name of the failing kernel function appears in the
        // message.
        kernel_handler("BM_BODY_ask_faces", BM_ERROR_bad_tag, "no such entity");
        FAIL() << "the host handler returned";
    } catch (const Quennic::Error::Exception& error) {
        EXPECT_EQ(error.askCode(), BM_ERROR_bad_tag);
        EXPECT_THAT(error.what(), HasSubstr("BM_BODY_ask_faces"));
    }
}

class HostHealingTest : public PlatformTest {};

TEST_F(HostHealingTest, CallsAreJournalledAndStatesAreHostMemory)
{
    long long before = qsim::bytes_in_use();
    // Start at -1 so that the zeros expected later prove the call wrote both results.
    int first = -1, second = -1;
    PX_BREP_state_s* states = nullptr;
    GEOHEAL_reset_large_edge_tols(12, 1e-6);
    GEOHEAL_collapse_tiny_edges(12, 0.001, &first, &second);
    GEOHEAL_delete_wire_edges(12);
    PX_BREP_heal_body(12, 0, 1e-6, &states);
    ASSERT_NE(states, nullptr);
    EXPECT_GT(qsim::bytes_in_use(), before) << "unfreed states show as a leak";
    PX_BREP_free_states(states);

    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(qsim::bytes_in_use(), before);
    // Freeing takes just the states pointer, yet its line shows body 12 and tolerance 1e-06, so
    // the states carry the values they were made with.
    EXPECT_THAT(sim::journal_lines("geoheal"),
                ElementsAre("GEOHEAL_reset_large_edge_tols 12 1e-06", "GEOHEAL_collapse_tiny_edges 12 0.001",
                            "GEOHEAL_delete_wire_edges 12", "PX_BREP_heal_body 12 1e-06",
                            "PX_BREP_free_states 12 1e-06"));
    EXPECT_EQ(SM_validate_all(), 0);
}

TEST_F(HostHealingTest, InjectedFaultRaisesAndHandsOutNoStates)
{
    sim::fault_arm("PX_BREP_heal_body", 1, 661);
    PX_BREP_state_s* states = nullptr;
    long long before = qsim::bytes_in_use();
    // The output pointer must stay null and the byte count unchanged, so a caller that catches the
    // error has nothing to free.
    EXPECT_EQ(caught_code([&] { PX_BREP_heal_body(3, 0, 1e-6, &states); }), 661);
    EXPECT_EQ(states, nullptr);
    EXPECT_EQ(qsim::bytes_in_use(), before);
}

/* A scratch folder with two files, a hidden file and a subdirectory. */
class HostDirectoryTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        folder = make_scratch_dir("host-core");
        write_file(folder + "/b.prt", "12345");
        write_file(folder + "/A.asm", "");
        write_file(folder + "/.hidden", "h");
        std::filesystem::create_directory(folder + "/sub");
    }
    void TearDown() override
    {
        // The error code overload keeps a failed removal from throwing during clean-up, so the
        // base class still gets its turn.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        PlatformTest::TearDown();
    }

    /* Reads until the end or a failure; names freed as the library does. */
    std::vector<std::pair<int, std::string>> read_all(int handle)
    {
        std::vector<std::pair<int, std::string>> reads;
        // At most 20 reads, so a service that does not report an end cannot hang the test.
        for (int guard = 0; guard < 20; ++guard) {
            // A fresh header for each read, so that a name left from the read before cannot pass
            // for a new one.
            CFI_header_s header = {nullptr, -1, -1};
            int status = CFI_read_next_directory_entry(handle, nullptr, &header);
            reads.emplace_back(status, header.name ? header.name : "<null>");
            SM_free(header.name);
            // The end, a negative status and one above 1000000 stop the reading. Small positive
            // ones such as 1 or 3 do not, and the next entry is read.
            if (status == CFI_END_OF_DIRECTORY || status < 0 || status > 1000000)
                break;
        }
        return reads;
    }

    std::string folder;
};

TEST_F(HostDirectoryTest, ListsFilesHiddenFilesAndSubdirectories)
{
    long long before = qsim::bytes_in_use();
    int handle = -1;
    ASSERT_EQ(CFI_open_directory(to_host(folder).c_str(), CFI_DIRECTORY_FILES, "", &handle), 0);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(qsim::open_directory_count(), 1);

    std::vector<std::string> names;
    CFI_header_s header = {nullptr, 0, 0};
    while (CFI_read_next_directory_entry(handle, nullptr, &header) == 0) {
        ASSERT_NE(header.name, nullptr);
        EXPECT_EQ(SM_length(header.name), std::strlen(header.name) + 1) << "the name is a host block";
        if (std::string(header.name) == "b.prt") {
            EXPECT_EQ(header.type, qsim::CFI_ENTRY_FILE);
            EXPECT_EQ(header.size, 5);
        }
        if (std::string(header.name) == "sub") {
            EXPECT_EQ(header.type, qsim::CFI_ENTRY_DIRECTORY);
        }
        names.push_back(header.name);
        SM_free(header.name);
        // Cleared after the free so that the check after the loop sees what the last read left
        // there, not a pointer to a freed name.
        header.name = nullptr;
    }
    EXPECT_EQ(header.name, nullptr) << "the end of the directory has no name";
    // Reading again past the end gives the same status and stays harmless.
    EXPECT_EQ(CFI_read_next_directory_entry(handle, nullptr, &header), CFI_END_OF_DIRECTORY);
    EXPECT_THAT(names, UnorderedElementsAre("A.asm", "b.prt", ".hidden", "sub"));

    // Close takes the handle by address and sets it to 0 on success.
    EXPECT_EQ(CFI_close_file(&handle, 0), 0);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(qsim::open_directory_count(), 0);
    EXPECT_EQ(qsim::bytes_in_use(), before);
    EXPECT_EQ(SM_validate_all(), 0);
}

TEST_F(HostDirectoryTest, OrderAndPatternAreHonoured)
{
    int handle = 0;
    qsim::set_directory_order(qsim::DirectoryOrder::descending);
    ASSERT_EQ(CFI_open_directory(to_host(folder).c_str(), CFI_DIRECTORY_FILES, "", &handle), 0);
    // Descending by character code: 's', 'b', 'A', then '.', so capitals come after small letters
    // here.
    EXPECT_THAT(read_all(handle), ElementsAre(std::make_pair(0, std::string("sub")), std::make_pair(0, std::string("b.prt")),
                                              std::make_pair(0, std::string("A.asm")),
                                              std::make_pair(0, std::string(".hidden")),
                                              std::make_pair(CFI_END_OF_DIRECTORY, std::string("<null>"))));
    CFI_close_file(&handle, 0);

    // The question mark stands for one character, the 'r' of "b.prt". "A.asm" and "sub" do not fit
    // the pattern.
    ASSERT_EQ(CFI_open_directory(to_host(folder).c_str(), CFI_DIRECTORY_FILES, "*.p?t", &handle), 0);
    EXPECT_THAT(read_all(handle), ElementsAre(std::make_pair(0, std::string("b.prt")),
                                              std::make_pair(CFI_END_OF_DIRECTORY, std::string("<null>"))));
    CFI_close_file(&handle, 0);
}

TEST_F(HostDirectoryTest, InjectedStatusesReplaceTheNthRead)
{
    struct Case {
        int status;
        bool with_name;
        std::vector<std::pair<int, std::string>> expected;
    };
    using Read = std::pair<int, std::string>;
    // The second read gets the injected status. With a name it uses up the entry: status 1 arrives
    // with "A.asm" and "b.prt" follows. Without a name the entry is kept: after status 3 the next
    // read still delivers "A.asm". Statuses 1020001, -5 and 2 end the reading at once.
    const Case cases[] = {
        {1020001, false, {Read(0, ".hidden"), Read(1020001, "<null>")}},
        {1, true, {Read(0, ".hidden"), Read(1, "A.asm"), Read(0, "b.prt"), Read(0, "sub"), Read(2, "<null>")}},
        {3, false, {Read(0, ".hidden"), Read(3, "<null>"), Read(0, "A.asm"), Read(0, "b.prt"), Read(0, "sub"), Read(2, "<null>")}},
        {-5, true, {Read(0, ".hidden"), Read(-5, "A.asm")}},
        {2, false, {Read(0, ".hidden"), Read(2, "<null>")}},
    };
    for (const Case& c : cases) {
        qsim::clear_records();
        qsim::set_directory_order(qsim::DirectoryOrder::ascending);
        qsim::directory_inject_status(2, c.status, c.with_name);
        int handle = 0;
        ASSERT_EQ(CFI_open_directory(to_host(folder).c_str(), CFI_DIRECTORY_FILES, "", &handle), 0);
        EXPECT_EQ(read_all(handle), c.expected) << "status " << c.status;
        EXPECT_EQ(CFI_close_file(&handle, 0), 0);
    }
}

TEST_F(HostDirectoryTest, FailuresAreStatuses)
{
    int handle = 0;
    std::string host = to_host(folder);
    EXPECT_EQ(CFI_open_directory(host.c_str(), 1, "", &handle), qsim::CFI_STATUS_BAD_MODE);
    EXPECT_EQ(CFI_open_directory((host + "\\missing").c_str(), CFI_DIRECTORY_FILES, "", &handle),
              qsim::CFI_STATUS_NOT_FOUND);
    EXPECT_EQ(CFI_open_directory(nullptr, CFI_DIRECTORY_FILES, "", &handle), qsim::CFI_STATUS_BAD_ARGUMENT);
    CFI_header_s header = {nullptr, 0, 0};
    EXPECT_EQ(CFI_read_next_directory_entry(99, nullptr, &header), qsim::CFI_STATUS_BAD_HANDLE);
    // Close wants an address, so the unknown handle needs a variable.
    int unknown = 99;
    EXPECT_EQ(CFI_close_file(&unknown, 0), qsim::CFI_STATUS_BAD_HANDLE);

    // Armed by name, so the open on the next line is not affected and the close is the call that
    // fails.
    sim::fault_arm("CFI_close_file", 1, 1020007);
    ASSERT_EQ(CFI_open_directory(host.c_str(), CFI_DIRECTORY_FILES, "", &handle), 0);
    EXPECT_EQ(CFI_close_file(&handle, 0), 1020007);
    EXPECT_EQ(qsim::open_directory_count(), 1) << "a failed close leaves the directory open";

    // Here 0 means the file exists, as with the other statuses; a missing file and a null path
    // both give something else.
    EXPECT_EQ(CFI_ask_file_exist((host + "\\b.prt").c_str()), 0);
    EXPECT_NE(CFI_ask_file_exist((host + "\\c.prt").c_str()), 0);
    EXPECT_NE(CFI_ask_file_exist(nullptr), 0);
}

} // namespace
