/* Writes the benchmark models: many-faced prisms for part imports, flat and shared
 * assemblies for assembly imports (docs/model-format.md). */
#include "bench_models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include "platform_fixture.h"

namespace {

const double pi = 3.14159265358979323846;

// Keeps six significant digits, so 123456.7 is written as 123457. The longest result, a negative
// number with a three-digit exponent, fits well within the 32 bytes.
void append_number(std::string& out, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    out += text;
}

void append_point(std::string& out, double x, double y, double z)
{
    out += '[';
    append_number(out, x);
    out += ',';
    append_number(out, y);
    out += ',';
    append_number(out, z);
    out += ']';
}

void append_translation(std::string& out, double x, double y, double z)
{
    out += ",\"transform\":{\"translate\":";
    append_point(out, x, y, z);
    out += '}';
}

/* A prism of n_sides sides round the z axis at (x, 0, 0): vertices 0 to n-1 the bottom
 * ring, n to 2n-1 the top; loops counter-clockwise seen from outside. */
void append_prism(std::string& out, int index, int n_sides, double x)
{
    const double radius = 10, height = 20;
    out += "{\"vertices\":[";
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 0; k < n_sides; ++k) {
            // The sum is zero only at the very first vertex, so the comma between the two rings is
            // written as well.
            if (ring + k > 0)
                out += ',';
            double angle = 2 * pi * k / n_sides;
            append_point(out, x + radius * std::cos(angle), radius * std::sin(angle), ring * height);
        }
    out += "],\"faces\":[[";
    // The bottom ring runs backwards so that its loop faces down: 3,2,1,0 for four sides. The caps
    // come first, so they are faces 0 and 1, which the face attributes below rely on.
    for (int k = n_sides - 1; k >= 0; --k)
        out += std::to_string(k) + (k > 0 ? "," : "");
    out += "],[";
    for (int k = 0; k < n_sides; ++k)
        out += std::to_string(n_sides + k) + (k + 1 < n_sides ? "," : "");
    out += ']';
    for (int k = 0; k < n_sides; ++k) {
        // Wraps the last side back to the first vertex: with four sides, k = 3 gives the loop
        // [3,0,4,7].
        int next = (k + 1) % n_sides;
        out += ",[" + std::to_string(k) + ',' + std::to_string(next) + ',' + std::to_string(n_sides + next) + ',' +
               std::to_string(n_sides + k) + ']';
    }
    // Layers stay within 1 to 255: body 254 gets layer 255 and body 255 starts again at 1.
    out += "],\"name\":\"BODY_" + std::to_string(index) + "\",\"colour\":[0.75,0.75,0.8],\"layer\":" +
           std::to_string(1 + index % 255) +
           ",\"face_attributes\":[{\"face\":0,\"colour\":[1,0,0]},{\"face\":1,\"name\":\"TOP_" +
           std::to_string(index) + "\"}]}";
}

// Leaves the JSON object open after a comma, so each builder must add a member next and close the
// brace itself.
const char* model_header = "{\"format\":\"velmor-model\",\"version\":1,\"units\":\"mm\",";

void append_box_part(std::string& out, const std::string& id, bool first)
{
    if (!first)
        out += ',';
    out += '"' + id + "\":{\"bodies\":[{\"box\":{\"min\":[0,0,0],\"max\":[10,10,10]},\"name\":\"" + id + "\"}]}";
}

// Names and refs go in unescaped, so they must hold no quotes or backslashes.
void append_instance(std::string& out, bool first, const std::string& name, const std::string& ref, int position)
{
    if (!first)
        out += ',';
    out += "{\"name\":\"" + name + "\",\"ref\":\"" + ref + '"';
    // Integer division spreads positions over a 100 by 100 grid, then upwards in z: position 12345
    // lands at (900, 460, 20). A pitch of 20 keeps the 10-wide boxes apart.
    append_translation(out, 20.0 * (position % 100), 20.0 * (position / 100 % 100), 20.0 * (position / 10000));
    out += '}';
}

} // namespace

