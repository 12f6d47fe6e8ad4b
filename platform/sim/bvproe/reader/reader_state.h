/* The stand-in reader's process-wide state, shared by its session calls and its read:
 * the results the control API asks for, the registered log callback, the options and
 * the records that tests read back.  Private to the reader. */
#ifndef BVPROE_READER_READER_STATE_H
#define BVPROE_READER_READER_STATE_H

#include <string>
#include <vector>
#include "bvproe/bvproe.h"
#include "sim/bvproe_sim.h"

namespace bvproe_reader {

struct ReaderState {
    bool running = false;
    int init_result = 0;
    int shutdown_result = 0;
    int log_callback_result = 0;
    int init_calls = 0;
    int shutdown_calls = 0;
    BVPROE_log_callback_t log_callback = nullptr;
    bool transfer_attributes = false;
    bool export_nonmanifold_faces = false;
    unsigned long long model_size_limit = rsim::default_model_size_limit;
    bool has_next_result = false;
    int next_result = 0;
    std::vector<std::string> session_calls;
    std::vector<rsim::ReadCall> reads;
};

ReaderState& state();

} // namespace bvproe_reader

#endif
