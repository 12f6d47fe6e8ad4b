/* Host memory manager.  Every block is released with SM_free, which also releases the
 * arrays and strings that the kernel returns (the host makes this manager the kernel's
 * allocator at start-up).  "Persistent" blocks outlive the call that made them. */
#ifndef QUENNIC_MEMORY_H
#define QUENNIC_MEMORY_H

#include <stddef.h>
#include <stdint.h>
#include "types.h"

/* Statistics of the memory manager: 112 bytes, of which callers rely only on
 * bytes_in_use.  Clear it whole before filling it. */
struct SM_statistics_s {
    int64_t bytes_in_use;      /* bytes currently allocated, all kinds */
    int64_t blocks_in_use;
    int64_t peak_bytes_in_use;
    int64_t persistent_bytes_in_use;
    int64_t transient_bytes_in_use;
    int64_t n_allocations;     /* since the host started */
    int64_t n_frees;
    int64_t n_reallocations;
    int64_t bytes_allocated_total;
    int64_t reserved[5];
};
static_assert(sizeof(SM_statistics_s) == 112, "SM_statistics_s is 112 bytes");

QUENNIC_API void* SM_alloc(size_t size);
QUENNIC_API void* SM_calloc_persistent(size_t count, size_t size);
QUENNIC_API void* SM_realloc_persistent(void* block, size_t size);
QUENNIC_API char* SM_string_copy(const char* text);
QUENNIC_API char* SM_string_copy_persistent(const char* text);
/* Appends; may move the string: use the result and forget the argument. */
QUENNIC_API char* SM_string_append(char* text, const char* tail);
QUENNIC_API char* SM_sprintf(const char* format, ...);
QUENNIC_API char* SM_sprintf_persistent(const char* format, ...);
/* Length in bytes of a block of this manager; 0 for anything else. */
QUENNIC_API size_t SM_length(const void* block);
QUENNIC_API void SM_free(void* block);
QUENNIC_API void SM_ask_statistics(SM_statistics_s* statistics);
/* 0 when the heap is sound; otherwise a code naming the first fault found. */
QUENNIC_API int SM_validate_all(void);

#endif
