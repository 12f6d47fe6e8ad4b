/* Host file services. */
#ifndef QUENNIC_FILES_H
#define QUENNIC_FILES_H

#include "types.h"

#define CFI_DIRECTORY_FILES 9216 /* open mode: list the directory's files */
#define CFI_END_OF_DIRECTORY 2

/* What the directory service fills for each entry; the host allocates name. */
struct CFI_header_s {
    char* name;
    int type;
    int size;
};

typedef int (*CFI_entry_callback_t)(const CFI_header_s* header, void* data);

QUENNIC_API int CFI_open_directory(const char* directory, int mode, const char* pattern, int* handle);
/* 0 for an entry, 2 at the end, otherwise a failure status. */
QUENNIC_API int CFI_read_next_directory_entry(int handle, CFI_entry_callback_t callback, CFI_header_s* header);
QUENNIC_API int CFI_close_file(int* handle, int mode);
/* 0 when a file of that name exists. */
QUENNIC_API int CFI_ask_file_exist(const char* file_name);

#endif
