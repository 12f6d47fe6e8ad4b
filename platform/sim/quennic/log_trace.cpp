/* The stand-in host's log, assertions, checking level, debug flags and tracing service,
 * the console echo and trace listener, and clear_records() over every core service.
 *
 * Trace lines: RDEBUG_print_enter / RDEBUG_print_returning start a line,
 * "%*sEntering %s: " or "%*sLeaving  %s: " (the indentation as the width), and the
 * next RDEBUG_print_message ends it with its message.  None of this is a platform call:
 * tracing never fails and never moves the fault sweep's count. */
#include <cstdio>
#include <cstdlib>
#include <set>
#include "host_core_internal.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

// Gathers log lines, trace lines and failed assertions in one process-wide record, which the qsim
// functions read and configure. Log text is formatted by vformat, then stored and echoed by
// append_log. A trace line takes two calls: start_trace_line leaves its prefix pending, and
// finish_trace_line joins the message to it, stores the line, echoes it and passes it to the
// listener. Clearing empties what was gathered but leaves the settings as they are.
int MACH__checking_level = 0;
int DEBUG_indentation = 0;

namespace {

/* A width past any sensible tree depth; keeps a wild indentation from making a huge line. */
constexpr int kWidestIndentation = 1000;

// Holds both gathered data and settings: flags, echo and trace_listener survive
// clear_log_trace_records, the other members do not.
struct HostRecords {
    std::vector<std::string> log;
    std::vector<std::string> trace;
    std::string pending_trace;
    bool trace_pending = false;
    std::vector<qsim::Assertion> assertions;
    std::set<std::string> flags;
    long flag_queries = 0;
    bool echo = false;
    qsim::TraceListener trace_listener = nullptr;
};

HostRecords& records()
{
    // Never deleted, so a call made from a static destructor still finds the records.
    static HostRecords* instance = new HostRecords();
    return *instance;
}

void echo_line(const char* channel, const std::string& text)
{
    if (!records().echo)
        return;
    // Text that brings its own newline gets no second one, so the echo shows no blank lines.
    bool ends_line = !text.empty() && text.back() == '\n';
    std::fprintf(stderr, "%s%s%s", channel, text.c_str(), ends_line ? "" : "\n");
    std::fflush(stderr);
}

void append_log(const std::string& text)
{
    records().log.push_back(text);
    echo_line("", text);
}

// A message with no start pending becomes a line of its own. The pending state is reset before the
// listener runs, so a listener that traces itself does not pick up the old prefix.
void finish_trace_line(const std::string& message)
{
    HostRecords& r = records();
    std::string line = r.trace_pending ? r.pending_trace + message : message;
    r.pending_trace.clear();
    r.trace_pending = false;
    r.trace.push_back(line);
    echo_line("", line);
    if (r.trace_listener != nullptr)
        r.trace_listener(line);
}

void start_trace_line(int indentation, const char* word, const char* routine)
{
    HostRecords& r = records();
    // A start that never got its message is stored with an empty one instead of being overwritten.
    if (r.trace_pending)
        finish_trace_line("");
    if (indentation > kWidestIndentation)
        indentation = kWidestIndentation;
    // The lower bound matters too: printf takes a negative width as left alignment in its absolute
    // value, so -3 also gives three spaces.
    if (indentation < -kWidestIndentation)
        indentation = -kWidestIndentation;
    r.pending_trace = qcore::format("%*s%s %s: ", indentation, "", word, routine ? routine : "");
    r.trace_pending = true;
}

} // namespace

namespace qcore {

std::string vformat(const char* format, va_list arguments)
{
    if (!format)
        return std::string();
    // The first vsnprintf only measures and uses up its argument list, so it works on a copy and
    // leaves the original for the second pass.
    va_list measuring;
    va_copy(measuring, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length <= 0)
        return std::string();
    // One byte extra for the terminating NUL, cut off again below: "abc" measures 3, is written
    // into 4 bytes and ends at size 3.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, arguments);
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = vformat(format, arguments);
    va_end(arguments);
    return text;
}

bool echo_on() { return records().echo; }

// A trace line still pending is dropped here, not stored.
void clear_log_trace_records()
{
    HostRecords& r = records();
    sim::release_storage(r.log);
    sim::release_storage(r.trace);
    sim::release_storage(r.pending_trace);
    r.trace_pending = false;
    sim::release_storage(r.assertions);
    r.flag_queries = 0;
}

} // namespace qcore

void ERROR_note(const char* file, int line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = qcore::vformat(format, arguments);
    va_end(arguments);
    // Only the journal gets the file and line; the log keeps the bare text.
    sim::journal("note", qcore::format("%s:%d: ", file ? file : "", line) + text);
    append_log(text);
}

void ERROR_lprintf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = qcore::vformat(format, arguments);
    va_end(arguments);
    append_log(text);
}

// Records the failure and returns, so the caller carries on after it. The text does not enter the
// log.
void ERROR_assertion_failed(const char* file, int line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = qcore::vformat(format, arguments);
    va_end(arguments);
    records().assertions.push_back({file ? file : "", line, text});
    sim::journal("assertion", qcore::format("%s:%d: ", file ? file : "", line) + text);
    echo_line("assertion failed: ", qcore::format("%s:%d: ", file ? file : "", line) + text);
}

// Every query counts, even one with a null flag. A set flag returns the query value itself, so
// query 4 gives 4 and query 0 gives 0 as if unset.
int RDEBUG_ask_flag(const char* flag, int query)
{
    HostRecords& r = records();
    ++r.flag_queries;
    if (!flag || !r.flags.count(flag))
        return 0;
    return query;
}

int DEBUG_routine(const char* source_file, const char* routine)
{
    sim::journal("debug_routine", std::string(source_file ? source_file : "") + " " + (routine ? routine : ""));
    return DEBUG_TRACE;
}

void RDEBUG_print_enter(int indentation, const char* routine) { start_trace_line(indentation, "Entering", routine); }

// The space after "Leaving" makes it eight characters like "Entering", so routine names line up at
// equal indentation.
void RDEBUG_print_returning(int indentation, const char* routine) { start_trace_line(indentation, "Leaving ", routine); }

void RDEBUG_print_message(const char* message) { finish_trace_line(message ? message : ""); }

namespace qsim {

void set_checking_level(int level) { MACH__checking_level = level; }

void set_debug_flag(const std::string& flag, bool on)
{
    if (on)
        records().flags.insert(flag);
    else
        records().flags.erase(flag);
}

void set_echo(bool on) { records().echo = on; }

void set_trace_listener(TraceListener listener) { records().trace_listener = listener; }

// Returns a copy, as the other list readers do, so a later clear_records does not change what the
// caller holds.
std::vector<std::string> log_lines() { return records().log; }

std::vector<std::string> trace_lines() { return records().trace; }

std::vector<Assertion> assertions() { return records().assertions; }

long flag_queries() { return records().flag_queries; }

void clear_records()
{
    qcore::clear_log_trace_records();
    qcore::clear_memory_records();
    qcore::clear_error_records();
    qcore::clear_file_records();
}

} // namespace qsim