std::string part_model_json(int n_bodies, int n_faces)
{
    std::string out = model_header;
    out += "\"parts\":{\"p\":{\"bodies\":[";
    for (int i = 0; i < n_bodies; ++i) {
        if (i > 0)
            out += ',';
        // Two faces are the caps, the rest sides. Centres 30 apart leave a gap of 10 between
        // prisms of radius 10.
        append_prism(out, i, n_faces - 2, 30.0 * i);
    }
    out += "]}},\"top\":[\"p\"]}";
    return out;
}

std::string assembly_model_json(const AssemblyShape& shape)
{
    // Sub-assemblies count as components, the top-level assembly does not: 100 components in
    // shared_tenth make 10 sub-assemblies and 90 parts. The minimum of 1 covers fewer than 10
    // components.
    int n_sub_assemblies = shape.layout == AssemblyLayout::shared_tenth ? std::max(1, shape.n_components / 10)
                           : shape.layout == AssemblyLayout::shared_one ? 1
                                                                        : 0;
    int n_parts = shape.n_components - n_sub_assemblies;
    auto part_id = [](int i) { return "part" + std::to_string(i); };
    auto part_name = [&](int i) { return shape.same_names ? std::string("bolt.prt.1") : part_id(i) + ".prt.1"; };

    std::string out = model_header;
    out += "\"parts\":{";
    for (int i = 0; i < n_parts; ++i)
        append_box_part(out, part_id(i), i == 0);
    out += "},\"assemblies\":{";
    if (n_sub_assemblies > 0) {
        // Sub-assembly j holds parts [j * n_parts / S, (j + 1) * n_parts / S) once each.
        for (int j = 0; j < n_sub_assemblies; ++j) {
            out += (j > 0 ? ",\"sub" : "\"sub") + std::to_string(j) + "\":{\"instances\":[";
            // Multiplies in 64 bits so that large shapes cannot overflow int. Each slice ends
            // where the next begins: with 90 parts in 10 sub-assemblies, j = 3 holds parts 27 to
            // 35.
            int begin = (int)((long long)j * n_parts / n_sub_assemblies);
            int end = (int)((long long)(j + 1) * n_parts / n_sub_assemblies);
            for (int i = begin; i < end; ++i)
                append_instance(out, i == begin, part_name(i), part_id(i), i - begin);
            out += "]}";
        }
        out += ",\"top\":{\"instances\":[";
        // The sub-assemblies already use one instance per part. For 100 components and 1000
        // instances, 910 remain, 91 for each of the 10 sub-assemblies.
        int n_top = shape.n_instances - n_parts;
        for (int k = 0; k < n_top; ++k) {
            int j = k % n_sub_assemblies;
            append_instance(out, k == 0, "sub" + std::to_string(j) + ".asm.1", "sub" + std::to_string(j), k);
        }
    } else {
        out += "\"top\":{\"instances\":[";
        for (int k = 0; k < shape.n_instances; ++k)
            append_instance(out, k == 0, part_name(k % n_parts), part_id(k % n_parts), k);
    }
    out += "]}},\"top\":[\"top\"]}";
    return out;
}

// A known key returns its path without calling make or looking at extension, so the key must spell
// out everything the content depends on.
std::string bench_model_file(const std::string& key, const std::string& extension,
                             const std::function<std::string()>& make)
{
    // The folder goes when the process ends; the largest models take tens of megabytes.
    struct ModelFolder {
        std::string path = make_scratch_dir("bench-models");
        std::map<std::string, std::string> written;
        ~ModelFolder()
        {
            std::error_code ignored;
            // The error_code overload reports a failed removal without throwing, since an
            // exception leaving a destructor would end the process.
            std::filesystem::remove_all(path, ignored);
        }
    };
    static ModelFolder folder;
    auto found = folder.written.find(key);
    if (found != folder.written.end())
        return found->second;
    std::string host = write_model(folder.path, key + extension, make());
    // Recorded only after the write returns, so if make or the write throws, the next call tries
    // again.
    folder.written[key] = host;
    return host;
}
