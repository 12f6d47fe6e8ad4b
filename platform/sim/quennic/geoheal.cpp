/* The stand-in host's geometry healing of kernel bodies.  The healing itself leaves the
 * body as it is; each call is a platform call and is journalled as
 * "geoheal: <call> <body> <tolerance>" (tolerance with %g).  PX_BREP_heal_body hands out a
 * states record in host memory that PX_BREP_free_states must release, so a forgotten
 * release shows as unfreed memory. */
#include "host_core_internal.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

struct PX_BREP_state_s {
    int body;
    int mode;
    double tolerance;
};

namespace {

constexpr const char* kSource = "quennic_geoheal";

/* Opens the call: journals it and raises an injected fault as the host does. */
void enter_healing_call(sim::CallScope& scope, const char* call, const std::string& arguments)
{
    sim::journal("geoheal", std::string(call) + " " + arguments);
    if (scope.fault)
        ERROR_raise(kSource, __LINE__, scope.fault, "%s failed (%s)", call, arguments.c_str());
}

std::string body_and_tolerance(int body, double tolerance) { return qcore::format("%d %g", body, tolerance); }

/* The healing calls with two count outputs, which this host always leaves at 0. */
int heal_with_counts(const char* call, int body, double tolerance, int* first, int* second)
{
    sim::CallScope scope(call);
    enter_healing_call(scope, call, body_and_tolerance(body, tolerance));
    if (first)
        *first = 0;
    if (second)
        *second = 0;
    return 0;
}

} // namespace

int GEOHEAL_reset_large_edge_tols(int body, double tolerance)
{
    sim::CallScope scope("GEOHEAL_reset_large_edge_tols");
    enter_healing_call(scope, "GEOHEAL_reset_large_edge_tols", body_and_tolerance(body, tolerance));
    return 0;
}

int GEOHEAL_reset_large_vtx_tols(int body, double tolerance)
{
    sim::CallScope scope("GEOHEAL_reset_large_vtx_tols");
    enter_healing_call(scope, "GEOHEAL_reset_large_vtx_tols", body_and_tolerance(body, tolerance));
    return 0;
}

int GEOHEAL_collapse_tiny_edges(int body, double tolerance, int* n_collapsed, int* n_failed)
{
    return heal_with_counts("GEOHEAL_collapse_tiny_edges", body, tolerance, n_collapsed, n_failed);
}

int GEOHEAL_delete_wire_edges(int body)
{
    sim::CallScope scope("GEOHEAL_delete_wire_edges");
    enter_healing_call(scope, "GEOHEAL_delete_wire_edges", std::to_string(body));
    return 0;
}

int GEOHEAL_remove_spike_and_sliver(int body, double tolerance, int* n_spikes, int* n_slivers)
{
    return heal_with_counts("GEOHEAL_remove_spike_and_sliver", body, tolerance, n_spikes, n_slivers);
}

int PX_BREP_heal_body(int body, int mode, double tolerance, PX_BREP_state_s** states)
{
    sim::CallScope scope("PX_BREP_heal_body");
    enter_healing_call(scope, "PX_BREP_heal_body", body_and_tolerance(body, tolerance));
    if (!states)
        return 0;
    PX_BREP_state_s* record = static_cast<PX_BREP_state_s*>(qcore::allocate(sizeof(PX_BREP_state_s), true, true));
    if (!record)
        ERROR_raise(kSource, __LINE__, qsim::SM_OUT_OF_MEMORY, "PX_BREP_heal_body: out of memory");
    *record = PX_BREP_state_s{body, mode, tolerance};
    *states = record;
    return 0;
}

void PX_BREP_free_states(PX_BREP_state_s* states)
{
    sim::CallScope scope("PX_BREP_free_states");
    /* Read the record only once the memory manager knows it as a live block of its size. */
    bool ours = states && qcore::is_live_block(states) && SM_length(states) == sizeof(PX_BREP_state_s);
    std::string arguments = !states ? std::string("null")
                            : ours  ? body_and_tolerance(states->body, states->tolerance)
                                    : qcore::format("%p", static_cast<void*>(states));
    enter_healing_call(scope, "PX_BREP_free_states", arguments);
    SM_free(states); /* a foreign or stale pointer is recorded as a memory fault there */
}
