/* Parts and assemblies of the stand-in host: making a part (it becomes the displayed
 * and the work part), its units, finding parts by file name, the host's naming rule for
 * new parts, the displayed part, and instancing one part into another.  Saving and
 * opening part files is in parts_file.cpp.  The naming rule is described in
 * docs/host-model.md. */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include "model_state.h"
#include "sim/sim.h"

using namespace qmodel;

namespace {

const size_t max_component_bytes = 128;
const size_t max_revision_bytes = 32;

bool is_name_byte(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ' ';
}

bool is_reserved_device_name(const std::string& component)
{
    std::string base = component.substr(0, component.find('.'));
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

/* Bytes of the UTF-8 character that starts at text[i] when it is well formed and not
 * ASCII, 0 otherwise (letters of other scripts are allowed in a name). */
size_t multibyte_character(const std::string& text, size_t i)
{
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

bool component_is_acceptable(const std::string& component)
{
    if (component.empty() || component.size() > max_component_bytes)
        return false;
    if (component.back() == '.' || component.back() == ' ')
        return false; /* Windows would drop them, giving another file */
    for (size_t i = 0; i < component.size();) {
        if (is_name_byte(static_cast<unsigned char>(component[i]))) {
            ++i;
            continue;
        }
        size_t length = multibyte_character(component, i);
        if (length == 0)
            return false;
        i += length;
    }
    return !is_reserved_device_name(component);
}

bool directory_is_acceptable(const std::string& directory)
{
    for (size_t i = 0; i < directory.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(directory[i]);
        if (c < 0x20 || c == 0x7F || std::strchr("<>\"|?*", c))
            return false;
        if (c == ':' && !(i == 1 && std::isalpha(static_cast<unsigned char>(directory[0]))))
            return false;
    }
    return true;
}

/* The host's naming rule, without the loaded parts and the test hook. */
bool name_is_acceptable(const std::string& name)
{
    if (name.empty() || name.size() >= PART_MAX_FILENAME)
        return false;
    std::string number, revision;
    if (name.compare(0, 4, "@DB\\") == 0)
        return parse_database_spec(name, &number, &revision);
    size_t separator = name.find_last_of("\\/");
    std::string directory = separator == std::string::npos ? "" : name.substr(0, separator + 1);
    std::string component = separator == std::string::npos ? name : name.substr(separator + 1);
    return directory_is_acceptable(directory) && component_is_acceptable(component);
}

/* 0 when a new part may take that name, otherwise the refusal's code. */
int creation_refusal(const std::string& name)
{
    if (part_of_file_name(name) != NULL_TAG)
        return qsim::MODEL_PART_LOADED;
    if (!name_is_acceptable(name) || host().refused_names.count(name))
        return qsim::MODEL_NAME_REFUSED;
    std::string number, revision;
    if (parse_database_spec(name, &number, &revision) && host().database_parts.count(number))
        return qsim::MODEL_NAME_REFUSED; /* the database already holds that number */
    return 0;
}

Part& existing_part(const char* call, tag_t part)
{
    Part* found = find_part(part);
    if (!found)
        refuse(call, qsim::MODEL_UNKNOWN_TAG, "no part " + std::to_string(part));
    return *found;
}

/* True when part is target or holds it at any depth. */
bool holds(tag_t part, tag_t target)
{
    if (part == target)
        return true;
    const Part* found = find_part(part);
    if (!found)
        return false;
    for (const Instance& instance : found->instances)
        if (instance.child != NULL_TAG && holds(instance.child, target))
            return true;
    return false;
}

void make_displayed_and_work(tag_t part)
{
    model().displayed_part = part;
    model().work_part = part;
}

} // namespace

namespace qmodel {

bool parse_database_spec(const std::string& spec, std::string* number, std::string* revision)
{
    if (spec.compare(0, 4, "@DB\\") != 0)
        return false;
    size_t second = spec.find('\\', 4);
    if (second == std::string::npos || spec.find('\\', second + 1) != std::string::npos)
        return false;
    std::string found_number = spec.substr(4, second - 4);
    std::string found_revision = spec.substr(second + 1);
    if (!component_is_acceptable(found_number) || found_revision.empty() ||
        found_revision.size() > max_revision_bytes)
        return false;
    for (char c : found_revision)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    *number = found_number;
    *revision = found_revision;
    return true;
}

} // namespace qmodel

tag_t CONTEXT_ask_work_part(void)
{
    sim::CallScope scope("CONTEXT_ask_work_part");
    raise_on_fault("CONTEXT_ask_work_part", scope);
    return model().work_part;
}

int JA_PART_new_display(const char* file_name, int units, tag_t* part)
{
    sim::CallScope scope("JA_PART_new_display");
    if (!part)
        return qsim::MODEL_BAD_ARGUMENT;
    *part = NULL_TAG;
    if (scope.fault)
        return scope.fault;
    if (!file_name || (units != PART_NEW_INCHES && units != PART_NEW_MILLIMETRES))
        return qsim::MODEL_BAD_ARGUMENT;
    if (int refusal = creation_refusal(file_name))
        return refusal;
    *part = add_part(file_name, units == PART_NEW_INCHES ? PART_UNITS_INCHES : PART_UNITS_MILLIMETRES);
    make_displayed_and_work(*part);
    sim::journal("part", "new " + std::to_string(*part) + " " + file_name);
    return 0;
}

int PART_ask_units(tag_t part)
{
    sim::CallScope scope("PART_ask_units");
    raise_on_fault("PART_ask_units", scope);
    return existing_part("PART_ask_units", part).units;
}

bool PART_is_part_loaded(const char* file_name)
{
    sim::CallScope scope("PART_is_part_loaded");
    raise_on_fault("PART_is_part_loaded", scope);
    return file_name && part_of_file_name(file_name) != NULL_TAG;
}

tag_t PART_ask_part_of_filename(const char* file_name)
{
    sim::CallScope scope("PART_ask_part_of_filename");
    raise_on_fault("PART_ask_part_of_filename", scope);
    return file_name ? part_of_file_name(file_name) : NULL_TAG;
}

void PART_ask_filename_of_part(tag_t part, char* file_name)
{
    sim::CallScope scope("PART_ask_filename_of_part");
    raise_on_fault("PART_ask_filename_of_part", scope);
    if (!file_name)
        refuse("PART_ask_filename_of_part", qsim::MODEL_BAD_ARGUMENT, "NULL buffer");
    const std::string& name = existing_part("PART_ask_filename_of_part", part).file_name;
    size_t bytes = std::min(name.size(), static_cast<size_t>(PART_MAX_FILENAME - 1));
    std::memcpy(file_name, name.data(), bytes);
    file_name[bytes] = '\0';
}

bool PART_validate_name_for_creation(const char* file_name)
{
    sim::CallScope scope("PART_validate_name_for_creation");
    raise_on_fault("PART_validate_name_for_creation", scope);
    return file_name && creation_refusal(file_name) == 0;
}

int PART_set_displayed_part(tag_t part)
{
    sim::CallScope scope("PART_set_displayed_part");
    if (scope.fault)
        return scope.fault;
    if (!find_part(part))
        return qsim::MODEL_UNKNOWN_TAG;
    make_displayed_and_work(part);
    sim::journal("part", "displayed " + std::to_string(part));
    return 0;
}

int ASSY_add_part_to_assembly(tag_t parent, tag_t child, const char* refset_name, const char* instance_name,
                              int layer, const double matrix[16], int mode, tag_t* instance)
{
    sim::CallScope scope("ASSY_add_part_to_assembly");
    if (instance)
        *instance = NULL_TAG;
    if (scope.fault)
        return scope.fault;
    if (!matrix)
        return qsim::MODEL_BAD_ARGUMENT;
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(matrix[i]))
            return qsim::MODEL_BAD_ARGUMENT;
    Part* parent_part = find_part(parent);
    Part* child_part = find_part(child);
    if (!parent_part || !child_part)
        return qsim::MODEL_UNKNOWN_TAG;
    if (child == parent || (parent_part->times_instanced > 0 && holds(child, parent)))
        return qsim::MODEL_ASSEMBLY_CYCLE;
    Instance added;
    added.tag = new_tag();
    added.child = child;
    added.child_file = child_part->file_name;
    std::copy(matrix, matrix + 16, added.matrix);
    parent_part->instances.push_back(added);
    child_part->times_instanced += 1;
    if (instance)
        *instance = added.tag;
    sim::journal("part", "instance " + std::to_string(added.tag) + " of " + std::to_string(child) + " in " +
                             std::to_string(parent));
    return 0;
}

namespace qsim {

void refuse_part_name(const std::string& file_name) { qmodel::host().refused_names.insert(file_name); }

} // namespace qsim
