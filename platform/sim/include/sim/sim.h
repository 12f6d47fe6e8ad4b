/* Control of the stand-in platform shared by every stand-in: fault injection at each
 * platform call, the count of calls for the fault sweep, an event journal, and the
 * mapping of host (Windows-syntax) paths to the native file system.
 *
 * For tests and the command-line host only; the library never includes this. */
#ifndef SIM_SIM_H
#define SIM_SIM_H

#include <algorithm>
#include <string>
#include <vector>

#if defined(_WIN32)
#  if defined(VELSIM_BUILD)
#    define VELSIM_API __declspec(dllexport)
#  else
#    define VELSIM_API __declspec(dllimport)
#  endif
#else
#  define VELSIM_API __attribute__((visibility("default")))
#endif

namespace sim {

enum class FaultMode {
    once,        /* only the chosen call fails */
    from_then_on /* the chosen call and every later one fails */
};

/* Arms a fault: the nth (1-based) platform call named call fails with code.  The
 * name "*" counts every platform call, whatever its name (the sweep uses that).
 * Arming replaces any earlier fault. */
VELSIM_API void fault_arm(const std::string& call, long nth, int code, FaultMode mode = FaultMode::once);
VELSIM_API void fault_clear();
/* Calls seen and failures injected since the last fault_arm or fault_clear. */
VELSIM_API long fault_calls_seen();
VELSIM_API long fault_injected();
/* Names of every platform call seen since the last arm or clear, in order (the sweep
 * and the tests use it to find out what an import called). */
VELSIM_API const std::vector<std::string>& fault_call_names();
VELSIM_API void fault_record_names(bool on);

/* What every platform call reads, apart from the rest of the fault plan: plain data,
 * set before any code runs (constant initialisation, no destructor).  Read by CallScope
 * inline: every platform call opens a scope, and a call out of line to count it cost
 * more than the counting.  Nothing else touches it. */
struct CallCounter {
    int depth = 0;
    long calls_seen = 0;
    bool record_names = true;
    bool armed = false;
};
VELSIM_API extern CallCounter call_counter;

/* What an outermost call does while names are recorded or a fault is armed: the fault
 * code it must fail with, or 0. */
VELSIM_API int note_outermost_call(const char* call);

/* One platform call as the library makes it.  Only the outermost scope counts: what a
 * stand-in calls inside another stand-in's call is neither counted nor failed.
 * fault is 0, or the code that this call must fail with (returned or raised, as the
 * platform would). */
struct CallScope {
    explicit CallScope(const char* call) : fault(0), outermost(call_counter.depth == 0)
    {
        ++call_counter.depth;
        if (!outermost)
            return;
        ++call_counter.calls_seen;
        if (call_counter.record_names || call_counter.armed)
            fault = note_outermost_call(call);
    }
    ~CallScope() { --call_counter.depth; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    int fault;
    bool outermost;
};

/* The journal: one line per observable event ("category: text"), in order. */
VELSIM_API void journal(const std::string& category, const std::string& text);
VELSIM_API std::vector<std::string> journal_lines(const std::string& category = "");
VELSIM_API void journal_clear();

/* Paths.  The platform speaks Windows syntax.  On POSIX a backslash becomes a slash
 * and "X:" maps to the root given for that drive (default: the path without the
 * drive).  On Windows paths pass unchanged. */
VELSIM_API std::string native_path(const std::string& host_path);
/* The host-syntax spelling of a native path (inverse of native_path for paths without
 * a drive). */
VELSIM_API std::string host_path(const std::string& native_path);
VELSIM_API void set_drive_root(char drive, const std::string& native_dir);

/* UTF-8 text as the platform's narrow text: the active ANSI code page on Windows, UTF-8
 * elsewhere.  *lossless (when given) is false when a character has no spelling in the
 * code page; it becomes '?', never a best-fit look-alike (which may be a '\'). */
VELSIM_API std::string narrow_of_utf8(const std::string& utf8, bool* lossless = nullptr);

/* Empties a container and gives its storage back, as a reset must (clear(), and
 * assigning {}, keep the capacity). */
template <class Container> void release_storage(Container& container) { Container().swap(container); }

/* The parameter in [low, high] where f is least: a scan of samples + 1 points, then
 * golden-section steps in the two intervals beside the best sample (the kernel's point
 * inversion and the STEP reader's nearest point on a curve). */
template <class Function> double minimise(Function f, double low, double high, int samples, int steps)
{
    int best = 0;
    double best_value = 0;
    for (int i = 0; i <= samples; ++i) {
        double value = f(low + (high - low) * i / samples);
        if (i == 0 || value < best_value) {
            best = i;
            best_value = value;
        }
    }
    double a = low + (high - low) * std::max(0, best - 1) / samples;
    double b = low + (high - low) * std::min(samples, best + 1) / samples;
    const double ratio = 0.6180339887498949;
    for (int i = 0; i < steps; ++i) {
        double m1 = b - ratio * (b - a), m2 = a + ratio * (b - a);
        if (f(m1) < f(m2))
            b = m2;
        else
            a = m1;
    }
    return 0.5 * (a + b);
}

/* What stands at a path, looked at without opening it (links followed), so that a
 * stand-in never writes into, replaces or blocks on what is not a plain file. */
enum class PathKind {
    nothing,          /* no such file (the folder may be missing too) */
    regular_file,
    directory,
    device,           /* a character or block device; on Windows also "CON" and the like */
    fifo,
    socket,
    other,
    name_too_long,    /* longer than the file system allows */
    unreadable_status /* the path cannot be looked at otherwise (a file as a folder, ...) */
};
VELSIM_API PathKind path_kind(const std::string& native_path);
/* "a directory", "a device", ... for what is there. */
VELSIM_API std::string path_kind_text(PathKind kind);
/* Whether a file may be written at native_path: true when nothing is there or a regular
 * file this process may write; otherwise false, and reason says what is there. */
VELSIM_API bool may_write_file(const std::string& native_path, std::string* reason);

} // namespace sim

#endif
