/* The exported header compiles on its own, with strict warnings, on every target. */
#include "velmor.h"
