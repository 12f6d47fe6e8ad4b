/* The stand-in host's memory manager (SM_ calls): every block is tracked in a table with
 * its size and kind and sits between guard bytes, so statistics are real and overruns,
 * double frees and frees of foreign memory are found.  A pointer is looked up in the
 * table before anything of it is read, so a foreign pointer is never touched.  Freed
 * blocks wait in a quarantine before going back to the system, so a second free of the
 * same address is told apart from a free of memory that was never ours.  Small blocks
 * leaving the quarantine are kept for the next allocations of their size. */
#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <cstdint>
#include <vector>
#include "host_core_internal.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

namespace {

constexpr const char* kSource = "quennic_memory";
constexpr size_t kGuardBytes = 16;
constexpr unsigned char kFrontGuard = 0xFB;
constexpr unsigned char kBackGuard = 0xFE;
constexpr unsigned char kFreshFill = 0xCD; /* uninitialised bytes of SM_alloc and growth */
/* The last frees stay allocated: enough of them to tell a second free of a block from a
 * foreign one in any caller's clean-up, few enough that they and their slots of the
 * block table stay in the cache (at 4,096, a large import met a cache miss or two at
 * every free, as the oldest block left). */
constexpr size_t kQuarantineBlocks = 256;
constexpr size_t kQuarantineBytes = 16u << 20;
constexpr size_t kRecycleStep = 16;      /* small blocks are made with room for a multiple of this */
constexpr size_t kRecycleLargest = 256;  /* user bytes of the largest block kept for reuse */
constexpr size_t kRecycledPerSize = 64;  /* blocks kept of each room: enough for the churn of names */

/* A block the manager handed out, live or waiting in the quarantine. */
struct Block {
    size_t size;
    bool persistent;
    bool overrun_reported;
    bool freed; /* in the quarantine: still allocated, so malloc cannot hand its address out again */
};

struct QuarantinedBlock {
    unsigned char* user;
    size_t size;
};

struct Fault {
    int code;
    std::string text;
};

/* The blocks by address, in one open-addressed array (linear probing, deletion by
 * shifting back): every SM_ call looks a block up, and a hash node apiece would cost a
 * malloc and a free of its own for every block. */
class BlockTable {
public:
    Block* find(const void* user)
    {
        if (slots_.empty())
            return nullptr;
        for (size_t i = home(user);; i = next(i)) {
            if (slots_[i].user == user)
                return &slots_[i].block;
            if (slots_[i].user == nullptr)
                return nullptr;
        }
    }
    void insert(const void* user, const Block& block)
    {
        if (2 * (count_ + 1) > slots_.size())
            resize(slots_.empty() ? 64 : 2 * slots_.size());
        size_t i = home(user);
        while (slots_[i].user != nullptr && slots_[i].user != user)
            i = next(i);
        if (slots_[i].user == nullptr)
            ++count_;
        slots_[i] = {user, block};
    }
    void erase(const void* user)
    {
        if (slots_.empty())
            return;
        size_t hole = home(user);
        while (slots_[hole].user != user) {
            if (slots_[hole].user == nullptr)
                return;
            hole = next(hole);
        }
        // Shift back every later entry of the run that may move into the hole.
        for (size_t i = next(hole); slots_[i].user != nullptr; i = next(i)) {
            size_t wanted = home(slots_[i].user);
            bool between = hole <= i ? (hole < wanted && wanted <= i) : (hole < wanted || wanted <= i);
            if (!between) {
                slots_[hole] = slots_[i];
                hole = i;
            }
        }
        slots_[hole] = Slot{};
        --count_;
    }
    template <class Visit> void for_each(Visit visit)
    {
        for (Slot& slot : slots_)
            if (slot.user != nullptr)
                visit(slot.user, slot.block);
    }
    /* Gives back the array beyond what the blocks held now need. */
    void shrink()
    {
        size_t wanted = 64;
        while (2 * count_ > wanted)
            wanted *= 2;
        if (wanted < slots_.size())
            resize(count_ == 0 ? 0 : wanted);
    }

private:
    struct Slot {
        const void* user = nullptr;
        Block block{};
    };
    size_t home(const void* user) const
    {
        // Blocks are at least 16-byte aligned: the low bits say nothing.
        std::uint64_t bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user)) >> 4;
        return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
    }
    size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
    void resize(size_t size)
    {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(size, Slot{});
        count_ = 0;
        for (const Slot& slot : old)
            if (slot.user != nullptr)
                insert(slot.user, slot.block);
    }

    std::vector<Slot> slots_; /* a power of two long, at most half full */
    size_t count_ = 0;
};

