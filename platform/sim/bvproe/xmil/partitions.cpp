/* The stand-in model interface (bvxmil): the kernel's current partition and the bodies
 * in it, as the reader's callers ask for them after a read.  Both are platform calls. */
#include "bvproe/bvxmil.h"

#include <vector>
#include "sim/bvkernel_sim.h"
#include "sim/bvproe_sim.h"
#include "sim/sim.h"

namespace {

/* The last answer of SPAXMILPartitionAskBodies; the library keeps it until the next call. */
std::vector<BM_ENTITY_t>& held_bodies()
{
    static std::vector<BM_ENTITY_t>& bodies = *new std::vector<BM_ENTITY_t>; /* lives until the process ends */
    return bodies;
}

} // namespace

SPAXMILResult SPAXMILSessionGetCurrentPartition(int* partition)
{
    sim::CallScope scope("SPAXMILSessionGetCurrentPartition");
    if (scope.fault != 0)
        return scope.fault;
    if (partition == nullptr)
        return rsim::xmil_bad_argument;
    int current = bvk::partition_current();
    if (current == 0 || !bvk::partition_exists(current)) {
        *partition = 0;
        return rsim::xmil_no_partition;
    }
    *partition = current;
    return SPAXMIL_OK;
}

SPAXMILResult SPAXMILPartitionAskBodies(int partition, int* count, int** bodies)
{
    sim::CallScope scope("SPAXMILPartitionAskBodies");
    if (scope.fault != 0)
        return scope.fault;
    if (count == nullptr || bodies == nullptr)
        return rsim::xmil_bad_argument;
    *count = 0;
    *bodies = nullptr;
    if (partition == 0 || !bvk::partition_exists(partition))
        return rsim::xmil_no_partition;
    held_bodies() = bvk::partition_bodies(partition);
    *count = static_cast<int>(held_bodies().size());
    if (!held_bodies().empty())
        *bodies = held_bodies().data();
    return SPAXMIL_OK;
}

namespace rsim {

void xmil_reset() { std::vector<BM_ENTITY_t>().swap(held_bodies()); }

} // namespace rsim
