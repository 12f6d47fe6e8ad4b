/* The library's session: the initialised flag, the copy of the host's callbacks, the
 * conversion counters, and the three exported session calls.  Starting and stopping the
 * reader itself is the reader bridge's. */
#include "velmor_internal.h"
#include "velmor_trace.h"

velmor__session_s velmor_session = {};

bool velmor__is_saved_part_name(const char* qv_filename)
{
    const char* last_backslash = velmor__last_character(qv_filename, '\\');
    const char* last_component = last_backslash ? last_backslash + 1 : qv_filename;
    return std::strcmp(last_component, "DO_NOT_SAVE") != 0;
}

/* Starts the session once: the host's callbacks kept, the reader restarted with them, the counters zeroed. */
void VELMOR_initialize(const VELMOR_callbacks_s* const callbacks)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "VELMOR_initialize", true), [&](velmor__frame_s&) {
        if (velmor_session.initialised)
            return;
        velmor_session.callbacks = VELMOR_callbacks_s{};
        if (callbacks != NULL) {
            velmor_session.callbacks.log_callback = callbacks->log_callback;
            velmor_session.callbacks.progress_callback = callbacks->progress_callback;
        }
        VELMOR_bv_initialize(callbacks);
        velmor_session.n_read = 0;
        velmor_session.n_converted = 0;
        velmor_session.n_checked = 0;
        velmor_session.status = 0;
        velmor_session.initialised = true;
    });
}

void VELMOR_shutdown()
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "VELMOR_shutdown", true), [&](velmor__frame_s&) {
        if (!velmor_session.initialised)
            return;
        VELMOR_bv_shutdown();
        velmor_session.initialised = false;
    });
}

/* The counters of the last read; n_read is never below n_converted. */
void VELMOR_get_conversion_summary(int* const n_read, int* const n_converted, int* const n_checked,
                                   int* const status)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "VELMOR_get_conversion_summary", true), [&](velmor__frame_s&) {
        *n_read = velmor_session.n_read;
        *n_converted = velmor_session.n_converted;
        *n_checked = velmor_session.n_checked;
        *status = velmor_session.status;
        if (*n_read < *n_converted)
            *n_read = *n_converted;
    });
}
