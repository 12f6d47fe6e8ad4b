/* The host program's console.  The library writes its progress line to standard output
 * without ending it ("\rTranslation Progress : 50 %"), and the progress bar shares the
 * terminal with it; every line the host prints goes through here, so each one begins on
 * a line of its own and ends where it should, whatever goes to a terminal and whatever
 * to a file or pipe. */
#ifndef VELMOR_HOST_CONSOLE_H
#define VELMOR_HOST_CONSOLE_H

#include <string>

/* quiet: no progress bar and no reader log lines (the library's own lines still come). */
void console_set_up(bool quiet);
bool console_quiet();

/* One progress bar over a batch: the import of file `index` (from 0) of `count`. */
void console_set_batch_position(int index, int count);
/* The library has just printed its progress line for this fraction of one import. */
void console_progress(double fraction);

/* A whole line, printf-style, without its newline, on standard output or standard error. */
void console_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_error_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Ends whatever line is still open (at the end of a command). */
void console_finish();

#endif
