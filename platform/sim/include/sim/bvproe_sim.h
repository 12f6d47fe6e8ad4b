/* Control of the stand-in reader: session results, what each read was asked and did.
 *
 * The reader reads model files (docs/model-format.md).  Its log callback gets
 * (severity, code, text) with severity log_info, log_warning or log_error and code the
 * read's result for the summary and error lines (0 otherwise).  Every ReadPROE,
 * faulted or not, is recorded in reads(). */
#ifndef SIM_BVPROE_SIM_H
#define SIM_BVPROE_SIM_H

#include <string>
#include <vector>
#include "bvproe/bvproe.h"

namespace rsim {

const int log_info = 0;
const int log_warning = 1;
const int log_error = 2;

/* What the model interface (bvxmil) returns besides SPAXMIL_OK. */
const int xmil_no_partition = 1;  /* no current partition, or the partition does not exist */
const int xmil_bad_argument = 2;  /* a null output pointer */

struct ReadCall {
    std::string proe_filename;
    std::string directory;
    std::string log_filename;
    bool transfer_attributes;
    bool export_nonmanifold_faces;
    int result;
    int count;
    bool reader_running;              /* whether Init had started the reader */
    std::vector<int> entities;        /* the top-level tags handed back */
    int partition;                    /* the partition made for the read; 0 when none stayed */
    std::vector<std::string> log;     /* every line sent to the log callback and the log file */
    std::vector<double> progress;     /* fractions reported through SPAXProgressReport_fct */
    std::vector<int> progress_values; /* the reader's own int after each report (it passes the
                                         report's index, 0, 1, 2, ...) */
};

BVPROE_EXPORT void reset(); /* also lets the model interface go of its last answer (xmil_reset) */
/* The model interface lets go of the bodies it last answered SPAXMILPartitionAskBodies with. */
BVXMIL_EXPORT void xmil_reset();
BVPROE_EXPORT void set_init_result(int result);     /* what Init returns from now on */
BVPROE_EXPORT void set_shutdown_result(int result); /* what Shutdown returns from now on */
BVPROE_EXPORT void set_log_callback_result(int result); /* what SetLogCallBack returns from now on */
BVPROE_EXPORT int init_calls();
BVPROE_EXPORT int shutdown_calls();
BVPROE_EXPORT bool running();
BVPROE_EXPORT BVPROE_log_callback_t log_callback();  /* as registered now */
BVPROE_EXPORT std::vector<std::string> session_calls(); /* "Init", "Shutdown", "SetLogCallBack(set|null)" in order */
BVPROE_EXPORT std::vector<ReadCall> reads();
/* The options as set now (reset: both false). */
BVPROE_EXPORT bool transfer_attributes();
BVPROE_EXPORT bool export_nonmanifold_faces();
/* Makes the next ReadPROE return result after reading the file (or instead of it when
 * the file does not exist or is refused).  A fault injected into that call wins. */
BVPROE_EXPORT void set_next_result(int result);

/* A read opens only a regular file, of at most this many bytes (docs/model-format.md);
 * anything else is refused with BVPROE_FILE_NOT_OPENED before a byte is read. */
const unsigned long long default_model_size_limit = 256ull * 1024 * 1024;
/* The limit from now on (reset: the default), so a test can go past it cheaply. */
BVPROE_EXPORT void set_model_size_limit(unsigned long long bytes);

} // namespace rsim

#endif
