/* The reader's model interface library (bvxmil): partitions and their bodies. */
#ifndef BVPROE_BVXMIL_H
#define BVPROE_BVXMIL_H

#include "../platform_export.h"

typedef int SPAXMILResult;
#define SPAXMIL_OK 0

extern "C" BVXMIL_EXPORT SPAXMILResult SPAXMILSessionGetCurrentPartition(int* partition);
/* *bodies stays owned by the library. */
extern "C" BVXMIL_EXPORT SPAXMILResult SPAXMILPartitionAskBodies(int partition, int* count, int** bodies);

#endif
