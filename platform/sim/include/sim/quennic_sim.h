/* Control of the stand-in host: settings, the host model as it stands, and what the
 * library asked of it.  For tests and the command-line host only. */
#ifndef SIM_QUENNIC_SIM_H
#define SIM_QUENNIC_SIM_H

#include <string>
#include <vector>
#include "bvkernel/bvkernel.h"
#include "quennic/quennic.h"

namespace qsim {

/* A fresh host model: one new work part (millimetres, "work_part" not saved), empty
 * undo history, host log, trace, assertions and records; the kernel store reset.
 * Settings (checking level, flags, environment) are kept. */
QUENNIC_API void reset();

/* Settings */
QUENNIC_API void set_checking_level(int level);
QUENNIC_API void set_debug_flag(const std::string& flag, bool on);
QUENNIC_API void set_env(const std::string& name, const char* value); /* NULL unsets */
QUENNIC_API void set_zrmanager_active(bool active);
QUENNIC_API void zrmgr_add_part(const std::string& part_number); /* a database part that exists */
/* Echo host log and trace lines to standard error as they come (command-line host). */
QUENNIC_API void set_echo(bool on);
/* Hands every trace line, as recorded (indentation included, no newline), to listener as
 * it is finished; the command-line host shows the trace this way.  nullptr: none. */
using TraceListener = void (*)(const std::string& line);
QUENNIC_API void set_trace_listener(TraceListener listener);

/* Records */
QUENNIC_API std::vector<std::string> log_lines();   /* ERROR_lprintf and ERROR_note, as written */
QUENNIC_API std::vector<std::string> trace_lines(); /* RDEBUG_print_*: indented lines */
struct Assertion {
    std::string file;
    int line;
    std::string text;
};
QUENNIC_API std::vector<Assertion> assertions();
QUENNIC_API void clear_records();

/* Memory */
QUENNIC_API long long bytes_in_use();
/* Starts a new high-water mark: peak_bytes_in_use becomes the bytes in use now, so the
 * peak of one piece of work (an import in a benchmark) can be read afterwards. */
QUENNIC_API void reset_memory_peak();
QUENNIC_API std::vector<std::string> memory_faults(); /* double frees, foreign frees, overruns seen */
/* Codes of the memory manager: SM_validate_all gives the code of the first fault seen;
 * each memory_faults() entry begins with its code.  A shortage of memory (or an injected
 * fault of an SM_ allocation) raises a host error. */
constexpr int SM_FAULT_OVERRUN = 920001;      /* guard bytes of a block overwritten */
constexpr int SM_FAULT_DOUBLE_FREE = 920002;  /* a block freed again */
constexpr int SM_FAULT_FOREIGN_FREE = 920003; /* SM_free (or realloc, append) of memory not the manager's */
constexpr int SM_OUT_OF_MEMORY = 920004;

/* Debug flags: how often RDEBUG_ask_flag was called since clear_records(). */
QUENNIC_API long flag_queries();
/* Environment: forget every set_env override (back to the process environment). */
QUENNIC_API void clear_env();

/* Start-up: the kernel callbacks the host registers when it is loaded, so tests can see
 * that they were restored after the library changed them. */
QUENNIC_API BM_ERROR_handler_f_t host_kernel_error_handler();
QUENNIC_API void host_kernel_allocator(BM_MEMORY_alloc_f_t* alloc_fn, BM_MEMORY_free_f_t* free_fn);
/* Registers them with the kernel again (as at start-up). */
QUENNIC_API void register_kernel_callbacks();

/* File services.  Statuses of CFI_ calls (the host's error range 1020001..1020188). */
constexpr int CFI_STATUS_BAD_ARGUMENT = 1020001;  /* NULL name, handle or header */
constexpr int CFI_STATUS_BAD_MODE = 1020002;      /* open mode other than CFI_DIRECTORY_FILES */
constexpr int CFI_STATUS_NOT_FOUND = 1020003;     /* no such file or directory */
constexpr int CFI_STATUS_BAD_HANDLE = 1020004;    /* not an open directory handle */
constexpr int CFI_STATUS_NO_MEMORY = 1020005;
/* CFI_header_s::type of an entry (size: bytes of a file, capped at INT_MAX; 0 for a directory). */
constexpr int CFI_ENTRY_FILE = 1;
constexpr int CFI_ENTRY_DIRECTORY = 2;
/* The nth (1-based) read of every directory handle returns status instead of what the
 * directory holds.  with_name: the read takes the next entry and fills its name (at the
 * end of the directory there is none: name NULL); otherwise the name is NULL and no
 * entry is used up.  Injections and the order last until clear_records(). */
QUENNIC_API void directory_inject_status(int nth_read, int status, bool with_name);
enum class DirectoryOrder {
    native,    /* as the file system lists them */
    ascending, /* byte order */
    descending /* reverse byte order */
};
QUENNIC_API void set_directory_order(DirectoryOrder order);
QUENNIC_API int open_directory_count(); /* handles opened and not closed */

/* The host model */
struct FaceRecord {
    tag_t tag;
    int bv_entity;
    std::string name;
    int color;
};
struct BodyRecord {
    tag_t tag;
    int bv_body;
    std::string name;
    int color;
    int layer;
    std::vector<FaceRecord> faces;
    std::vector<FaceRecord> edges;
};
struct InstanceRecord {
    tag_t tag;
    tag_t child; /* NULL_TAG: an opened part's component that is not loaded */
    double matrix[16];
    std::string child_file; /* the component's file name */
};
struct PartRecord {
    tag_t tag;
    std::string file_name;
    int units; /* PART_UNITS_* */
    std::vector<BodyRecord> bodies;
    std::vector<InstanceRecord> instances;
};
QUENNIC_API std::vector<PartRecord> parts();
QUENNIC_API tag_t work_part();
QUENNIC_API tag_t displayed_part();
QUENNIC_API std::vector<std::string> saved_files(); /* host file names, in order of saving */
QUENNIC_API std::vector<std::string> undo_marks();  /* names of the marks in the history */
/* The user's Undo: rolls the model back to the newest mark and removes it; false when the
 * history is empty or the host refused. */
QUENNIC_API bool undo_last_mark();
/* The whole host model in a canonical text form, for before/after comparisons. */
QUENNIC_API std::string canonical_dump();

struct PaletteColour {
    int number;
    const char* name;
    double r, g, b;
};
QUENNIC_API const std::vector<PaletteColour>& palette();

/* Codes of the host model's refusals, returned or raised as each call fails. */
constexpr int MODEL_BAD_ARGUMENT = 640001;  /* NULL pointer, unknown units or mode, bad matrix */
constexpr int MODEL_UNKNOWN_TAG = 640002;   /* not a part or host object of this host */
constexpr int MODEL_NOT_A_BODY = 640003;    /* es7008: not a live kernel body */
constexpr int MODEL_BODY_TYPE = 640004;     /* es7008: a body type other than 5601, 5602 */
constexpr int MODEL_HAS_HOST_BODY = 640005; /* es7008: the kernel body already has one */
constexpr int MODEL_NAME_REFUSED = 640010;  /* the naming rule refuses the part name */
constexpr int MODEL_PART_LOADED = 640011;   /* a part of that name is already loaded */
constexpr int MODEL_ASSEMBLY_CYCLE = 640012;
constexpr int MODEL_SAVE_FAILED = 640020;   /* the part file cannot be written */
constexpr int MODEL_LOST_BODY = 640021;     /* a host body's kernel body no longer exists */
constexpr int MODEL_FILE_MISSING = 640030;  /* BASE_open_part: no such file */
constexpr int MODEL_FILE_UNREADABLE = 640031;
constexpr int MODEL_FILE_MALFORMED = 640032; /* not a part file, wrong version, bad contents */
constexpr int MODEL_NO_SUCH_MARK = 640040;
constexpr int MODEL_BAD_LAYER = 640050;     /* a layer outside 1..256 */
constexpr int MODEL_BAD_COLOUR = 640051;    /* a colour number not in the palette */
constexpr int MODEL_NOT_A_DATABASE_PART = 640060; /* a malformed "@DB\number\revision" */

/* The host's limits, for what the command-line host shows: the characters an object name
 * keeps (the temporary-name conversions shorten to it) and the range of layers. */
constexpr int NAME_LENGTH_LIMIT = 30;
constexpr int FIRST_LAYER = 1;
constexpr int LAST_LAYER = 256;

/* Host model hooks for tests */
/* pxlook finds no host object for this kernel entity (until reset). */
QUENNIC_API void pxlook_miss(int bv_entity);
/* Every UNDO_ZR_set_mark fails with this error (0: marks work again). */
QUENNIC_API void set_undo_mark_failure(int error);
/* PART_validate_name_for_creation refuses exactly this name too (until reset). */
QUENNIC_API void refuse_part_name(const std::string& file_name);
/* Layers: the global selectable mask (LAYER_ask_global_selectable_mask) and whether a
 * layer is selectable in the work view (a fresh host: all layers in the mask, only
 * layer 1 in the work view). */
QUENNIC_API std::vector<unsigned> global_selectable_mask();
QUENNIC_API void set_global_selectable_mask(const std::vector<unsigned>& words);
QUENNIC_API bool selectable_in_work_view(int layer);
/* The database manager's folder (host path) where database parts are saved; by default,
 * and again after reset(), "velmor-zrmgr" in the system's temporary folder. */
QUENNIC_API void set_zrmgr_folder(const std::string& host_folder);
QUENNIC_API std::string zrmgr_folder();
/* Kernel partitions made through UNDO_BV_cre_partition that the model still holds. */
QUENNIC_API std::vector<int> host_partitions();

} // namespace qsim

#endif