/* The quarantine, oldest first, in a ring of slots made when the first block enters it:
 * every free adds a block and, once the quarantine is full, takes the oldest out, and a
 * deque's bookkeeping for that cost more than the rest of the free. */
class QuarantineRing {
public:
    size_t size() const { return count_; }
    const QuarantinedBlock& front() const { return slots_[first_]; }
    void push_back(const QuarantinedBlock& block)
    {
        if (count_ == slots_.size())
            grow();
        size_t end = first_ + count_;
        slots_[end < slots_.size() ? end : end - slots_.size()] = block;
        ++count_;
    }
    void pop_front()
    {
        first_ = first_ + 1 < slots_.size() ? first_ + 1 : 0;
        --count_;
    }
    template <class Visit> void for_each(Visit visit) const
    {
        for (size_t i = 0; i < count_; ++i) {
            size_t at = first_ + i;
            visit(slots_[at < slots_.size() ? at : at - slots_.size()]);
        }
    }
    void release()
    {
        sim::release_storage(slots_);
        first_ = count_ = 0;
    }

private:
    /* Room for the quarantine at its fullest (a free adds one block before the oldest
     * leaves), or twice the room if ever that is not enough. */
    void grow()
    {
        std::vector<QuarantinedBlock> grown(std::max(kQuarantineBlocks + 1, 2 * slots_.size()));
        for_each([&, i = size_t(0)](const QuarantinedBlock& block) mutable { grown[i++] = block; });
        slots_.swap(grown);
        first_ = 0;
    }

    std::vector<QuarantinedBlock> slots_;
    size_t first_ = 0;
    size_t count_ = 0;
};

/* The user bytes a block of size is made with room for: a small one rounds up, so that
 * it serves any later block of its room. */
size_t room_of(size_t size)
{
    return size <= kRecycleLargest ? (size + kRecycleStep - 1) / kRecycleStep * kRecycleStep : size;
}

/* Small blocks out of the quarantine, by their room, for the next allocations of that
 * room: nearly every block is a name or a short list, made and freed by the thousand,
 * and giving each back to the system only to take it again cost more than the rest of
 * its allocation and free.  They are out of the block table, as blocks given back to
 * the system are, so a free of one is a foreign free, and a reused one is filled and
 * guarded afresh.  Each is linked through its first bytes.  At most 17 rooms of 64
 * blocks, some 330 KB at the very most, until a reset gives them back. */
class RecycledBlocks {
public:
    /* A raw block with room for size user bytes, or null. */
    unsigned char* take(size_t size)
    {
        return size <= kRecycleLargest ? take_from(shelf_of(size)) : nullptr;
    }
    /* Keeps the raw block of a block of size user bytes; false when it is not kept. */
    bool keep(unsigned char* raw, size_t size)
    {
        if (size > kRecycleLargest)
            return false;
        Shelf& shelf = shelf_of(size);
        if (shelf.count == kRecycledPerSize)
            return false;
        std::memcpy(raw, &shelf.first, sizeof shelf.first);
        shelf.first = raw;
        ++shelf.count;
        return true;
    }
    void release()
    {
        for (Shelf& shelf : shelves_)
            while (unsigned char* raw = take_from(shelf))
                std::free(raw);
    }

private:
    struct Shelf {
        unsigned char* first = nullptr;
        size_t count = 0;
    };
    Shelf& shelf_of(size_t size) { return shelves_[room_of(size) / kRecycleStep]; }
    unsigned char* take_from(Shelf& shelf)
    {
        unsigned char* raw = shelf.first;
        if (raw) {
            std::memcpy(&shelf.first, raw, sizeof shelf.first);
            --shelf.count;
        }
        return raw;
    }
    Shelf shelves_[kRecycleLargest / kRecycleStep + 1];
};

