/* Basic host types shared by every host service declaration. */
#ifndef QUENNIC_TYPES_H
#define QUENNIC_TYPES_H

#include "../platform_export.h"

typedef unsigned int tag_t; /* host entity tag */
#define NULL_TAG ((tag_t)0)

#endif
