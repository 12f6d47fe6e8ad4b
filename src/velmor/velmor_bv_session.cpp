/* The reader session: starting and stopping the ProE reader, handing it the host's log
 * callback, and the progress function installed in the reader's progress hook, which
 * prints the progress line and forwards each report to the host's progress callback. */
#include <cstdio>
#include "bvproe/bvproe.h"
#include "bvproe/bvxlatorbase.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

namespace {

/* True from a start that got as far as the reader's Init until the next stop, so a
 * failed Init is still followed by the reader's Shutdown. */
bool velmor_reader_started = false;
BVPROE_log_callback_t velmor_log_callback = NULL;
int (*velmor_progress_callback)(double fraction, int* value) = NULL;

} // namespace

/* (Re)starts the reader with the host's callbacks; raises 3750004 when the reader will not start. */
void VELMOR_bv_initialize(const VELMOR_callbacks_s* callbacks)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "VELMOR_bv_initialize", true), [&](velmor__frame_s&) {
        if (velmor_reader_started)
            VELMOR_bv_shutdown();
        velmor_reader_started = true;
        int result = BVPROE_API::Init();
        if (result != 0)
            ERROR_raise(VELMOR_BV_SOURCE, __LINE__, VELMOR_ERROR_READER,
                        "+++ Error code %d returned from BVPROE_API::Init.", result);
        velmor__register_callbacks(callbacks);
        // Installed even without host callbacks: the progress line is always printed.
        SPAXProgressReport_fct = velmor__progress_cb;
    });
}

/* Hands the host's log callback to the reader and keeps its progress callback; NULL clears both. */
void velmor__register_callbacks(const VELMOR_callbacks_s* callbacks)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "velmor__register_callbacks", true), [&](velmor__frame_s&) {
        velmor_log_callback = NULL;
        velmor_progress_callback = NULL;
        if (callbacks == NULL)
            return;
        if (callbacks->log_callback != NULL) {
            // The reader calls the host's function directly; the bridge stays out of the way.
            velmor_log_callback = callbacks->log_callback;
            BVPROE_API::SetLogCallBack(velmor_log_callback);
        }
        if (callbacks->progress_callback != NULL)
            velmor_progress_callback = callbacks->progress_callback;
    });
}

/* The reader's progress: the console line, then the host's callback with a copy of the value. */
void velmor__progress_cb(double fraction, int& value)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "velmor__progress_cb", false), [&](velmor__frame_s&) {
        std::printf("\rTranslation Progress : %.0f %%", fraction * 100.0);
        std::fflush(stdout);
        if (velmor_progress_callback != NULL) {
            // The host gets a copy: whatever it writes must not reach the reader's value.
            int host_value = value;
            velmor_progress_callback(fraction, &host_value);
        }
    });
}

/* Stops the reader; raises 3750004 when it refuses, with the bridge's state cleared all the same. */
void VELMOR_bv_shutdown()
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "VELMOR_bv_shutdown", true), [&](velmor__frame_s&) {
        if (!velmor_reader_started)
            return;
        // Everything is cleared before the reader is asked to stop, so a failed stop
        // still leaves a state from which the next start begins cleanly.
        velmor_reader_started = false;
        velmor_log_callback = NULL;
        velmor_progress_callback = NULL;
        BVPROE_API::SetLogCallBack(NULL);
        SPAXProgressReport_fct = NULL;
        int result = BVPROE_API::Shutdown();
        if (result != 0)
            ERROR_raise(VELMOR_BV_SOURCE, __LINE__, VELMOR_ERROR_READER,
                        "+++ Error code %d returned from BVProE_API::Shutdown.", result);
    });
}