struct Heap {
    BlockTable blocks;
    QuarantineRing quarantine;
    RecycledBlocks recycled;
    size_t quarantine_bytes = 0;
    SM_statistics_s statistics{};
    std::vector<Fault> faults;
};

/* Built on first use and never destroyed: the library and the kernel may free blocks
 * from their own static destructors, after this file's statics would have gone.  A
 * plain pointer (constant-initialised, so there before any code runs) rather than a
 * local static, whose guard every SM_ call would check a few times over. */
Heap* the_heap = nullptr;

Heap& first_heap()
{
    the_heap = new Heap();
    return *the_heap;
}

inline Heap& heap() { return the_heap ? *the_heap : first_heap(); }

/* A live block of the manager, or nullptr (a quarantined or foreign address). */
Block* live_block(const void* user)
{
    Block* block = heap().blocks.find(user);
    return block != nullptr && !block->freed ? block : nullptr;
}

unsigned char* raw_of(const void* user) { return const_cast<unsigned char*>(static_cast<const unsigned char*>(user)) - kGuardBytes; }

/* The guard bytes as they must be found, compared a guard at a time (not byte by byte:
 * every free checks both guards). */
struct GuardPatterns {
    unsigned char front[kGuardBytes] = {};
    unsigned char back[kGuardBytes] = {};
    constexpr GuardPatterns()
    {
        for (size_t i = 0; i < kGuardBytes; ++i) {
            front[i] = kFrontGuard;
            back[i] = kBackGuard;
        }
    }
};

bool guards_sound(const void* user, size_t size)
{
    static constexpr GuardPatterns patterns{}; /* built by the compiler: no first-use check on every free */
    return std::memcmp(raw_of(user), patterns.front, kGuardBytes) == 0 &&
           std::memcmp(static_cast<const unsigned char*>(user) + size, patterns.back, kGuardBytes) == 0;
}

void record_fault(int code, const std::string& text)
{
    heap().faults.push_back({code, std::to_string(code) + " " + text});
    sim::journal("memory", text);
}

/* The faults, out of line (and so out of the way of every sound free, which would
 * otherwise save registers for them). */
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
void report_overrun(const void* user, Block& block, const char* when)
{
    block.overrun_reported = true;
    record_fault(qsim::SM_FAULT_OVERRUN,
                 qcore::format("overrun: guard bytes of the %lu-byte block %p overwritten (found %s)",
                               static_cast<unsigned long>(block.size), user, when));
}

#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
void report_bad_free(const Block* found, void* block, const char* call)
{
    if (found != nullptr)
        record_fault(qsim::SM_FAULT_DOUBLE_FREE, qcore::format("double free: %s of %p, a block already freed", call, block));
    else
        record_fault(qsim::SM_FAULT_FOREIGN_FREE,
                     qcore::format("foreign free: %s of %p, not a block of the host memory manager", call, block));
}

inline void check_guards_of(const void* user, Block& block, const char* when)
{
    if (!block.overrun_reported && !guards_sound(user, block.size))
        report_overrun(user, block, when);
}

void* allocate_block(size_t size, bool persistent, bool zero_fill)
{
    if (size > std::numeric_limits<size_t>::max() - 2 * kGuardBytes)
        return nullptr;
    Heap& h = heap();
    unsigned char* raw = h.recycled.take(size);
    if (!raw)
        raw = static_cast<unsigned char*>(std::malloc(room_of(size) + 2 * kGuardBytes));
    if (!raw)
        return nullptr;
    unsigned char* user = raw + kGuardBytes;
    std::memset(raw, kFrontGuard, kGuardBytes);
    std::memset(user, zero_fill ? 0 : kFreshFill, size);
    std::memset(user + size, kBackGuard, kGuardBytes);

    // The address is not in the table: a quarantined block is still allocated, so malloc
    // cannot have given it out again, nor is it among the recycled ones (every path that
    // hands a block back to the system or keeps it for reuse takes it out of the table
    // first).
    h.blocks.insert(user, Block{size, persistent, false, false});
    SM_statistics_s& s = h.statistics;
    s.bytes_in_use += static_cast<int64_t>(size);
    s.blocks_in_use += 1;
    (persistent ? s.persistent_bytes_in_use : s.transient_bytes_in_use) += static_cast<int64_t>(size);
    if (s.bytes_in_use > s.peak_bytes_in_use)
        s.peak_bytes_in_use = s.bytes_in_use;
    s.n_allocations += 1;
    s.bytes_allocated_total += static_cast<int64_t>(size);
    return user;
}

