/* The stand-in host's undo service.  A mark keeps a copy of the whole host model (the
 * model is small); rolling back to it puts that copy back, deletes the kernel partitions
 * made through UNDO_BV_cre_partition since, with every kernel entity in them, and drops
 * the later marks.  Files already written, the record of saves and the database stay as
 * they are, as in any CAD system. */
#include <algorithm>
#include "model_state.h"
#include "sim/bvkernel_sim.h"
#include "sim/sim.h"

using namespace qmodel;

namespace {

std::vector<UndoMark>::iterator find_mark(int mark)
{
    std::vector<UndoMark>& marks = host().marks;
    return std::find_if(marks.begin(), marks.end(), [mark](const UndoMark& held) { return held.id == mark; });
}

bool contains(const std::vector<int>& partitions, int partition)
{
    return std::find(partitions.begin(), partitions.end(), partition) != partitions.end();
}

} // namespace

int UNDO_ZR_set_mark(int visibility, const char* name, int* error)
{
    sim::CallScope scope("UNDO_ZR_set_mark");
    if (!error)
        refuse("UNDO_ZR_set_mark", qsim::MODEL_BAD_ARGUMENT, "NULL error output");
    *error = 0;
    if (scope.fault) {
        *error = scope.fault;
        return 0;
    }
    if (host().mark_failure) {
        *error = host().mark_failure;
        return 0;
    }
    if (!name) {
        *error = qsim::MODEL_BAD_ARGUMENT;
        return 0;
    }
    UndoMark mark;
    mark.id = host().next_mark++;
    mark.name = name;
    mark.state = model();
    mark.kernel_partition = bvk::partition_current();
    host().marks.push_back(mark);
    sim::journal("undo", "mark " + std::to_string(mark.id) + " " + mark.name);
    return mark.id;
}

int UNDO_ZR_undo_to_mark(int mark, const char* reserved)
{
    sim::CallScope scope("UNDO_ZR_undo_to_mark");
    if (scope.fault)
        return scope.fault;
    auto held = find_mark(mark);
    if (held == host().marks.end())
        return qsim::MODEL_NO_SUCH_MARK;
    /* newest first, so a partition goes before the ones it was made after */
    const std::vector<int>& made = model().partitions;
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (!contains(held->state.partitions, *it) && bvk::partition_exists(*it))
            bvk::partition_delete(*it);
    model() = held->state;
    if (bvk::partition_exists(held->kernel_partition))
        bvk::partition_set_current(held->kernel_partition);
    host().marks.erase(held + 1, host().marks.end());
    sim::journal("undo", "undo to " + std::to_string(mark));
    return 0;
}

int UNDO_ZR_delete_mark(int mark, const char* reserved)
{
    sim::CallScope scope("UNDO_ZR_delete_mark");
    if (scope.fault)
        return scope.fault;
    auto held = find_mark(mark);
    if (held == host().marks.end())
        return qsim::MODEL_NO_SUCH_MARK;
    host().marks.erase(held);
    sim::journal("undo", "delete " + std::to_string(mark));
    return 0;
}

int UNDO_BV_cre_partition(int* partition)
{
    sim::CallScope scope("UNDO_BV_cre_partition");
    // The host raises when it cannot make the partition, as its other services do.
    if (!partition)
        refuse("UNDO_BV_cre_partition", qsim::MODEL_BAD_ARGUMENT, "NULL partition output");
    *partition = 0;
    raise_on_fault("UNDO_BV_cre_partition", scope);
    int made = bvk::partition_create();
    bvk::partition_set_current(made);
    model().partitions.push_back(made);
    *partition = made;
    sim::journal("undo", "partition " + std::to_string(made));
    return 0;
}

namespace qsim {

std::vector<std::string> undo_marks()
{
    std::vector<std::string> names;
    for (const qmodel::UndoMark& mark : qmodel::host().marks)
        names.push_back(mark.name);
    return names;
}

void set_undo_mark_failure(int error) { qmodel::host().mark_failure = error; }

bool undo_last_mark()
{
    if (qmodel::host().marks.empty())
        return false;
    int mark = qmodel::host().marks.back().id;
    return UNDO_ZR_undo_to_mark(mark, nullptr) == 0 && UNDO_ZR_delete_mark(mark, nullptr) == 0;
}

} // namespace qsim
