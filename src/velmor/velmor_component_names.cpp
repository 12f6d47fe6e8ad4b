/* Component part naming: the name of a component taken from its ProE model name (or a
 * numbered default), the host file name or database part specification of the host part
 * made for it, and the bookkeeping of the names given during one assembly import
 * (velmor_component_files, velmor_component_count). */
#include <cstring>
#include <string>
#include "velmor_errors.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

/* The map's nodes lie together in runs given back whole when it is emptied: entries are
 * only added during an import and all go at its end, and an assembly of many instances
 * looks its part up for each one, a walk that nodes scattered through the heap would
 * make a cache miss at every level. */
static std::pmr::monotonic_buffer_resource velmor_component_file_nodes;
std::pmr::map<int, char*> velmor_component_files(&velmor_component_file_nodes);
int velmor_component_count = 0;

/* The numbering of a taken name stops here: a host whose rule refuses every candidate
 * would otherwise keep the import asking for ever. */
#define VELMOR_MAX_COMPONENT_NUMBER 10000
#define VELMOR_STRINGIFY(value) VELMOR_STRINGIFY_TEXT(value)
#define VELMOR_STRINGIFY_TEXT(value) #value

void velmor__clear_component_files()
{
    for (auto& entry : velmor_component_files)
        SM_free(entry.second);
    velmor_component_files.clear();
    velmor_component_file_nodes.release();
}

namespace {

/* Drops ProE's version suffix together with the ".prt"/".asm" before it, or else the
 * last extension alone, cutting the text where it lies. */
void trim_model_name(char* text)
{
    char* last_dot = std::strrchr(text, '.');
    if (last_dot == NULL)
        return;
    if (last_dot - text > 4 &&
        (velmor__same_ignoring_case(last_dot - 4, ".prt", 4) || velmor__same_ignoring_case(last_dot - 4, ".asm", 4)))
        last_dot -= 4; /* the dot of that extension, the last once the suffix is gone */
    *last_dot = '\0';
}

/* Windows opens a device for a file name whose text before its first dot is one of
 * these, whatever follows the dot, and ignores blanks before the dot.  A name without a
 * dot ends in "_proe" here, which is never a device. */
bool opens_a_device(const char* file_name)
{
    const char* dot = std::strchr(file_name, '.');
    if (dot == NULL)
        return false;
    size_t end = (size_t)(dot - file_name);
    while (end > 0 && file_name[end - 1] == ' ')
        --end;
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : devices)
        if (end == 3 && velmor__same_ignoring_case(file_name, device, 3))
            return true;
    if (end == 4 &&
        (velmor__same_ignoring_case(file_name, "COM", 3) || velmor__same_ignoring_case(file_name, "LPT", 3)))
        return file_name[3] >= '1' && file_name[3] <= '9';
    return false;
}

/* The component name comes from the model file, so it must not be able to steer where
 * a component part lands: no separator, drive colon, control or other character that
 * Windows refuses in a file name survives.  Only a character of one byte below 0x80 is
 * ever refused, so the text is stepped by character: the second byte of a double-byte
 * character is no separator.  The refused bytes are bits of two masks, bytes 0 to 63
 * and 64 to 127: a test of a bit for each byte of a name. */
const unsigned long long VELMOR_REFUSED_BELOW_64 =
    0xFFFFFFFFull | 1ull << '"' | 1ull << '*' | 1ull << '/' | 1ull << ':' | 1ull << '<' | 1ull << '>' | 1ull << '?';
const unsigned long long VELMOR_REFUSED_FROM_64 = 1ull << ('\\' - 64) | 1ull << ('|' - 64) | 1ull << (0x7F - 64);

bool is_refused_in_a_file_name(unsigned char byte)
{
    return byte < 0x80 && (((byte < 64 ? VELMOR_REFUSED_BELOW_64 : VELMOR_REFUSED_FROM_64) >> (byte & 63)) & 1) != 0;
}

void make_name_safe(char* text)
{
    for (char* c = text; *c != '\0';) {
        char* next = (char*)velmor__next_character(c);
        if (next == c + 1 && is_refused_in_a_file_name((unsigned char)*c))
            *c = '_';
        c = next;
    }
}

} // namespace

/* The component's name from its ProE model name, else "component<n>", as a host string
 * the caller frees. */
void velmor__get_name_from_attribute(int bm_part, char** instance_name)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__get_name_from_attribute", false), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != bm_part);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != instance_name);
        if (instance_name == NULL)
            return;
        *instance_name = NULL;

        Quennic::UString model_name;
        bool is_found = false;
        velmor__get_string_attribute(VELMOR_NAME_ATTRIBUTE, bm_part, &model_name, &is_found);
        if (is_found) {
            char* narrow = Quennic::TemporaryNameString(model_name);
            if (narrow != NULL) {
                trim_model_name(narrow);
                make_name_safe(narrow);
                try {
                    *instance_name = SM_string_copy_persistent(narrow);
                } catch (...) {
                    SM_free(narrow);
                    throw;
                }
                SM_free(narrow);
            }
        }
        if (*instance_name == NULL) {
            ++velmor_component_count;
            *instance_name = SM_sprintf_persistent("component%d", velmor_component_count);
        }
    });
}