void quarantine(Heap& h, unsigned char* user, size_t size)
{
    h.quarantine.push_back({user, size});
    h.quarantine_bytes += size;
    while (h.quarantine.size() > kQuarantineBlocks || h.quarantine_bytes > kQuarantineBytes) {
        QuarantinedBlock oldest = h.quarantine.front();
        h.quarantine.pop_front();
        h.quarantine_bytes -= oldest.size;
        h.blocks.erase(oldest.user);
        if (!h.recycled.keep(raw_of(oldest.user), oldest.size))
            std::free(raw_of(oldest.user));
    }
}

/* Frees a block after checking it is ours; a fault is recorded and nothing touched
 * otherwise.  Returns false for a pointer that was not a live block. */
bool release_block(void* block, const char* call)
{
    Heap& h = heap();
    Block* found = h.blocks.find(block);
    if (found == nullptr || found->freed) {
        report_bad_free(found, block, call);
        return false;
    }
    check_guards_of(block, *found, call);
    found->freed = true;
    Block released = *found;
    SM_statistics_s& s = h.statistics;
    s.bytes_in_use -= static_cast<int64_t>(released.size);
    s.blocks_in_use -= 1;
    (released.persistent ? s.persistent_bytes_in_use : s.transient_bytes_in_use) -= static_cast<int64_t>(released.size);
    s.n_frees += 1;
    quarantine(h, static_cast<unsigned char*>(block), released.size);
    return true;
}

/* Opens the platform call of an SM_ allocation: an injected fault raises the host's
 * out-of-memory error with the fault's code. */
void enter_allocation_call(sim::CallScope& scope, const char* call, size_t size)
{
    if (scope.fault)
        ERROR_raise(kSource, __LINE__, scope.fault, "%s: out of memory (%lu bytes)", call, static_cast<unsigned long>(size));
}

void* allocate_or_raise(const char* call, size_t size, bool persistent, bool zero_fill)
{
    void* block = allocate_block(size, persistent, zero_fill);
    if (!block)
        ERROR_raise(kSource, __LINE__, qsim::SM_OUT_OF_MEMORY, "%s: out of memory (%lu bytes)", call,
                    static_cast<unsigned long>(size));
    return block;
}

char* copy_or_raise(const char* call, const char* text, size_t length, bool persistent)
{
    char* copy = static_cast<char*>(allocate_or_raise(call, length + 1, persistent, false));
    std::memcpy(copy, text, length + 1);
    return copy;
}

/* Moves a live block to a new one of size bytes (always a new address, so a caller that
 * keeps the old pointer is caught at its next free). */
void* move_block(const char* call, void* block, size_t size, bool persistent)
{
    Block* live = live_block(block);
    if (live == nullptr) {
        bool quarantined = heap().blocks.find(block) != nullptr;
        release_block(block, call); /* records the double or foreign free */
        ERROR_raise(kSource, __LINE__, quarantined ? qsim::SM_FAULT_DOUBLE_FREE : qsim::SM_FAULT_FOREIGN_FREE,
                    "%s: %p is not a live block of the host memory manager", call, block);
    }
    size_t old_size = live->size;
    void* moved = allocate_or_raise(call, size, persistent, false); /* may move the table: live is stale */
    std::memcpy(moved, block, old_size < size ? old_size : size);
    release_block(block, call);
    heap().statistics.n_reallocations += 1;
    return moved;
}

/* The plain texts the library formats (literal text, %s, %.*s, %d and %%) written into
 * buffer, *length their bytes; false for any other format, a NULL string or a text that
 * does not fit, which vsnprintf then writes: it costs several times as much, parsing
 * every conversion for flags, widths and locales. */
