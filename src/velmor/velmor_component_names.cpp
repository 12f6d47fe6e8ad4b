/* Component part naming: the name of a component taken from its ProE model name (or a
 * numbered default), the host file name or database part specification of the host part
 * made for it, and the bookkeeping of the names given during one assembly import
 * (velmor_component_files, velmor_component_count). */
#include <cstring>
#include <string>
#include "velmor_errors.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

std::map<int, char*> velmor_component_files;
int velmor_component_count = 0;

/* The numbering of a taken name stops here: a host whose rule refuses every candidate
 * would otherwise keep the import asking for ever. */
#define VELMOR_MAX_COMPONENT_NUMBER 10000

void velmor__clear_component_files()
{
    for (auto& entry : velmor_component_files)
        SM_free(entry.second);
    velmor_component_files.clear();
}

static bool velmor__same_ignoring_case(const char* text, const char* other, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char a = (unsigned char)text[i], b = (unsigned char)other[i];
        if (a >= 'A' && a <= 'Z')
            a = (unsigned char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = (unsigned char)(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

/* Drops ProE's version suffix together with the ".prt"/".asm" before it, or else the
 * last extension alone. */
static void velmor__trim_model_name(std::string& text)
{
    size_t last_dot = text.rfind('.');
    if (last_dot == std::string::npos)
        return;
    if (last_dot > 4 && (velmor__same_ignoring_case(text.c_str() + last_dot - 4, ".prt", 4) ||
                         velmor__same_ignoring_case(text.c_str() + last_dot - 4, ".asm", 4))) {
        text.erase(last_dot);
        last_dot = text.rfind('.');
    }
    text.erase(last_dot);
}

static bool velmor__is_device_name(const std::string& text)
{
    // Windows opens a device for these whatever extension follows, and ignores blanks
    // before the extension.
    size_t end = text.find('.');
    if (end == std::string::npos)
        end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : devices)
        if (end == 3 && velmor__same_ignoring_case(text.c_str(), device, 3))
            return true;
    if (end == 4 && (velmor__same_ignoring_case(text.c_str(), "COM", 3) ||
                     velmor__same_ignoring_case(text.c_str(), "LPT", 3)))
        return text[3] >= '1' && text[3] <= '9';
    return false;
}

/* The component name comes from the model file, so it must not be able to steer where
 * a component part lands: no separator, drive colon, control or other character that
 * Windows refuses in a file name survives, and no device or parent-folder name.  A name
 * left empty (or only dots) is no name at all. */
static void velmor__make_name_safe(std::string& text)
{
    for (char& c : text) {
        unsigned char byte = (unsigned char)c;
        if (byte < 0x20 || byte == 0x7F || std::strchr("\\/:<>\"|?*", c) != NULL)
            c = '_';
    }
    if (text.find_first_not_of('.') == std::string::npos)
        text.clear();
    else if (velmor__is_device_name(text))
        text.insert(0, 1, '_');
}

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
        velmor__get_string_attribute("KRD/TYSA_NAME", bm_part, &model_name, &is_found);
        if (is_found) {
            char* narrow = Quennic::TemporaryNameString(model_name);
            if (narrow != NULL) {
                std::string text(narrow);
                SM_free(narrow);
                velmor__trim_model_name(text);
                velmor__make_name_safe(text);
                if (!text.empty())
                    *instance_name = SM_string_copy_persistent(text.c_str());
            }
        }
        if (*instance_name == NULL) {
            ++velmor_component_count;
            *instance_name = SM_sprintf_persistent("component%d", velmor_component_count);
        }
    });
}

/* The first of stem+suffix, stem_1+suffix, stem_2+suffix, ... that is_taken refuses
 * not, as a host string the caller frees.  Raises when the numbering reaches its end. */
template <typename IsTaken>
static char* velmor__first_free_candidate(const char* stem, const char* suffix, IsTaken is_taken)
{
    char* candidate = SM_sprintf("%s%s", stem, suffix);
    try {
        for (int number = 1; is_taken(candidate); ++number) {
            SM_free(candidate);
            candidate = NULL;
            if (number > VELMOR_MAX_COMPONENT_NUMBER)
                ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT,
                            "No free component part name for %s: every name up to %s_%d%s is taken or refused",
                            stem, stem, VELMOR_MAX_COMPONENT_NUMBER, suffix);
            candidate = SM_sprintf("%s_%d%s", stem, number, suffix);
        }
    } catch (...) {
        SM_free(candidate);
        throw;
    }
    return candidate;
}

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
        char* stem = NULL;
        char* part_number = NULL;
        char* result = NULL;
        // Errors pass on to the builder's handler; the names made so far go first.
        try {
            velmor__get_name_from_attribute(bm_inst, &base);
            BM_INSTANCE_sf_t instance = {};
            BM_INSTANCE_ask(bm_inst, &instance);

            auto known = velmor_component_files.find(instance.part);
            const char* last_backslash = std::strrchr(qv_filename, '\\');
            if (known != velmor_component_files.end()) {
                result = SM_string_copy(known->second);
            } else if (last_backslash != NULL) {
                stem = SM_sprintf("%.*s%s", (int)(last_backslash + 1 - qv_filename), qv_filename, base);
                result = velmor__first_free_candidate(stem, "_proe.prt", [](const char* candidate) {
                    return CFI_ask_file_exist(candidate) == 0 || !PART_validate_name_for_creation(candidate);
                });
            } else if (managed) {
                part_number = velmor__first_free_candidate(base, "_proe", [](const char* candidate) {
                    tag_t part = NULL_TAG;
                    ZRMGR_ask_part_tag(candidate, &part);
                    return part != NULL_TAG;
                });
                result = SM_sprintf("@DB\\%s\\A", part_number);
            } else {
                result = velmor__first_free_candidate(base, "_proe.prt", [](const char* candidate) {
                    return !PART_validate_name_for_creation(candidate);
                });
            }
        } catch (...) {
            SM_free(result);
            SM_free(part_number);
            SM_free(stem);
            SM_free(base);
            throw;
        }
        *name = result;
        SM_free(part_number);
        SM_free(stem);
        SM_free(base);
    });
}
