/* Host geometry healing of kernel bodies. */
#ifndef QUENNIC_GEOHEAL_H
#define QUENNIC_GEOHEAL_H

#include "types.h"

/* Declares healing calls that take a kernel body as an int and mostly a tolerance;
   PX_BREP_heal_body also hands out states of an opaque type, which the caller gives back to
   PX_BREP_free_states. */
struct PX_BREP_state_s;

QUENNIC_API int GEOHEAL_reset_large_edge_tols(int body, double tolerance);
QUENNIC_API int GEOHEAL_reset_large_vtx_tols(int body, double tolerance);
QUENNIC_API int GEOHEAL_collapse_tiny_edges(int body, double tolerance, int* n_collapsed, int* n_failed);
QUENNIC_API int GEOHEAL_delete_wire_edges(int body);
QUENNIC_API int GEOHEAL_remove_spike_and_sliver(int body, double tolerance, int* n_spikes, int* n_slivers);
QUENNIC_API int PX_BREP_heal_body(int body, int mode, double tolerance, PX_BREP_state_s** states);
QUENNIC_API void PX_BREP_free_states(PX_BREP_state_s* states);

#endif
