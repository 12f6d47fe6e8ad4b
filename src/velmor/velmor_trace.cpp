/* The routine trace convention (out-of-line parts), the exported memory check and the
 * host catch-protocol helpers. */
#include "velmor_trace.h"

#include <cinttypes>
#include <cstdio>
#include "velmor_errors.h"
#include "velmor_internal.h"

bool velmor__debug_flag(const char* flag) { return RDEBUG_ask_flag(flag, 1) == 1; }

// Relies on velmor__trace_enter having saved the indentation and set trace_state to 0: with the
// trace flag off the state stays 0 and the exit prints nothing.
void velmor__trace_enter_checked(velmor__frame_s* frame)
{
    const velmor__routine_s* routine = frame->routine;
    if (velmor__debug_flag("VELMOR_debug_trace"))
        frame->trace_state = DEBUG_routine(routine->source_file, routine->name);
    if (frame->trace_state == 1) {
        // A value of 98 becomes 100 and then stays there for deeper calls. The entry line uses the
        // saved value, so a routine stands 2 to the left of what it calls.
        if (DEBUG_indentation < 100)
            DEBUG_indentation += 2;
        RDEBUG_print_enter(frame->entry_indentation, routine->name);
        RDEBUG_print_message("");
    }
    if (routine->memory && velmor__debug_flag("VELMOR_debug_memory"))
        SM_ask_statistics(&frame->snapshot);
}

void velmor__trace_memory_check(velmor__frame_s* frame, const char* label)
{
    // Error paths call this directly, so the level is tested here as well.
    if (MACH__checking_level > 0 && velmor__debug_flag("VELMOR_debug_memory"))
        VELMOR__debug_check_memory(label, &frame->snapshot);
}

void velmor__trace_exit_checked(velmor__frame_s* frame, const char* label)
{
    const velmor__routine_s* routine = frame->routine;
    if (routine->memory)
        velmor__trace_memory_check(frame, label ? label : routine->name);
    if (frame->trace_state == 1) {
        // Restoring the saved value instead of subtracting 2 is right at the limit, where entry
        // added nothing, and also undoes what inner routines left raised when an exception skipped
        // their exit.
        DEBUG_indentation = frame->entry_indentation;
        RDEBUG_print_returning(frame->entry_indentation, routine->name);
        RDEBUG_print_message("default exit");
    }
}

int64_t VELMOR__debug_check_memory(const char* routine, const SM_statistics_s* before)
{
    VELMOR_ASSERT(VELMOR_SOURCE, routine != NULL);
    VELMOR_ASSERT(VELMOR_SOURCE, before != NULL);
    SM_statistics_s now;
    std::memset(&now, 0, sizeof now);
    SM_ask_statistics(&now);
    // The sign is kept: 1000 bytes before and 936 now give -64, which is printed as well. A null
    // record counts from 0.
    int64_t difference = now.bytes_in_use - (before ? before->bytes_in_use : 0);
    if (difference != 0) {
        // The format is the host's "%I64d" line, spelt portably.
        std::printf("%s: *** %" PRId64 " BYTES OF UNFREED MEMORY ***\n", routine ? routine : "", difference);
        ERROR_lprintf("%s: *** %" PRId64 " BYTES OF UNFREED MEMORY ***\n", routine ? routine : "", difference);
    }
    int validation = SM_validate_all();
    if (validation != 0)
        ERROR_raise(VELMOR_SOURCE, __LINE__, validation, "In %s: Error returned from SM_validate_all: %d",
                    VELMOR_SOURCE, validation);
    return difference;
}

Quennic::Error::Exception& velmor__host_exception(const std::exception& error, const char* source_file, int line)
{
    // The pointer form of the cast gives null for other exceptions, which are then converted. A
    // host error stays the same object, so the catch site is recorded on the one being handled.
    const Quennic::Error::Exception* host = dynamic_cast<const Quennic::Error::Exception*>(&error);
    Quennic::Error::Exception& taken = host ? const_cast<Quennic::Error::Exception&>(*host)
                                            : Quennic::Error::Severe::Convert(error);
    taken.recordCatchSite(source_file, line, 0);
    return taken;
}

void velmor__dismiss(Quennic::Error::Exception& error)
{
    error.acknowledge();
    error.endHandling(0);
}
