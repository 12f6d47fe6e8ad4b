/* The stand-in reader's session: Init, Shutdown, the log callback and the options, each
 * a platform call that a fault can fail; and the control API (rsim::) that sets their
 * results and reads back what was asked. */
#include "reader_state.h"

#include "sim/sim.h"

namespace bvproe_reader {

ReaderState& state()
{
    /* Never destroyed: the library's unload hook stops the reader, however late. */
    static ReaderState& reader = *new ReaderState;
    return reader;
}

} // namespace bvproe_reader

using bvproe_reader::state;

int BVPROE_API::Init()
{
    sim::CallScope scope("BVPROE_API::Init");
    state().session_calls.emplace_back("Init");
    ++state().init_calls;
    int result = scope.fault != 0 ? scope.fault : state().init_result;
    if (result == 0)
        state().running = true;
    return result;
}

int BVPROE_API::SetLogCallBack(BVPROE_log_callback_t callback)
{
    sim::CallScope scope("BVPROE_API::SetLogCallBack");
    state().session_calls.emplace_back(callback != nullptr ? "SetLogCallBack(set)" : "SetLogCallBack(null)");
    int result = scope.fault != 0 ? scope.fault : state().log_callback_result;
    if (result == 0)
        state().log_callback = callback;
    return result;
}

int BVPROE_API::Shutdown()
{
    sim::CallScope scope("BVPROE_API::Shutdown");
    state().session_calls.emplace_back("Shutdown");
    ++state().shutdown_calls;
    int result = scope.fault != 0 ? scope.fault : state().shutdown_result;
    /* A reader that failed to stop keeps running, with its callback. */
    if (result == 0) {
        state().running = false;
        state().log_callback = nullptr;
    }
    return result;
}

/* The setters report the previous value.  A faulted call changes nothing. */
bool BVPROE_OPTION::BVPROE_SetTransferAttributes(bool transfer)
{
    sim::CallScope scope("BVPROE_OPTION::BVPROE_SetTransferAttributes");
    bool previous = state().transfer_attributes;
    if (scope.fault == 0)
        state().transfer_attributes = transfer;
    return previous;
}

bool BVPROE_OPTION::BVPROE_SetExportNonmanifoldFaces(bool export_faces)
{
    sim::CallScope scope("BVPROE_OPTION::BVPROE_SetExportNonmanifoldFaces");
    bool previous = state().export_nonmanifold_faces;
    if (scope.fault == 0)
        state().export_nonmanifold_faces = export_faces;
    return previous;
}

namespace rsim {

void reset()
{
    state() = bvproe_reader::ReaderState{};
    xmil_reset();
}
void set_init_result(int result) { state().init_result = result; }
void set_shutdown_result(int result) { state().shutdown_result = result; }
void set_log_callback_result(int result) { state().log_callback_result = result; }
int init_calls() { return state().init_calls; }
int shutdown_calls() { return state().shutdown_calls; }
bool running() { return state().running; }
BVPROE_log_callback_t log_callback() { return state().log_callback; }
std::vector<std::string> session_calls() { return state().session_calls; }
std::vector<ReadCall> reads() { return state().reads; }
bool transfer_attributes() { return state().transfer_attributes; }
bool export_nonmanifold_faces() { return state().export_nonmanifold_faces; }
void set_model_size_limit(unsigned long long bytes) { state().model_size_limit = bytes; }

void set_next_result(int result)
{
    state().has_next_result = true;
    state().next_result = result;
}

} // namespace rsim
