/* "velmor-host show": prints a saved part file as a tree: the part, its instances with
 * their placements and the component parts they use (read from their files), and its
 * bodies with names, colours and layers.  A component shown once is not shown again. */
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include "host_commands.h"
#include "report_formatting.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

namespace {

using nlohmann::json;

// The file named on the command line is depth 0. A component at depth 64 is still printed with its
// instance lines, but the parts behind those instances are not opened.
const int max_depth = 64;

std::string colour_text(int number)
{
    if (number == 0)
        return "none";
    // A number the palette does not know is printed bare, without a name.
    const qsim::PaletteColour* colour = palette_colour(number);
    return colour ? std::to_string(number) + " (" + colour->name + ")" : std::to_string(number);
}

std::string number_text(double value)
{
    char text[32];
    // Rounding leftovers such as 1e-17, and negative zero, are printed as 0. The %g form keeps six
    // significant digits, which fits the buffer for any double.
    std::snprintf(text, sizeof text, "%g", std::fabs(value) < 1e-12 ? 0.0 : value);
    return text;
}

std::string placement_text(const json& matrix)
{
    if (!matrix.is_array() || matrix.size() != 16)
        return "no placement";
    double m[16];
    // An entry that is not a number counts as 0 instead of spoiling the whole placement.
    for (int i = 0; i < 16; ++i)
        m[i] = matrix[i].is_number() ? matrix[i].get<double>() : 0.0;
    // The matrix is stored by rows, so the translation is the last column, at 3, 7 and 11. It is
    // printed as stored, with no change of units.
    std::string text = "at (" + number_text(m[3]) + ", " + number_text(m[7]) + ", " + number_text(m[11]) + ")";
    bool identity = true;
    // The tolerance lets a rotation part that is off by rounding alone count as unrotated. A
    // quarter turn about z fails it and prints the rows (0, -1, 0) (1, 0, 0) (0, 0, 1).
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            identity = identity && std::fabs(m[row * 4 + column] - (row == column ? 1.0 : 0.0)) < 1e-9;
    if (!identity) {
        text += " rotated, rows";
        for (int row = 0; row < 3; ++row)
            text += " (" + number_text(m[row * 4]) + ", " + number_text(m[row * 4 + 1]) + ", " +
                    number_text(m[row * 4 + 2]) + ")";
    }
    return text;
}

std::string text_of(const json& object, const char* key)
{
    // A missing key and a value of another type both give the empty text, so callers cannot tell
    // the two apart.
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

int int_of(const json& object, const char* key)
{
    // Only JSON integers are taken: 7 gives 7, while 7.0 gives 0 just as a missing key does. For
    // colours that 0 reads as "none".
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

void show_bodies(const json& part, const std::string& indent)
{
    for (const json& body : part.value("bodies", json::array())) {
        size_t n_faces = body.value("faces", json::array()).size();
        size_t n_edges = body.value("edges", json::array()).size();
        std::printf("%sbody \"%s\" type %d, colour %s, layer %d: %zu faces, %zu edges\n", indent.c_str(),
                    text_of(body, "name").c_str(), int_of(body, "type"), colour_text(int_of(body, "color")).c_str(),
                    int_of(body, "layer"), n_faces, n_edges);
        // The kind is both the JSON key and the label; %.4s cuts "faces" to "face" and "edges" to
        // "edge".
        for (const char* kind : {"faces", "edges"}) {
            int index = 0;
            for (const json& entity : body.value(kind, json::array())) {
                std::string name = text_of(entity, "name");
                int colour = int_of(entity, "color");
                if (!name.empty() || colour != 0)
                    std::printf("%s  %.4s %d \"%s\", colour %s\n", indent.c_str(), kind, index, name.c_str(),
                                colour_text(colour).c_str());
                // Counted for skipped entities too, so the printed number stays the position in
                // the file's list.
                ++index;
            }
        }
    }
}

void show_part(const std::string& native_path, const std::string& indent, int depth, std::set<std::string>* shown)
{
    json part;
    std::string error;
    // A component that cannot be read costs one line in the tree and the walk goes on. It is not
    // added to shown, so another instance of it tries the file again.
    if (!load_part_file(native_path, &part, &error)) {
        std::printf("%s(%s)\n", indent.c_str(), error.c_str());
        return;
    }
    const json bodies = part.value("bodies", json::array());
    const json instances = part.value("instances", json::array());
    std::printf("%spart %s (%s, %zu bod%s, %zu instance%s)\n", indent.c_str(), native_path.c_str(),
                text_of(part, "units").c_str(), bodies.size(), bodies.size() == 1 ? "y" : "ies", instances.size(),
                instances.size() == 1 ? "" : "s");
    // Marked before the instances are walked, so that a component leading back to this path is not
    // opened again. Paths are compared as exact text.
    shown->insert(native_path);
    show_bodies(part, indent + "  ");
    for (const json& instance : instances) {
        std::string component = sim::native_path(text_of(instance, "component"));
        std::string placement = placement_text(instance.value("matrix", json()));
        std::printf("%s  instance of %s %s\n", indent.c_str(), component.c_str(), placement.c_str());
        // The instance line is already printed by now, so a repeated component still shows each of
        // its placements.
        if (shown->count(component) != 0)
            continue;
        if (depth >= max_depth) {
            std::printf("%s    (deeper than %d levels: not shown)\n", indent.c_str(), max_depth);
            continue;
        }
        show_part(component, indent + "    ", depth + 1, shown);
    }
}

} // namespace

bool load_part_file(const std::string& native_path, json* part, std::string* error)
{
    std::ifstream in(native_path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + native_path;
        return false;
    }
    try {
        *part = json::parse(in);
    } catch (const json::exception& failure) {
        *error = native_path + " is not a part file: " + failure.what();
        return false;
    }
    // The object test has to come first, because value() throws on other JSON types and this line
    // is outside the try block.
    if (!part->is_object() || part->value("format", "") != "quennic part") {
        *error = native_path + " is not a part file (no \"format\": \"quennic part\")";
        return false;
    }
    return true;
}

int run_show(const HostOptions& options)
{
    json part;
    std::string error;
    // The caller must have made sure that there is a positional argument; it is not tested here.
    const std::string& file = options.positional[0];
    // Loading here decides the exit code: a bad top file goes to stderr and returns 1, while a bad
    // component only shows up in the tree and the result stays 0. show_part then loads the file
    // again for itself.
    if (!load_part_file(file, &part, &error)) {
        std::fprintf(stderr, "velmor-host: %s\n", error.c_str());
        return 1;
    }
    std::set<std::string> shown;
    show_part(file, "", 0, &shown);
    return 0;
}