bool format_plain(char* buffer, size_t size, const char* format, va_list arguments, size_t* length)
{
    size_t at = 0;
    auto put = [&](const char* text, size_t bytes) {
        if (bytes >= size - at)
            return false;
        std::memcpy(buffer + at, text, bytes);
        at += bytes;
        return true;
    };
    for (const char* next = format; *next != '\0';) {
        if (*next != '%') {
            const char* percent = std::strchr(next, '%');
            size_t bytes = percent ? static_cast<size_t>(percent - next) : std::strlen(next);
            if (!put(next, bytes))
                return false;
            next += bytes;
            continue;
        }
        ++next;
        bool fits;
        if (*next == '%') {
            fits = put("%", 1);
            next += 1;
        } else if (*next == 's') {
            const char* text = va_arg(arguments, const char*);
            if (!text)
                return false;
            fits = put(text, std::strlen(text));
            next += 1;
        } else if (next[0] == '.' && next[1] == '*' && next[2] == 's') {
            int precision = va_arg(arguments, int);
            const char* text = va_arg(arguments, const char*);
            if (!text)
                return false;
            size_t bytes;
            if (precision < 0) {
                bytes = std::strlen(text);
            } else { /* at most precision bytes, which need not end in a NUL */
                const void* end = std::memchr(text, '\0', static_cast<size_t>(precision));
                bytes = end ? static_cast<size_t>(static_cast<const char*>(end) - text) : static_cast<size_t>(precision);
            }
            fits = put(text, bytes);
            next += 3;
        } else if (*next == 'd') {
            int value = va_arg(arguments, int);
            char digits[12];
            char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
            fits = put(digits, static_cast<size_t>(end - digits));
            next += 1;
        } else {
            return false;
        }
        if (!fits)
            return false;
    }
    buffer[at] = '\0';
    *length = at;
    return true;
}

char* sprintf_block(const char* call, bool persistent, const char* format, va_list arguments)
{
    sim::CallScope scope(call);
    // Most texts are short: formatted once into a buffer here, not measured first and
    // then formatted again as vformat must.
    char buffer[256];
    if (format) {
        va_list plain;
        va_copy(plain, arguments);
        size_t plain_length = 0;
        bool written = format_plain(buffer, sizeof buffer, format, plain, &plain_length);
        va_end(plain);
        if (written) {
            enter_allocation_call(scope, call, plain_length + 1);
            return copy_or_raise(call, buffer, plain_length, persistent);
        }
    }
    int length = -1;
    if (format) {
        va_list trying;
        va_copy(trying, arguments);
        length = std::vsnprintf(buffer, sizeof buffer, format, trying);
        va_end(trying);
    }
    if (length >= 0 && static_cast<size_t>(length) < sizeof buffer) {
        enter_allocation_call(scope, call, static_cast<size_t>(length) + 1);
        return copy_or_raise(call, buffer, static_cast<size_t>(length), persistent);
    }
    std::string text = qcore::vformat(format, arguments);
    enter_allocation_call(scope, call, text.size() + 1);
    return copy_or_raise(call, text.c_str(), std::strlen(text.c_str()), persistent);
}

} // namespace

namespace qcore {

void* allocate(size_t size, bool persistent, bool zero_fill) { return allocate_block(size, persistent, zero_fill); }

char* copy_string(const char* text, bool persistent)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(allocate_block(length + 1, persistent, false));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

bool is_live_block(const void* block) { return block && live_block(block) != nullptr; }

void* kernel_alloc(size_t size) { return allocate_block(size, true, false); }

void kernel_free(void* block)
{
    if (block)
        release_block(block, "kernel free");
}

void release_quarantine()
{
    Heap& h = heap();
    h.quarantine.for_each([&](const QuarantinedBlock& held) {
        h.blocks.erase(held.user);
        std::free(raw_of(held.user));
    });
    h.quarantine.release();
    h.quarantine_bytes = 0;
    h.recycled.release();
    h.blocks.shrink();
}

void clear_memory_records()
{
    sim::release_storage(heap().faults);
    // The blocks still live stay tracked; the table shrinks to what it holds now, not
    // the most it ever held.
    heap().blocks.shrink();
}

} // namespace qcore

