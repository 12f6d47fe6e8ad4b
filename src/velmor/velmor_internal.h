/* Declarations shared between the library's own source files: the session state, the
 * reader bridge, repair passes, attribute readers, placement, body transfer, assembly
 * builder and component naming.  Nothing here is exported. */
#ifndef VELMOR_INTERNAL_H
#define VELMOR_INTERNAL_H

#include <map>
#include <memory_resource>
#include <vector>
#include "velmor.h"
#include "quennic/quennic.h"
#include "bvkernel/bvkernel.h"

#define VELMOR_READ_DIR_SOURCE "velmor_read_dir"

/* Error codes raised by the library */
#define VELMOR_ERROR_MARK 1055003
#define VELMOR_ERROR_READER 3750004
#define VELMOR_ERROR_IMPORT 3750007

/* What the host's interface asks of an importer for two of its calls.  Their meaning is
 * the host's own, so they are passed as asked and nothing depends on them here:
 * the mode of every PART_save of an imported part, and the first word of the host's
 * error-state record (vkierr) after the library has handled a failure or before it
 * writes a transmit file. */
#define VELMOR_PART_SAVE_MODE 50
#define VELMOR_HOST_ERROR_STATE_MODE 9

/* Session state (one for the library, zero at load). */
struct velmor__session_s {
    bool initialised;
    VELMOR_callbacks_s callbacks;
    int n_read;
    int n_converted;
    int n_checked;
    int status;
};
extern velmor__session_s velmor_session;

/* Narrow text in the host's encoding, by character (active code page on Windows, UTF-8
 * elsewhere): the character after text's first (text itself at its end), the last
 * character equal to an ASCII byte (NULL when there is none), and the bytes of the
 * longest run of whole characters at the start of text within max_bytes. */
const char* velmor__next_multibyte_character(const char* text);
inline const char* velmor__next_character(const char* text)
{
    // A byte below 0x80 is a character of its own in UTF-8 and in every ANSI code page
    // (lead bytes start at 0x81), so only the others ask the encoding, out of line:
    // names and paths are stepped through byte by byte for every instance of an assembly.
    unsigned char byte = (unsigned char)*text;
    if (byte < 0x80)
        return byte == '\0' ? text : text + 1;
    return velmor__next_multibyte_character(text);
}
/* True when the first `length` bytes of text and other match with ASCII letters taken
 * without case, or when both end together before that.  Only ASCII letters fold, so
 * neither the host's locale nor a multi-byte character changes which texts match. */
bool velmor__same_ignoring_case(const char* text, const char* other, size_t length);
const char* velmor__last_character(const char* text, char ascii);
size_t velmor__whole_characters_within(const char* text, size_t max_bytes);

/* Shared helper: false when the last backslash-separated component is "DO_NOT_SAVE". */
bool velmor__is_saved_part_name(const char* qv_filename);

/* Load entry (called by the operating system, or by the ELF constructor/destructor). */
#if defined(_WIN32)
#  include <windows.h>
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
#else
extern "C" int DllMain(void* instance, unsigned long reason, void* reserved);
#endif

/* Reader session (velmor_bv_session.cpp) */
void VELMOR_bv_initialize(const VELMOR_callbacks_s* callbacks);
void VELMOR_bv_shutdown();
void velmor__register_callbacks(const VELMOR_callbacks_s* callbacks);
void velmor__progress_cb(double fraction, int& value);

/* Reading (velmor_bv_read.cpp) */
void VELMOR_bv_import(const char* proe_filename, const char* qv_filename, const char* log_filename, int model_number,
                      VELMOR_import_o_s options, int* n_bodies, int** bodies, int* n_read, int* n_converted,
                      int* n_checked, int* status);
/* The flag-argument read with the fixed repair profile. */
void VELMOR_bv_import(const char* proe_filename, const char* qv_filename, const char* log_filename, int model_number,
                      bool export_nonmanifold_faces, int* n_bodies, int** bodies, int* n_read, int* n_converted,
                      int* n_checked, int* status);
/* Fill a host string (SM) *log_name / *directory; the caller frees with SM_free. */
void velmor__create_log_file_name(const char* qv_filename, char** log_name);
void velmor__get_proe_directory(const char* proe_filename, char** directory);
bool velmor__print_read_result(int code);
void velmor__get_read_summary(int* n_read, int* n_converted, int* n_checked);
extern int velmor_log_name_counter;

