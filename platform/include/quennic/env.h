/* Host environment. */
#ifndef QUENNIC_ENV_H
#define QUENNIC_ENV_H

#include "types.h"

/* The variable's value, or NULL when it is not set.  The host owns the text. */
QUENNIC_API const char* ENV_translate_variable(const char* name);

#endif
