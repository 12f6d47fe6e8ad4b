/* Host undo service. */
#ifndef QUENNIC_UNDO_H
#define QUENNIC_UNDO_H

#include "types.h"

/* Sets a mark; *error is 0 on success, and the mark (non-zero) is returned. */
QUENNIC_API int UNDO_ZR_set_mark(int visibility, const char* name, int* error);
QUENNIC_API int UNDO_ZR_undo_to_mark(int mark, const char* reserved);
QUENNIC_API int UNDO_ZR_delete_mark(int mark, const char* reserved);
/* Creates a kernel partition under undo control; it becomes the kernel's current one. */
QUENNIC_API int UNDO_BV_cre_partition(int* partition);

#endif
