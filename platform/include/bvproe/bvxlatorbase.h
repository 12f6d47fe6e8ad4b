/* The reader's translator base library (bvxlatorbase): the progress hook. */
#ifndef BVPROE_BVXLATORBASE_H
#define BVPROE_BVXLATORBASE_H

#include "../platform_export.h"

typedef void (*SPAXProgressReport_fn_t)(double fraction, int& value);

/* Called by the reader while it reads, with the fraction done (0 to 1). */
extern BVXLATORBASE_EXPORT SPAXProgressReport_fn_t SPAXProgressReport_fct;

#endif
