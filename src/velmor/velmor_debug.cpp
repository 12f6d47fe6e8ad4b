/* The two debug routines: a kernel transmit dump of the bodies just read, and the
 * kernel's body check with its fault count appended to "bvproe_log_file.txt".  Both run
 * only on request (a positive checking level and their debug flag) and swallow the
 * kernel's errors into the conversion status. */
#include <cstdio>
#include <cstring>
#include "velmor_errors.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

/* Writes the read's kernel parts to a transmit file beside the ProE file; a refusal goes into the status. */
void velmor_debug_dump_bm_transmit_file(const char* filename, int n_parts, const unsigned* parts)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor_debug_dump_bm_transmit_file", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != filename);
        VELMOR_ASSERT(VELMOR_SOURCE, n_parts == VELMOR_N_ELEMENTS( parts ));
        if (n_parts == 0 || filename == NULL)
            return;

        // The dump goes beside the ProE file: its name up to the last '.', then ".x_t".
        char* dump_name = SM_string_copy(filename);
        char* last_dot = std::strrchr(dump_name, '.');
        if (last_dot != NULL)
            *last_dot = '\0';
        dump_name = SM_string_append(dump_name, ".x_t");

        BM_PART_transmit_o_t options = {};
        options.version = 3;
        options.format = 18220;
        options.with_user_fields = BM_true;
        options.reserved1 = 0;
        options.compressed = BM_false;
        options.reserved2 = 0;

        vkierr.mode = VELMOR_HOST_ERROR_STATE_MODE;
        try {
            BM_PART_transmit(n_parts, reinterpret_cast<const BM_ENTITY_t*>(parts), dump_name, &options);
        }
        VELMOR_SWALLOW_INTO(VELMOR_SOURCE, velmor_session.status)
        SM_free(dump_name);
    });
}

/* Checks one body with the kernel and logs its faults to "bvproe_log_file.txt"; failures are swallowed. */
void velmor__debug_check_body(unsigned bv_tag)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__debug_check_body", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != bv_tag);
        std::FILE* log = std::fopen("bvproe_log_file.txt", "a+");
        if (log == NULL)
            return;

        BM_BODY_check_o_t options = {};
        options.version = 2;
        options.max_faults = 10;
        const int checks[11] = {18284, 18291, 18303, 18311, 18321, 18331, 18341, 18351, 18361, 23651, 23661};
        std::memcpy(options.checks, checks, sizeof checks);

        int n_faults = 0;
        BM_check_fault_t* faults = NULL;
        try {
            BM_BODY_check(static_cast<BM_ENTITY_t>(bv_tag), &options, &n_faults, &faults);
            std::fprintf(log, "Body contains %d faults\n", n_faults);
            if (n_faults > 0)
                BM_MEMORY_free(faults);
        }
        VELMOR_SWALLOW_INTO(VELMOR_SOURCE, velmor_session.status)
        std::fclose(log);
    });
}
