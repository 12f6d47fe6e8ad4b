/* The stand-in host's memory manager (SM_ calls): every block is tracked in a table with
 * its size and kind and sits between guard bytes, so statistics are real and overruns,
 * double frees and frees of foreign memory are found.  A pointer is looked up in the
 * table before anything of it is read, so a foreign pointer is never touched.  Freed
 * blocks wait in a quarantine before going back to the system, so a second free of the
 * same address is told apart from a free of memory that was never ours. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include "host_core_internal.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

namespace {

constexpr const char* kSource = "quennic_memory";
constexpr size_t kGuardBytes = 16;
constexpr unsigned char kFrontGuard = 0xFB;
constexpr unsigned char kBackGuard = 0xFE;
constexpr unsigned char kFreshFill = 0xCD; /* uninitialised bytes of SM_alloc and growth */
constexpr size_t kQuarantineBlocks = 4096;
constexpr size_t kQuarantineBytes = 16u << 20;

struct Block {
    size_t size;
    bool persistent;
    bool overrun_reported;
};

struct QuarantinedBlock {
    unsigned char* user;
    size_t size;
};

struct Fault {
    int code;
    std::string text;
};

struct Heap {
    std::unordered_map<const void*, Block> live;
    std::unordered_set<const void*> freed;
    std::deque<QuarantinedBlock> quarantine;
    size_t quarantine_bytes = 0;
    SM_statistics_s statistics{};
    std::vector<Fault> faults;
};

/* Built on first use and never destroyed: the library and the kernel may free blocks
 * from their own static destructors, after this file's statics would have gone. */
Heap& heap()
{
    static Heap* instance = new Heap();
    return *instance;
}

unsigned char* raw_of(const void* user) { return const_cast<unsigned char*>(static_cast<const unsigned char*>(user)) - kGuardBytes; }

bool guards_sound(const void* user, size_t size)
{
    const unsigned char* front = raw_of(user);
    const unsigned char* back = static_cast<const unsigned char*>(user) + size;
    for (size_t i = 0; i < kGuardBytes; ++i)
        if (front[i] != kFrontGuard || back[i] != kBackGuard)
            return false;
    return true;
}

void record_fault(int code, const std::string& text)
{
    heap().faults.push_back({code, std::to_string(code) + " " + text});
    sim::journal("memory", text);
}

void check_guards_of(const void* user, Block& block, const char* when)
{
    if (block.overrun_reported || guards_sound(user, block.size))
        return;
    block.overrun_reported = true;
    record_fault(qsim::SM_FAULT_OVERRUN,
                 qcore::format("overrun: guard bytes of the %lu-byte block %p overwritten (found %s)",
                               static_cast<unsigned long>(block.size), user, when));
}