namespace {

/* How a component's name is made: a file beside the top-level part, a bare file name,
 * or a database part number (which the host wraps as "@DB\number\A"; no file). */
enum name_kind_e { VELMOR_NAME_IN_FOLDER, VELMOR_NAME_BARE, VELMOR_NAME_DATABASE };

/* True when the host has a part of that name, a file of it exists, or its naming rule refuses it. */
bool name_is_taken(name_kind_e kind, const char* candidate)
{
    if (kind == VELMOR_NAME_DATABASE) {
        tag_t part = NULL_TAG;
        ZRMGR_ask_part_tag(candidate, &part);
        return part != NULL_TAG;
    }
    if (kind == VELMOR_NAME_IN_FOLDER && CFI_ask_file_exist(candidate) == 0)
        return true;
    return !PART_validate_name_for_creation(candidate);
}

/* The first of folder+base+suffix, folder+base_1+suffix, ... that is not taken, as a host
 * string the caller frees; NULL when the numbering reaches its end or the host refuses a
 * name for its length.  base is shortened at a character boundary so that every numbered
 * name fits the host's file name limit, and gets a leading '_' when the file name would
 * open a Windows device. */
char* first_free_name(name_kind_e kind, const char* folder, const char* base, const char* suffix)
{
    static const char widest_number[] = "_" VELMOR_STRINGIFY(VELMOR_MAX_COMPONENT_NUMBER);
    size_t wrapping = kind == VELMOR_NAME_DATABASE ? std::strlen("@DB\\\\A") : 0;
    size_t fixed = std::strlen(folder) + std::strlen("_") + std::strlen(widest_number) + std::strlen(suffix) + wrapping;
    if (fixed >= PART_MAX_FILENAME)
        return NULL;
    size_t kept = velmor__whole_characters_within(base, PART_MAX_FILENAME - 1 - fixed);

    char* stem = SM_sprintf("%s%.*s", folder, (int)kept, base);
    char* candidate = NULL;
    try {
        if (kind != VELMOR_NAME_DATABASE) {
            candidate = SM_sprintf("%s%s", stem + std::strlen(folder), suffix);
            bool device = opens_a_device(candidate);
            SM_free(candidate);
            candidate = NULL;
            if (device) {
                char* prefixed = SM_sprintf("%s_%.*s", folder, (int)kept, base);
                SM_free(stem);
                stem = prefixed;
            }
        }
        candidate = SM_sprintf("%s%s", stem, suffix);
        for (int number = 1; name_is_taken(kind, candidate); ++number) {
            // A longer number would be refused for its length as well.
            bool too_long = std::strlen(candidate) + wrapping >= PART_MAX_FILENAME;
            SM_free(candidate);
            candidate = NULL;
            if (too_long || number > VELMOR_MAX_COMPONENT_NUMBER)
                break;
            candidate = SM_sprintf("%s_%d%s", stem, number, suffix);
        }
    } catch (...) {
        SM_free(candidate);
        SM_free(stem);
        throw;
    }
    SM_free(stem);
    return candidate;
}

/* The free name for base, or else for the next default name: a component is never lost
 * for a name that the host will not take.  Raises when neither can be had. */
char* free_component_name(name_kind_e kind, const char* folder, const char* base, const char* suffix)
{
    char* found = first_free_name(kind, folder, base, suffix);
    if (found != NULL)
        return found;
    ++velmor_component_count;
    char* fallback = SM_sprintf("component%d", velmor_component_count);
    try {
        found = first_free_name(kind, folder, fallback, suffix);
        if (found == NULL)
            ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT,
                        "No free component part name for %s%.*s nor %s%s: every name up to _%d%s is taken or refused",
                        folder, (int)velmor__whole_characters_within(base, 64), base, folder, fallback,
                        VELMOR_MAX_COMPONENT_NUMBER, suffix);
    } catch (...) {
        SM_free(fallback);
        throw;
    }
    SM_free(fallback);
    return found;
}

} // namespace

/* The host part name for a component (host string, the caller's); errors pass on after freeing what was made. */
void velmor__create_qv_file_name(int bm_inst, const char* qv_filename, char** name)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__create_qv_file_name", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != qv_filename);
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != bm_inst);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != name);
        if (name == NULL)
            return;
        *name = NULL;
        if (qv_filename == NULL)
            return;

        bool managed = RTENV_ask_zrmanager_active();
        char* base = NULL;
        char* folder = NULL;
        char* part_number = NULL;
        char* result = NULL;
        // Errors pass on to the builder's handler; the names made so far go first.
        try {
            velmor__get_name_from_attribute(bm_inst, &base);
            BM_INSTANCE_sf_t instance = {};
            BM_INSTANCE_ask(bm_inst, &instance);

            // A known part's name is the same whatever the top file name: only a new
            // component needs the folder, found by a walk of the whole name.
            auto known = velmor_component_files.find(instance.part);
            if (known != velmor_component_files.end()) {
                result = SM_string_copy(known->second);
            } else if (const char* last_backslash = velmor__last_character(qv_filename, '\\')) {
                folder = SM_sprintf("%.*s", (int)(last_backslash + 1 - qv_filename), qv_filename);
                result = free_component_name(VELMOR_NAME_IN_FOLDER, folder, base, "_proe.prt");
            } else if (managed) {
                part_number = free_component_name(VELMOR_NAME_DATABASE, "", base, "_proe");
                result = SM_sprintf("@DB\\%s\\A", part_number);
            } else {
                result = free_component_name(VELMOR_NAME_BARE, "", base, "_proe.prt");
            }
        } catch (...) {
            SM_free(result);
            SM_free(part_number);
            SM_free(folder);
            SM_free(base);
            throw;
        }
        *name = result;
        SM_free(part_number);
        SM_free(folder);
        SM_free(base);
    });
}