/* Repair passes (velmor_bv_repair.cpp) */
void velmor__heal_bodies(int count, int* bodies);
void velmor__heal_geometry(int body);
void velmor__clean_bodies(int count, int* bodies);
void velmor__mendrix(int* body);
void velmor__simplify_bodies(int count, int* bodies);
void velmor__optimize(int count, int* bodies);
/* The fixed profile of the flag-argument form. */
void velmor__heal_bodies_fixed_profile(int count, int* bodies);
void velmor__simplify_bodies_fixed_profile(int count, int* bodies);

/* Repair library binding: the four operations, bound by name at the first call.  A
 * failed binding throws velmor__binding_failure_s, which is no standard exception. */
struct velmor__binding_failure_s {
    const char* library;
    const char* operation; /* NULL when the library itself could not be loaded */
};
int velmor__call_clean(int body, const void* options, int* new_body, void* result);
int velmor__call_clean_sheet(int body, const void* options, int* new_body);
int velmor__call_simplify_geom(int body, const void* options, int* n_simplified, int** simplified);
int velmor__call_heal_edges(int body, const void* options, void* result, BM_TOPOL_track_r_t* tracking);

/* Diagnostics (velmor_debug.cpp) */
void velmor_debug_dump_bm_transmit_file(const char* filename, int n_parts, const unsigned* parts);
void velmor__debug_check_body(unsigned bv_tag);
#define VELMOR_N_ELEMENTS(block) ((int)(SM_length(block) / 4))

/* Attribute readers, and the kernel attributes that the reader leaves on bodies, faces
 * and edges: the ProE name (a string), the colour (three doubles) and the layer (an
 * integer). */
#define VELMOR_NAME_ATTRIBUTE "KRD/TYSA_NAME"
#define VELMOR_COLOUR_ATTRIBUTE "KRD/TYSA_COLOUR"
#define VELMOR_LAYER_ATTRIBUTE "ATTRIB_XBEVLAR_LAYER"
void velmor__get_string_attribute(const char* attribute_name, int bv_tag, Quennic::UString* string, bool* is_found);
void velmor__get_integer_attribute(const char* attribute_name, int bv_tag, int* integer, bool* is_found);
void velmor__get_color_of_bv_entity(int bv_tag, double rgb_values[3], bool* is_found);
void velmor__create_integer_attdef(const char* attribute_name, int bv_tag, int* attdef);

/* Placement.  The kernel works in metres; host parts in millimetres or inches. */
#define VELMOR_METRES_PER_MILLIMETRE 0.001
#define VELMOR_METRES_PER_INCH 0.0254
#define VELMOR_MILLIMETRES_PER_METRE 1000.0
#define VELMOR_INCHES_PER_MILLIMETRE 0.03937007874015748
void velmor__calculate_transformation(const double* dest_csys, const double* dest_point, double scale,
                                      int* transform_matrix);
void velmor__transform_body(int body, int transform);

/* Body transfer */
void velmor__add_proe_entities_to_zr(const char* qv_filename, int n_bodies, const int* bv_bodies, int layer_mode,
                                     const double* dest_csys, const double* dest_point, double scale,
                                     unsigned int** zr_bodies);
void velmor__add_name_to_zr_entity(int bv_tag);
void velmor__add_color_to_zr_entity(int bv_tag);
void velmor__add_layer_to_zr_entity(int bv_tag, tag_t zr_tag);

/* Assembly builder and component naming */
void velmor__create_assembly(const char* qv_filename, tag_t part, int count, const int* assemblies, int layer_mode,
                             const double* dest_csys, const double* dest_point, double scale, bool inch_units);
void velmor__create_instance(tag_t top_level_part, const char* qv_filename, int assembly, int layer_mode,
                             const double* dest_csys, const double* dest_point, double scale, bool inch_units);
void velmor__delete_assembly_tree(int count, const int* assemblies);
/* The host's units code for a new part of the import's units. */
int velmor__part_units(bool inch_units);
/* Deletes kernel entities during a clean-up.  A refusal may be passing, so a refused
 * delete is made a second time; a second refusal is dismissed and false returned, so
 * that one refusal does not stop the rest of the clean-up. */
bool velmor__delete_quietly(int count, const int* entities);
/* Deletes read entities that a failed import gives up: an assembly with its tree (as the
 * clean-up walks it), anything else alone.  Refusals are noted and the rest still goes. */
void velmor__delete_read_entities(int count, const int* entities);
void velmor__get_name_from_attribute(int bm_part, char** instance_name);
void velmor__create_qv_file_name(int bm_inst, const char* qv_filename, char** name);
/* Host file names of the components made in this assembly import; the map owns them. */
extern std::pmr::map<int, char*> velmor_component_files;
extern std::vector<int> velmor_deleted_entities;
extern int velmor_component_count;
/* Empties velmor_component_files, releasing the names. */
void velmor__clear_component_files();

#endif
