/* The host program's console (host_console.h). */
#include "host_console.h"

#include <cstdarg>
#include <cstdio>

#if defined(_WIN32)
#  include <io.h>
#  define isatty _isatty
#  define fileno _fileno
#else
#  include <unistd.h>
#endif

namespace {

struct Console {
    bool quiet = false;
    bool stdout_on_terminal = false;
    bool stderr_on_terminal = false;
    FILE* open_line = nullptr; /* the stream whose last line is not ended yet */
    int batch_index = 0;
    int batch_count = 1;
};

Console& console()
{
    static Console state;
    return state;
}

void end_open_line()
{
    Console& c = console();
    if (c.open_line == nullptr)
        return;
    std::fputs("\n", c.open_line);
    std::fflush(c.open_line);
    c.open_line = nullptr;
}

void write_line(FILE* stream, const char* format, va_list arguments)
{
    end_open_line();
    std::fflush(stdout);
    std::vfprintf(stream, format, arguments);
    std::fputs("\n", stream);
    std::fflush(stream);
}

std::string bar(int percent)
{
    int filled = percent / 5;
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(20 - filled), ' ') +
           "] " + std::to_string(percent) + "%";
}

} // namespace

void console_set_up(bool quiet)
{
    Console& c = console();
    c.quiet = quiet;
    c.stdout_on_terminal = isatty(fileno(stdout)) != 0;
    c.stderr_on_terminal = isatty(fileno(stderr)) != 0;
}

bool console_quiet() { return console().quiet; }

void console_set_batch_position(int index, int count)
{
    console().batch_index = index;
    console().batch_count = count > 0 ? count : 1;
}

void console_progress(double fraction)
{
    Console& c = console();
    std::fflush(stdout);
    /* The library's line stands on standard output now, unended.  Off a terminal it ends
     * at once; on one, the next progress line overwrites it and the next output ends it. */
    if (c.stdout_on_terminal) {
        c.open_line = stdout;
    } else {
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    if (c.quiet)
        return;
    double overall = (c.batch_index + fraction) / c.batch_count;
    int percent = static_cast<int>(overall * 100.0 + 0.5);
    if (c.stderr_on_terminal) {
        if (c.stdout_on_terminal) {
            /* one terminal: the bar follows the library's line on the same row */
            std::fprintf(stderr, "  %s\033[K", bar(percent).c_str());
        } else {
            std::fprintf(stderr, "\r%s\033[K", bar(percent).c_str());
            c.open_line = stderr;
        }
        std::fflush(stderr);
    } else {
        end_open_line();
        std::printf("progress: %d%%\n", percent);
        std::fflush(stdout);
    }
}

void console_line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write_line(stdout, format, arguments);
    va_end(arguments);
}

void console_error_line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write_line(stderr, format, arguments);
    va_end(arguments);
}

void console_finish() { end_open_line(); }