void* allocate_block(size_t size, bool persistent, bool zero_fill)
{
    if (size > std::numeric_limits<size_t>::max() - 2 * kGuardBytes)
        return nullptr;
    unsigned char* raw = static_cast<unsigned char*>(std::malloc(size + 2 * kGuardBytes));
    if (!raw)
        return nullptr;
    unsigned char* user = raw + kGuardBytes;
    std::memset(raw, kFrontGuard, kGuardBytes);
    std::memset(user, zero_fill ? 0 : kFreshFill, size);
    std::memset(user + size, kBackGuard, kGuardBytes);

    // No need to take user out of freed: an address there is a quarantined block's,
    // still allocated, so malloc cannot have given it out again (every path that hands
    // a block back to the system takes it out of freed first).
    Heap& h = heap();
    h.live[user] = Block{size, persistent, false};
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

void quarantine(unsigned char* user, size_t size)
{
    Heap& h = heap();
    h.freed.insert(user);
    h.quarantine.push_back({user, size});
    h.quarantine_bytes += size;
    while (h.quarantine.size() > kQuarantineBlocks || h.quarantine_bytes > kQuarantineBytes) {
        QuarantinedBlock oldest = h.quarantine.front();
        h.quarantine.pop_front();
        h.quarantine_bytes -= oldest.size;
        h.freed.erase(oldest.user);
        std::free(raw_of(oldest.user));
    }
}

/* Frees a block after checking it is ours; a fault is recorded and nothing touched
 * otherwise.  Returns false for a pointer that was not a live block. */
bool release_block(void* block, const char* call)
{
    Heap& h = heap();
    auto it = h.live.find(block);
    if (it == h.live.end()) {
        if (h.freed.count(block))
            record_fault(qsim::SM_FAULT_DOUBLE_FREE, qcore::format("double free: %s of %p, a block already freed", call, block));
        else
            record_fault(qsim::SM_FAULT_FOREIGN_FREE,
                         qcore::format("foreign free: %s of %p, not a block of the host memory manager", call, block));
        return false;
    }
    check_guards_of(block, it->second, call);
    Block released = it->second;
    h.live.erase(it);
    SM_statistics_s& s = h.statistics;
    s.bytes_in_use -= static_cast<int64_t>(released.size);
    s.blocks_in_use -= 1;
    (released.persistent ? s.persistent_bytes_in_use : s.transient_bytes_in_use) -= static_cast<int64_t>(released.size);
    s.n_frees += 1;
    quarantine(static_cast<unsigned char*>(block), released.size);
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

char* copy_or_raise(const char* call, const char* text, bool persistent)
{
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(allocate_or_raise(call, length + 1, persistent, false));
    std::memcpy(copy, text, length + 1);
    return copy;
}

/* Moves a live block to a new one of size bytes (always a new address, so a caller that
 * keeps the old pointer is caught at its next free). */
void* move_block(const char* call, void* block, size_t size, bool persistent)
{
    Heap& h = heap();
    auto it = h.live.find(block);
    if (it == h.live.end()) {
        release_block(block, call); /* records the double or foreign free */
        ERROR_raise(kSource, __LINE__, h.freed.count(block) ? qsim::SM_FAULT_DOUBLE_FREE : qsim::SM_FAULT_FOREIGN_FREE,
                    "%s: %p is not a live block of the host memory manager", call, block);
    }
    size_t old_size = it->second.size;
    void* moved = allocate_or_raise(call, size, persistent, false);
    std::memcpy(moved, block, old_size < size ? old_size : size);
    release_block(block, call);
    h.statistics.n_reallocations += 1;
    return moved;
}

char* sprintf_block(const char* call, bool persistent, const char* format, va_list arguments)
{
    sim::CallScope scope(call);
    std::string text = qcore::vformat(format, arguments);
    enter_allocation_call(scope, call, text.size() + 1);
    return copy_or_raise(call, text.c_str(), persistent);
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

bool is_live_block(const void* block) { return block && heap().live.count(block) != 0; }

void* kernel_alloc(size_t size) { return allocate_block(size, true, false); }

void kernel_free(void* block)
{
    if (block)
        release_block(block, "kernel free");
}

void release_quarantine()
{
    Heap& h = heap();
    for (const QuarantinedBlock& held : h.quarantine) {
        h.freed.erase(held.user);
        std::free(raw_of(held.user));
    }
    sim::release_storage(h.quarantine);
    h.quarantine_bytes = 0;
    h.freed.rehash(0);
}

void clear_memory_records()
{
    sim::release_storage(heap().faults);
    // The blocks still live stay tracked; the tables shrink to what they hold now, not
    // the most they ever held.
    heap().live.rehash(0);
    heap().freed.rehash(0);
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
    enter_allocation_call(scope, "SM_string_copy", text ? std::strlen(text) + 1 : 0);
    return text ? copy_or_raise("SM_string_copy", text, false) : nullptr;
}

char* SM_string_copy_persistent(const char* text)
{
    sim::CallScope scope("SM_string_copy_persistent");
    enter_allocation_call(scope, "SM_string_copy_persistent", text ? std::strlen(text) + 1 : 0);
    return text ? copy_or_raise("SM_string_copy_persistent", text, true) : nullptr;
}

char* SM_string_append(char* text, const char* tail)
{
    sim::CallScope scope("SM_string_append");
    size_t tail_length = tail ? std::strlen(tail) : 0;
    if (!text) {
        enter_allocation_call(scope, "SM_string_append", tail_length + 1);
        return copy_or_raise("SM_string_append", tail ? tail : "", false);
    }
    auto it = heap().live.find(text);
    size_t text_length = 0;
    if (it != heap().live.end()) {
        const void* end = std::memchr(text, '\0', it->second.size);
        text_length = end ? static_cast<size_t>(static_cast<const char*>(end) - text) : it->second.size;
    }
    enter_allocation_call(scope, "SM_string_append", text_length + tail_length + 1);
    bool persistent = it != heap().live.end() && it->second.persistent;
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
    auto it = heap().live.find(block);
    return it == heap().live.end() ? 0 : it->second.size;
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
    for (auto& entry : heap().live)
        check_guards_of(entry.first, entry.second, "by SM_validate_all");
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