void* SM_alloc(size_t size)
{
    sim::CallScope scope("SM_alloc");
    enter_allocation_call(scope, "SM_alloc", size);
    return allocate_or_raise("SM_alloc", size, false, false);
}

void* SM_calloc_persistent(size_t count, size_t size)
{
    sim::CallScope scope("SM_calloc_persistent");
    enter_allocation_call(scope, "SM_calloc_persistent", count * size);
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size)
        ERROR_raise(kSource, __LINE__, qsim::SM_OUT_OF_MEMORY, "SM_calloc_persistent: %lu blocks of %lu bytes overflow",
                    static_cast<unsigned long>(count), static_cast<unsigned long>(size));
    return allocate_or_raise("SM_calloc_persistent", count * size, true, true);
}

void* SM_realloc_persistent(void* block, size_t size)
{
    sim::CallScope scope("SM_realloc_persistent");
    enter_allocation_call(scope, "SM_realloc_persistent", size);
    if (!block)
        return allocate_or_raise("SM_realloc_persistent", size, true, false);
    return move_block("SM_realloc_persistent", block, size, true);
}

char* SM_string_copy(const char* text)
{
    sim::CallScope scope("SM_string_copy");
    size_t length = text ? std::strlen(text) : 0;
    enter_allocation_call(scope, "SM_string_copy", text ? length + 1 : 0);
    return text ? copy_or_raise("SM_string_copy", text, length, false) : nullptr;
}

char* SM_string_copy_persistent(const char* text)
{
    sim::CallScope scope("SM_string_copy_persistent");
    size_t length = text ? std::strlen(text) : 0;
    enter_allocation_call(scope, "SM_string_copy_persistent", text ? length + 1 : 0);
    return text ? copy_or_raise("SM_string_copy_persistent", text, length, true) : nullptr;
}

char* SM_string_append(char* text, const char* tail)
{
    sim::CallScope scope("SM_string_append");
    size_t tail_length = tail ? std::strlen(tail) : 0;
    if (!text) {
        enter_allocation_call(scope, "SM_string_append", tail_length + 1);
        return copy_or_raise("SM_string_append", tail ? tail : "", tail_length, false);
    }
    const Block* live = live_block(text);
    size_t text_length = 0;
    if (live != nullptr) {
        const void* end = std::memchr(text, '\0', live->size);
        text_length = end ? static_cast<size_t>(static_cast<const char*>(end) - text) : live->size;
    }
    enter_allocation_call(scope, "SM_string_append", text_length + tail_length + 1);
    bool persistent = live != nullptr && live->persistent;
    char* joined = static_cast<char*>(move_block("SM_string_append", text, text_length + tail_length + 1, persistent));
    std::memcpy(joined + text_length, tail ? tail : "", tail_length + 1);
    return joined;
}

char* SM_sprintf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char* text = sprintf_block("SM_sprintf", false, format, arguments);
    va_end(arguments);
    return text;
}

char* SM_sprintf_persistent(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char* text = sprintf_block("SM_sprintf_persistent", true, format, arguments);
    va_end(arguments);
    return text;
}

size_t SM_length(const void* block)
{
    if (!block)
        return 0;
    const Block* live = live_block(block);
    return live == nullptr ? 0 : live->size;
}

void SM_free(void* block)
{
    if (block)
        release_block(block, "SM_free");
}

void SM_ask_statistics(SM_statistics_s* statistics)
{
    if (statistics)
        std::memcpy(statistics, &heap().statistics, sizeof *statistics);
}

int SM_validate_all(void)
{
    heap().blocks.for_each([](const void* user, Block& block) {
        if (!block.freed)
            check_guards_of(user, block, "by SM_validate_all");
    });
    return heap().faults.empty() ? 0 : heap().faults.front().code;
}

namespace qsim {

long long bytes_in_use() { return heap().statistics.bytes_in_use; }

void reset_memory_peak() { heap().statistics.peak_bytes_in_use = heap().statistics.bytes_in_use; }

std::vector<std::string> memory_faults()
{
    std::vector<std::string> texts;
    for (const Fault& fault : heap().faults)
        texts.push_back(fault.text);
    return texts;
}

} // namespace qsim
