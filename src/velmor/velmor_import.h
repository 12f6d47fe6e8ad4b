/* The import driver shared by both forms of VELMOR_import. */
#ifndef VELMOR_IMPORT_H
#define VELMOR_IMPORT_H

#include "velmor_internal.h"

/* One import as the host asked for it; read runs the form's own read. */
struct velmor__import_request_s {
    const char* proe_filename;
    const char* qv_filename;
    const char* log_filename;
    bool inch_units;
    int layer_mode;
    const double* dest_csys;
    const double* dest_point;
    double scale;
    int* n_bodies;
    unsigned int** bodies;
    const VELMOR_import_o_s* options;  /* options-record form */
    bool export_nonmanifold_faces;     /* flag-argument form */
    void (*read)(const velmor__import_request_s& request, int** entities);
};

void velmor__import_file(const velmor__import_request_s& request);

#endif
