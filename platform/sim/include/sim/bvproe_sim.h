/* Control of the stand-in reader: session results, what each read was asked. */
#ifndef SIM_BVPROE_SIM_H
#define SIM_BVPROE_SIM_H

#include <string>
#include <vector>
#include "bvproe/bvproe.h"

namespace rsim {

struct ReadCall {
    std::string proe_filename;
    std::string directory;
    std::string log_filename;
    bool transfer_attributes;
    bool export_nonmanifold_faces;
    int result;
    int count;
};

BVPROE_EXPORT void reset();
BVPROE_EXPORT void set_init_result(int result);     /* what Init returns from now on */
BVPROE_EXPORT void set_shutdown_result(int result); /* what Shutdown returns from now on */
BVPROE_EXPORT int init_calls();
BVPROE_EXPORT int shutdown_calls();
BVPROE_EXPORT bool running();
BVPROE_EXPORT BVPROE_log_callback_t log_callback();  /* as registered now */
BVPROE_EXPORT std::vector<std::string> session_calls(); /* "Init", "Shutdown", "SetLogCallBack(set|null)" in order */
BVPROE_EXPORT std::vector<ReadCall> reads();
/* Makes the next ReadPROE return result after reading the file (or instead of it when
 * the file does not exist). */
BVPROE_EXPORT void set_next_result(int result);

} // namespace rsim

#endif
