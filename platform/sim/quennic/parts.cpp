/* Parts and assemblies of the stand-in host: making a part (it becomes the displayed
 * and the work part), its units, finding parts by file name, the host's naming rule for
 * new parts, the displayed part, and instancing one part into another.  Saving and
 * opening part files is in parts_file.cpp.  The naming rule is described in
 * docs/host-model.md, its Windows file-name rule in docs/host-services.md. */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>
#include "model_state.h"
#include "sim/sim.h"

using namespace qmodel;

namespace {

const size_t max_component_characters = 255; /* UTF-16 units, as Windows counts them */
const size_t max_revision_bytes = 32;

/* Windows opens a device for a component whose text before its first dot, blanks at its
 * end ignored, is one of these. */
bool is_reserved_device_name(std::string_view component)
{
    size_t end = std::min(component.find('.'), component.size());
    while (end > 0 && component[end - 1] == ' ')
        --end;
    if (end != 3 && end != 4) // every device name is three letters, or four with the digit
        return false;
    char base[4];
    for (size_t i = 0; i < end; ++i)
        base[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(component[i])));
    std::string_view upper(base, end);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    return end == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

/* What a byte of a path is to the Win32 rule, from a table: the host judges a whole
 * path byte by byte for every part made, and a test per byte of each kind (and a pass
 * for each) cost more than the rest of the check.  The path is well-formed UTF-8, so an
 * ASCII byte is a character of its own. */
enum : unsigned char {
    byte_refused = 1,           /* refused anywhere: the controls and < > " | ? * */
    byte_separator_or_colon = 2 /* judged by the caller, refused in a last component */
};

struct PathByteClasses {
    unsigned char of[256] = {};
    constexpr PathByteClasses()
    {
        for (int c = 0; c < 0x20; ++c)
            of[c] = byte_refused;
        for (char c : {'<', '>', '"', '|', '?', '*'})
            of[static_cast<unsigned char>(c)] = byte_refused;
        for (char c : {'\\', '/', ':'})
            of[static_cast<unsigned char>(c)] = byte_separator_or_colon;
    }
};
constexpr PathByteClasses path_byte_classes;

unsigned char path_byte_class(char c) { return path_byte_classes.of[static_cast<unsigned char>(c)]; }

/* The Win32 rule for the last component of a path, given as UTF-8. */
bool component_is_acceptable_utf8(std::string_view component)
{
    if (component.empty())
        return false;
    if (component.back() == '.' || component.back() == ' ')
        return false; /* Windows would drop them, giving another file */
    size_t utf16_units = 0;
    for (char c : component) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (path_byte_class(c) != 0)
            return false;
        if ((byte & 0xC0) != 0x80)
            utf16_units += byte >= 0xF0 ? 2 : 1;
    }
    if (utf16_units > max_component_characters)
        return false;
    return !is_reserved_device_name(component);
}

bool component_is_acceptable(const std::string& narrow)
{
    return qmodel::is_well_formed_locale_text(narrow) && component_is_acceptable_utf8(qmodel::utf8_of_locale(narrow));
}

bool directory_is_acceptable(std::string_view utf8)
{
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char kind = path_byte_class(utf8[i]);
        if (kind == byte_refused)
            return false;
        if (kind != 0 && utf8[i] == ':' && !(i == 1 && std::isalpha(static_cast<unsigned char>(utf8[0]))))
            return false;
    }
    return true;
}

/* Positions of the characters of narrow text that equal an ASCII byte, by character. */
std::vector<size_t> character_positions(const std::string& narrow, const char* ascii)
{
    std::vector<size_t> found;
    for (size_t i = 0; i < narrow.size();) {
        size_t length = qmodel::locale_character_bytes(narrow, i);
        if (length == 1 && std::strchr(ascii, narrow[i]))
            found.push_back(i);
        i += length;
    }
    return found;
}

/* The host's naming rule, without the loaded parts and the test hook: the Win32 rule of
 * file names within the host's own limit of PART_MAX_FILENAME bytes. */
bool name_is_acceptable(const std::string& name)
{
    if (name.empty() || name.size() >= PART_MAX_FILENAME || !qmodel::is_well_formed_locale_text(name))
        return false;
    if (name.compare(0, 4, "@DB\\") == 0) {
        std::string number, revision;
        return parse_database_spec(name, &number, &revision);
    }
    if (qmodel::locale_is_utf8()) {
        // The name is well-formed UTF-8 with no NUL: its directory and last component
        // are their own UTF-8 and well-formed, and a separator byte is a character.
        std::string_view text(name);
        size_t last = text.find_last_of("\\/");
        size_t start = last == std::string_view::npos ? 0 : last + 1;
        return directory_is_acceptable(text.substr(0, start)) && component_is_acceptable_utf8(text.substr(start));
    }
    std::vector<size_t> separators = character_positions(name, "\\/");
    size_t start = separators.empty() ? 0 : separators.back() + 1;
    return directory_is_acceptable(qmodel::utf8_of_locale(name.substr(0, start))) &&
           component_is_acceptable(name.substr(start));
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

/* Writers of a short line into a buffer large enough for it: each returns the new end. */
template <size_t size> char* put_text(char* end, const char (&text)[size])
{
    std::memcpy(end, text, size - 1);
    return end + size - 1;
}

char* put_decimal(char* end, tag_t number) { return std::to_chars(end, end + 10, number).ptr; }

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
    std::vector<size_t> backslashes = character_positions(spec, "\\");
    if (backslashes.size() != 2) /* the one of "@DB\" and the one after the number */
        return false;
    size_t second = backslashes[1];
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
    PartTable& parts = model().parts;
    if (child == parent || (parts.times_instanced(parent) > 0 && holds(child, parent)))
        return qsim::MODEL_ASSEMBLY_CYCLE;
    // Made in its place: a record built beside it and moved in costs its 168 bytes twice.
    tag_t added_tag = new_tag();
    Instance& added = parent_part->instances.emplace_back();
    added.tag = added_tag;
    added.child = child;
    std::copy(matrix, matrix + 16, added.matrix);
    parts.count_instance_of(child);
    if (instance)
        *instance = added_tag;
    // A line for every instance placed, built in a buffer and one string kept for the
    // purpose: the temporaries of a sum of strings would be allocations each.
    char text[64];
    char* end = put_decimal(put_text(text, "instance "), added_tag);
    end = put_decimal(put_text(end, " of "), child);
    end = put_decimal(put_text(end, " in "), parent);
    static std::string& line = *new std::string;
    line.assign(text, end);
    sim::journal("part", line);
    return 0;
}

namespace qsim {

void refuse_part_name(const std::string& file_name) { qmodel::host().refused_names.insert(file_name); }

} // namespace qsim
