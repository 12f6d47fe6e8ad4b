/* Directory listing for the host's tools: the names of one directory's entries, through
 * the host's file services, sorted by byte value and printed.  It reads no file and
 * knows nothing of ProE.  Not traced. */
#include <cstdio>
#include <cstdlib>
#include "velmor_internal.h"

/* The host's file service reports some failures as codes 1020001 to 1020188 of its own
 * error range; the listing shows them as their negative offset from the range's base
 * (-1 to -188), so that every failure of a read is a negative status. */
#define VELMOR_FILE_STATUS_BASE 1020000
#define VELMOR_FILE_STATUS_LAST 1020188

namespace {

/* qsort comparison of two name pointers: plain unsigned byte order, so "B" < "a" and
 * "a10" < "a9". */
int filename_compare(const void* left, const void* right)
{
    const unsigned char* a = *static_cast<const unsigned char* const*>(left);
    const unsigned char* b = *static_cast<const unsigned char* const*>(right);
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

/* Releases a partial listing before an error is raised: the caller is told n_files 0,
 * so names it was never counted would be lost to it. */
void release_listing(VELMOR_internal_list_s* list, int count)
{
    for (int i = 0; i < count; ++i)
        SM_free(list->files[i]);
    SM_free(list->files);
    list->files = NULL;
    list->n_files = 0;
}

} // namespace

/* Fills list with the entries' names (the caller's, SM_free); a failure raises through
 * ERROR_internal with nothing handed out. */
void VELMOR_find_files_in_directory(char* directory, VELMOR_internal_list_s* list)
{
    const char* shown = directory != NULL ? directory : "";
    list->n_files = 0;
    list->files = NULL;

    int handle = 0;
    int status = CFI_open_directory(directory, CFI_DIRECTORY_FILES, "", &handle);
    if (status != 0)
        ERROR_internal(VELMOR_READ_DIR_SOURCE, __LINE__, "Failed to open directory '%s' for cycle - status %d", shown,
                       status);

    int count = 0;
    CFI_header_s header = {};
    for (;;) {
        header.name = NULL;
        status = CFI_read_next_directory_entry(handle, NULL, &header);
        if (status > VELMOR_FILE_STATUS_BASE && status <= VELMOR_FILE_STATUS_LAST)
            status = VELMOR_FILE_STATUS_BASE - status;
        if (status < 0) {
            SM_free(header.name);
            release_listing(list, count);
            CFI_close_file(&handle, 0);
            ERROR_internal(VELMOR_READ_DIR_SOURCE, __LINE__,
                           "Failed to read directory entry in directory '%s' - status %d", shown, status);
        }
        if (status == CFI_END_OF_DIRECTORY)
            break;
        // An entry reported without a name is skipped: no slot may be counted without one.
        if (header.name != NULL) {
            list->files = static_cast<char**>(SM_realloc_persistent(list->files, (count + 1) * sizeof(char*)));
            list->files[count] = SM_string_copy_persistent(header.name);
            ++count;
        }
        SM_free(header.name);
    }
    SM_free(header.name);

    status = CFI_close_file(&handle, 0);
    if (status != 0) {
        release_listing(list, count);
        ERROR_internal(VELMOR_READ_DIR_SOURCE, __LINE__, "Failed to close directory '%s' - status %d", shown, status);
    }

    list->n_files = count;
    if (count > 0)
        std::qsort(list->files, count, sizeof(char*), filename_compare);
    for (int i = 0; i < count; ++i)
        std::printf("filename_compare: %s \n", list->files[i]);
}
