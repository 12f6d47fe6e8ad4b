/* Host checking level, debug flags and the tracing service that draws the call tree. */
#ifndef QUENNIC_TRACE_H
#define QUENNIC_TRACE_H

#include "types.h"

/* Above 0: assertions and debug code run. */
extern QUENNIC_API int MACH__checking_level;
/* Indentation of the next trace line, shared by every traced routine of the process. */
extern QUENNIC_API int DEBUG_indentation;

enum DEBUG_trace_state_e { DEBUG_NO_TRACE = 0, DEBUG_TRACE = 1 };

/* Exactly 1 when the flag is set (ask with a second argument of 1). */
QUENNIC_API int RDEBUG_ask_flag(const char* flag, int query);
/* DEBUG_TRACE when the routine is to be traced. */
QUENNIC_API int DEBUG_routine(const char* source_file, const char* routine);
QUENNIC_API void RDEBUG_print_enter(int indentation, const char* routine);
QUENNIC_API void RDEBUG_print_returning(int indentation, const char* routine);
QUENNIC_API void RDEBUG_print_message(const char* message);

#endif
