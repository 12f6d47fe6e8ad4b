/* libvelmor: imports ProE part (.prt) and assembly (.asm) files into host parts.
 *
 * The host loads the library, may start a session with VELMOR_initialize, imports one
 * file per VELMOR_import call, may ask VELMOR_get_conversion_summary how the last read
 * went, and ends the session with VELMOR_shutdown.  All calls are made on the host's
 * thread, one at a time.  Failures are raised as host exceptions with numeric codes:
 * 1055003 (the undo mark cannot be set), 3750004 (the ProE reader fails to start or
 * stop), 3750007 (an import failed).
 *
 * The functions have C++ linkage: the decorated names encode the argument types, and
 * the two forms of VELMOR_import are overloads of one name. */
#ifndef VELMOR_H
#define VELMOR_H

#include <stddef.h>
#include <stdint.h>

#if defined(VELMOR_STATIC)
#  define VELMOR_API
#elif defined(_WIN32)
#  if defined(VELMOR_BUILD)
#    define VELMOR_API __declspec(dllexport)
#  else
#    define VELMOR_API __declspec(dllimport)
#  endif
#else
#  define VELMOR_API __attribute__((visibility("default")))
#endif

struct SM_statistics_s;

/* Layer modes of VELMOR_import */
#define IP_WORK 0 /* bodies stay on the host's work layer */
#define IP_ORIG 1 /* each body goes to the layer recorded in the ProE data */

/* The host's callbacks.  The library copies the two function pointers and keeps no
 * pointer to the record. */
struct VELMOR_callbacks_s {
    /* The reader's log lines; the library itself sends (0, 0, "Saving <file>\n") for
     * each component part it has filled.  NULL for none. */
    void (*log_callback)(int, int, const char* text);
    /* Each progress report of the reader: the fraction done and the address of a copy
     * of the reader's value.  The result is ignored.  NULL for none. */
    int (*progress_callback)(double fraction, int* value);
    /* Never read. */
    void* reserved;
};

/* Import options, passed by value: 24 bytes, the switches at bytes 16 to 20. */
struct VELMOR_import_o_s {
    unsigned char host_reserved[16];     /* not read by the library */
    bool inch_units;                     /* 16: parts made are in inches (else millimetres) */
    bool export_nonmanifold_faces;       /* 17: the reader's option for non-manifold faces */
    bool heal_bodies;                    /* 18 */
    bool simplify_bodies;                /* 19 */
    bool optimize_bodies;                /* 20 */
    unsigned char trailing_reserved[3];  /* not read */
};
static_assert(sizeof(VELMOR_import_o_s) == 24, "VELMOR_import_o_s is 24 bytes");
static_assert(sizeof(bool) == 1, "the switches are one byte each");
static_assert(offsetof(VELMOR_import_o_s, inch_units) == 16 && offsetof(VELMOR_import_o_s, export_nonmanifold_faces) == 17 &&
                  offsetof(VELMOR_import_o_s, heal_bodies) == 18 && offsetof(VELMOR_import_o_s, simplify_bodies) == 19 &&
                  offsetof(VELMOR_import_o_s, optimize_bodies) == 20,
              "the five switches sit at bytes 16 to 20");

/* A directory listing: n_files names, sorted by byte value, NULL when empty.  The array
 * and every name are the caller's, released with SM_free. */
struct VELMOR_internal_list_s {
    int n_files;
    char** files;
};

/* Starts the session: (re)starts the reader with the callbacks given (may be NULL) and
 * zeroes the conversion counters.  A second call while the session runs changes
 * nothing.  Raises 3750004 when the reader cannot start. */
VELMOR_API void VELMOR_initialize(const VELMOR_callbacks_s* const callbacks);

/* Ends the session: stops the reader.  Does nothing when no session runs.  Raises
 * 3750004 when the reader reports an error on stopping. */
VELMOR_API void VELMOR_shutdown();

/* Copies out the counters of the last read; the first output is the larger of the
 * entities read and converted.  All four pointers must be valid. */
VELMOR_API void VELMOR_get_conversion_summary(int* const n_read, int* const n_converted, int* const n_checked,
                                              int* const status);

/* Imports one ProE file under the undo mark "VELMOR_import".
 *   proe_filename  the part or assembly file to read
 *   qv_filename    the host part to create; a last component of exactly "DO_NOT_SAVE"
 *                  puts the result into the current work part and saves nothing
 *   log_filename   the reader's log file; "" lets the library derive one
 *   options        the import options
 *   layer_mode     IP_WORK or IP_ORIG
 *   dest_csys      nine doubles: rows are the destination X, Y and Z axes (all zero: none)
 *   dest_point     three doubles: the destination origin, in the work part's unit
 *   scale          above 0
 *   n_bodies       out: the number of entities read
 *   bodies         out: for a part, an array of *n_bodies host body tags (0 where an
 *                  entity was not transferred), the caller's, released with SM_free;
 *                  NULL for an assembly.  May be NULL at checking level 0: no array.
 * On failure the host model is rolled back, the mark removed and a host exception
 * raised (3750007 for a failed or empty read). */
VELMOR_API void VELMOR_import(const char* const proe_filename, const char* const qv_filename,
                              const char* const log_filename, VELMOR_import_o_s options, int layer_mode,
                              const double* const dest_csys, const double* const dest_point, double scale,
                              int* const n_bodies, unsigned int** const bodies);

/* The earlier form: two flags in place of the options record, and a fixed repair
 * profile switched per body by the environment variables ZRII_ProE_HEAL_GEOMETRY and
 * ZRII_ProE_BV_MENDRIX. */
VELMOR_API void VELMOR_import(const char* const proe_filename, const char* const qv_filename,
                              const char* const log_filename, bool inch_units, bool export_nonmanifold_faces,
                              int layer_mode, const double* const dest_csys, const double* const dest_point,
                              double scale, int* const n_bodies, unsigned int** const bodies);

/* Lists the entries of a directory into list (overwritten, not freed), sorted by byte
 * value, and prints each name.  Raises an internal host error when the directory cannot
 * be opened, read or closed. */
VELMOR_API void VELMOR_find_files_in_directory(char* directory, VELMOR_internal_list_s* list);

/* Bytes allocated since before was taken (negative when more was freed); reports a
 * non-zero difference on standard output and in the host log, and raises the heap
 * validation's code when the host heap is unsound. */
VELMOR_API int64_t VELMOR__debug_check_memory(const char* routine, const SM_statistics_s* before);

#endif
