/* The translator base library: owns the progress hook that the reader calls. */
#include "bvproe/bvxlatorbase.h"

SPAXProgressReport_fn_t SPAXProgressReport_fct = nullptr;
