/* Private links between the core host services of the stand-in host (memory, errors,
 * log and trace, environment, start-up, healing, file services).  Nothing outside
 * platform/sim/quennic includes this. */
#ifndef QUENNIC_HOST_CORE_INTERNAL_H
#define QUENNIC_HOST_CORE_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <string>

namespace qcore {

/* printf-style formatting into a std::string; a NULL format gives "". */
std::string vformat(const char* format, va_list arguments);
std::string format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* A block of the host's memory manager that never raises: NULL when memory is short.
 * For the host's own services (names handed out by the file services, the kernel's
 * allocator), which report shortage in their own way. */
void* allocate(size_t size, bool persistent, bool zero_fill);
char* copy_string(const char* text, bool persistent);
/* True when block is the start of a live block of the memory manager (table lookup only,
 * the memory is not touched). */
bool is_live_block(const void* block);

/* The allocator pair the host hands to the kernel. */
void* kernel_alloc(size_t size);
void kernel_free(void* block);

/* Frees the blocks held back after SM_free to catch late writes and second frees: a
 * fresh host model starts with none (reset), so that a reset gives back everything. */
void release_quarantine();

/* Parts of clear_records(), one per service. */
void clear_memory_records();
void clear_error_records();
void clear_file_records();
void clear_log_trace_records();

/* Console echo of log and trace lines (set_echo). */
bool echo_on();

} // namespace qcore

#endif
