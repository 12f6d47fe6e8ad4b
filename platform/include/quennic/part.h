/* Host parts, assemblies and the database manager. */
#ifndef QUENNIC_PART_H
#define QUENNIC_PART_H

#include "types.h"

#define PART_MAX_FILENAME 256 /* bytes of a part file name, NUL included */

/* Units codes of JA_PART_new_display. */
#define PART_NEW_INCHES 0
#define PART_NEW_MILLIMETRES 1
/* Units answered by PART_ask_units. */
#define PART_UNITS_MILLIMETRES 0
#define PART_UNITS_INCHES 1

struct PART_save_failure_s {
    int n_failures;
    int statuses[8];
};

struct PART_load_status_s {
    int failed;
    int status;
};

QUENNIC_API tag_t CONTEXT_ask_work_part(void);
/* Makes a new part of that file name; it becomes the displayed and the work part.
 * Returns 0 on success, otherwise a status (and *part is NULL_TAG). */
QUENNIC_API int JA_PART_new_display(const char* file_name, int units, tag_t* part);
QUENNIC_API int PART_ask_units(tag_t part);
/* Writes the part file with its bodies and instances; 0 on success. */
QUENNIC_API int PART_save(tag_t part, PART_save_failure_s* failures, int mode);
QUENNIC_API int BASE_open_part(const char* file_name, tag_t* part, PART_load_status_s* status);
QUENNIC_API bool PART_is_part_loaded(const char* file_name);
QUENNIC_API tag_t PART_ask_part_of_filename(const char* file_name);
/* Fills file_name (PART_MAX_FILENAME bytes) with the part's file name. */
QUENNIC_API void PART_ask_filename_of_part(tag_t part, char* file_name);
/* False when the host's naming rule refuses the name for a new part. */
QUENNIC_API bool PART_validate_name_for_creation(const char* file_name);
QUENNIC_API int PART_set_displayed_part(tag_t part);
/* Instances child into parent with a 16-element matrix (rows of 4). */
QUENNIC_API int ASSY_add_part_to_assembly(tag_t parent, tag_t child, const char* refset_name,
                                          const char* instance_name, int layer, const double matrix[16],
                                          int mode, tag_t* instance);

QUENNIC_API bool RTENV_ask_zrmanager_active(void);
/* Finds a database part by number; *part stays NULL_TAG when there is none. */
QUENNIC_API int ZRMGR_ask_part_tag(const char* part_number, tag_t* part);
/* Decodes a database part specification ("@DB\number\revision") into a file name that
 * the caller releases with SM_free. */
QUENNIC_API int ZRMGR_decode_cli_part_file(const char* cli_spec, char** file_name);

#endif
