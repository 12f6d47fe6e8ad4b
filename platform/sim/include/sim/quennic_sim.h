/* Control of the stand-in host: settings, the host model as it stands, and what the
 * library asked of it.  For tests and the command-line host only. */
#ifndef SIM_QUENNIC_SIM_H
#define SIM_QUENNIC_SIM_H

#include <string>
#include <vector>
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
QUENNIC_API std::vector<std::string> memory_faults(); /* double frees, foreign frees, overruns seen */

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
    tag_t child;
    double matrix[16];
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
/* The whole host model in a canonical text form, for before/after comparisons. */
QUENNIC_API std::string canonical_dump();

struct PaletteColour {
    int number;
    const char* name;
    double r, g, b;
};
QUENNIC_API const std::vector<PaletteColour>& palette();

} // namespace qsim

#endif
