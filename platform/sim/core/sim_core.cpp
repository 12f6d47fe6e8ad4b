/* Fault injection, the event journal and path mapping shared by all stand-ins. */
#include "sim/sim.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#if defined(_WIN32)
#  include <windows.h>
#endif

namespace sim {
namespace {

// A call counts towards nth when its name equals call, or when call is "*". mode decides whether
// the fault fires at the nth match alone or from it onwards.
struct FaultPlan {
    std::string call;
    long nth = 0;
    int code = 0;
    FaultMode mode = FaultMode::once;
    long seen_matching = 0;
};

/* Journal lines end to end in a block of text that is never grown (so never copied or
 * left half used by doubling), each line's end in ends: a large import journals a line
 * or two per instance, and a string apiece would cost more than the text.  The block is
 * left uninitialised past used: a string's resize would fill each line with zeros
 * before it is written. */
struct JournalChunk {
    static constexpr size_t size = 1 << 20;
    std::unique_ptr<char[]> text;
    size_t used = 0;
    // Equals size, except in a chunk made for a single line longer than that.
    size_t room = 0;
    // Offsets into text, each one past its line's last byte; a line begins where the one before it
    // ended. Lines of 13 and 9 bytes give 13 and 22.
    std::vector<std::uint32_t> ends;
};

/* The state of every stand-in's calls, made on first use and never destroyed: a
 * library's unload hook may call a stand-in after the static destructors have run. */
struct CoreState {
    FaultPlan plan; /* in force while call_counter.armed */
    long injected = 0;
    std::vector<std::string> call_names;
    std::vector<JournalChunk> journal_chunks;
    std::map<char, std::string> drive_roots;
};

CoreState& core()
{
    static CoreState& state = *new CoreState;
    return state;
}

} // namespace

CallCounter call_counter;

// Counting starts afresh here, so nth is relative to this call and not to the start of the
// process. Whether names are recorded is left as it was.
void fault_arm(const std::string& call, long nth, int code, FaultMode mode)
{
    CoreState& s = core();
    s.plan = FaultPlan{call, nth, code, mode, 0};
    call_counter.armed = true;
    call_counter.calls_seen = 0;
    s.injected = 0;
    release_storage(s.call_names);
}

void fault_clear()
{
    CoreState& s = core();
    s.plan = FaultPlan{};
    call_counter.armed = false;
    call_counter.calls_seen = 0;
    s.injected = 0;
    release_storage(s.call_names);
}

long fault_calls_seen() { return call_counter.calls_seen; }
long fault_injected() { return core().injected; }
// A reference to the live list: later calls add to it, and arming or clearing a fault empties it,
// so copy it to keep it.
const std::vector<std::string>& fault_call_names() { return core().call_names; }
void fault_record_names(bool on) { call_counter.record_names = on; }

// Returns the code to inject, 0 meaning that the call goes ahead. Names are recorded before the
// armed test, so a run without a fault can still list its calls.
int note_outermost_call(const char* call)
{
    CoreState& s = core();
    if (call_counter.record_names)
        s.call_names.emplace_back(call);
    if (!call_counter.armed)
        return 0;
    FaultPlan& plan = s.plan;
    if (plan.call != "*" && plan.call != call)
        return 0;
    ++plan.seen_matching;
    // With nth = 3, once hits the third match only; otherwise the third and every later one hit.
    bool hit = plan.mode == FaultMode::once ? plan.seen_matching == plan.nth : plan.seen_matching >= plan.nth;
    if (!hit)
        return 0;
    ++s.injected;
    return plan.code;
}

void journal(const std::string& category, const std::string& text)
{
    std::vector<JournalChunk>& chunks = core().journal_chunks;
    size_t length = category.size() + 2 + text.size();
    // A line never straddles two chunks, which lets journal_lines view each chunk by itself. With
    // 1048570 bytes used, a 13-byte line needs 1048583, more than 1048576, so it opens a new chunk
    // and the last 6 bytes stay unused.
    if (chunks.empty() || chunks.back().used + length > chunks.back().room) {
        JournalChunk chunk;
        chunk.room = std::max(length, JournalChunk::size);
        chunk.text.reset(new char[chunk.room]);
        chunks.push_back(std::move(chunk));
    }
    JournalChunk& chunk = chunks.back();
    chunk.ends.push_back(static_cast<std::uint32_t>(chunk.used + length));
    char* line = chunk.text.get() + chunk.used;
    std::memcpy(line, category.data(), category.size());
    std::memcpy(line + category.size(), ": ", 2);
    std::memcpy(line + category.size() + 2, text.data(), text.size());
    chunk.used += length;
}

// With a category, returns its lines without their "category: " prefix, oldest first; with an
// empty one, returns every line whole.
std::vector<std::string> journal_lines(const std::string& category)
{
    std::vector<std::string> out;
    std::string prefix = category.empty() ? std::string() : category + ": ";
    for (const JournalChunk& chunk : core().journal_chunks) {
        std::string_view text(chunk.text.get(), chunk.used);
        size_t begin = 0;
        for (size_t end : chunk.ends) {
            // The length test comes first so that a short line is not compared against bytes of
            // the line after it.
            if (end - begin >= prefix.size() && text.compare(begin, prefix.size(), prefix) == 0)
                out.emplace_back(text.substr(begin + prefix.size(), end - begin - prefix.size()));
            begin = end;
        }
    }
    return out;
}

void journal_clear() { release_storage(core().journal_chunks); }

// With drive C rooted at "/data/", "c:\parts\a.prt" becomes "/data/parts/a.prt". A drive without a
// root just loses its letter: "/parts/a.prt".
std::string native_path(const std::string& host)
{
#if defined(_WIN32)
    return host;
#else
    std::string path = host;
    std::string root;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        auto it = core().drive_roots.find(drive);
        if (it != core().drive_roots.end())
            root = it->second;
        path = path.substr(2);
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!root.empty()) {
        // Exactly one slash must join root and path, whichever side brings it.
        if (root.back() == '/' && !path.empty() && path.front() == '/')
            root.pop_back();
        else if (root.back() != '/' && !path.empty() && path.front() != '/')
            root += '/';
        path = root + path;
    }
    return path;
#endif
}

// Turns the slashes only: a drive letter that native_path replaced by its root is not put back.
std::string host_path(const std::string& native)
{
#if defined(_WIN32)
    return native;
#else
    std::string path = native;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
#endif
}

void set_drive_root(char drive, const std::string& native_dir)
{
    // Upper case to match the lookup in native_path; a second call for the same drive replaces its
    // root.
    core().drive_roots[static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))] = native_dir;
}

std::string narrow_of_utf8(const std::string& utf8, bool* lossless)
{
    if (lossless)
        *lossless = true;
#if defined(_WIN32)
    // Empty text must leave here because the conversion call fails on a zero length. A UTF-8 code
    // page needs no conversion, and WideCharToMultiByte rejects the used_default argument for it.
    if (utf8.empty() || GetACP() == CP_UTF8)
        return utf8;
    int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], wide_length);
    BOOL used_default = FALSE;
    // Without best-fit mapping, a character the code page lacks becomes "?" and sets used_default,
    // instead of silently turning into a look-alike that would name another file.
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, nullptr, 0, "?",
                                     &used_default);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, &narrow[0], length, "?",
                        &used_default);
    if (lossless)
        *lossless = !used_default;
    return narrow;
#else
    return utf8;
#endif
}

} // namespace sim
