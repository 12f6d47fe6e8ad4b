/* All host service declarations. */
#ifndef QUENNIC_QUENNIC_H
#define QUENNIC_QUENNIC_H
#include "types.h"
#include "memory.h"
#include "error.h"
#include "trace.h"
#include "env.h"
#include "part.h"
#include "undo.h"
#include "display.h"
#include "names.h"
#include "geoheal.h"
#include "files.h"
#endif
