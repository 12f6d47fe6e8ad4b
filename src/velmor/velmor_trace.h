/* The routine trace convention shared by every traced routine of the library.
 *
 * A traced routine wraps its body:
 *
 *     return velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__x", true), [&](velmor__frame_s& frame) {
 *         ...            // `return` here is a normal (possibly early) return
 *     });
 *
 * Entry: remember DEBUG_indentation; under a positive checking level and the flag
 * "VELMOR_debug_trace", ask DEBUG_routine and, when it says trace, raise the
 * indentation by 2 (up to 100) and print the entry line.  Routines with the memory
 * part clear their snapshot and fill it under "VELMOR_debug_memory".
 * Normal return (every return of the body): memory check, then restore the indentation
 * and print the exit line.  An exception leaving the body skips both by construction:
 * the exit code runs only after the body has returned.
 * At checking level 0 this costs two reads of host globals, one test and the clearing
 * of one statistics record. */
#ifndef VELMOR_TRACE_H
#define VELMOR_TRACE_H

#include <cstring>
#include <type_traits>
#include <utility>
#include "quennic/memory.h"
#include "quennic/trace.h"

struct velmor__routine_s {
    const char* source_file; /* "velmor", "velmor_bv_interface" */
    const char* name;        /* the traced name */
    bool memory;             /* with the memory snapshot and check */
};

struct velmor__frame_s {
    const velmor__routine_s* routine;
    int entry_indentation;
    int trace_state;
    SM_statistics_s snapshot;
};

#define VELMOR_SOURCE "velmor"
#define VELMOR_BV_SOURCE "velmor_bv_interface"

/* Out-of-line parts, taken only under a positive checking level. */
void velmor__trace_enter_checked(velmor__frame_s* frame);
void velmor__trace_exit_checked(velmor__frame_s* frame, const char* label);
/* True when the debug flag is set (asked afresh; exactly 1 counts). */
bool velmor__debug_flag(const char* flag);

/* Clears a statistics record whole, in 16-byte pieces written out one after the other.
 * GCC turns one memset of the 112 bytes into `rep stos`, whose start-up alone costs
 * several times the rest of the level-0 convention (about 18 ns against 2 on the
 * benchmark machine), and a loop over the pieces costs a loop; written-out pieces stay
 * plain stores on every target. */
template <size_t... Pieces>
inline void velmor__clear_in_pieces(unsigned char* bytes, std::index_sequence<Pieces...>)
{
    (std::memset(bytes + 16 * Pieces, 0, 16), ...);
}

inline void velmor__clear_statistics(SM_statistics_s* statistics)
{
    static_assert(sizeof(SM_statistics_s) % 16 == 0, "the record clears in 16-byte pieces");
    velmor__clear_in_pieces(reinterpret_cast<unsigned char*>(statistics),
                            std::make_index_sequence<sizeof(SM_statistics_s) / 16>());
}

inline void velmor__trace_enter(const velmor__routine_s* routine, velmor__frame_s* frame)
{
    frame->routine = routine;
    frame->entry_indentation = DEBUG_indentation;
    frame->trace_state = 0;
    if (routine->memory)
        velmor__clear_statistics(&frame->snapshot);
    if (MACH__checking_level > 0)
        velmor__trace_enter_checked(frame);
}

/* The normal exit; label NULL means the traced name. */
inline void velmor__trace_exit(velmor__frame_s* frame, const char* label = nullptr)
{
    if (MACH__checking_level > 0 || frame->trace_state == 1)
        velmor__trace_exit_checked(frame, label);
}

/* Runs the memory check of a frame under another label (error paths that return or
 * re-raise after their own clean-up). */
void velmor__trace_memory_check(velmor__frame_s* frame, const char* label);

template <typename Body>
inline auto velmor__traced(const velmor__routine_s& routine, Body&& body) -> decltype(body(std::declval<velmor__frame_s&>()))
{
    velmor__frame_s frame;
    velmor__trace_enter(&routine, &frame);
    using Result = decltype(body(frame));
    if constexpr (std::is_void_v<Result>) {
        body(frame);
        velmor__trace_exit(&frame);
    } else {
        Result result = body(frame);
        velmor__trace_exit(&frame);
        return result;
    }
}

/* A routine description with static storage, so the frame can point at it. */
#define VELMOR_ROUTINE(source, name, memory)                                                     \
    ([]() -> const velmor__routine_s& {                                                           \
        static const velmor__routine_s routine_ = {source, name, memory};                         \
        return routine_;                                                                          \
    }())

/* Host assertion: reported under a positive checking level, then the routine carries on. */
#define VELMOR_ASSERT(source, condition)                                                          \
    do {                                                                                          \
        if (MACH__checking_level > 0 && !(condition))                                             \
            ERROR_assertion_failed(source, __LINE__, "%s", #condition);                           \
    } while (0)

#endif
