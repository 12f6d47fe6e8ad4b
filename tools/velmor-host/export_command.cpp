/* "velmor-host export": a saved host part and the component parts its instances use,
 * written as glTF 2.0 (a .glb file, or a .gltf file with its buffer in a .bin beside it).
 *
 * Each distinct part file with bodies gives one mesh, shared by every node that uses it;
 * each instance gives one node carrying its placement, so the node tree is the expanded
 * instance tree under one node for the top part.  A body's triangles come from the mesh
 * its part file carries; a part saved without one is drawn from its face loops, each
 * triangulated in its own plane.  Lengths are metres: the part files hold geometry in
 * metres already, and an instance's translation is converted from its parent's units.
 * One material per host colour: the palette's RGB is the colour a person sees (sRGB), and
 * glTF's baseColorFactor is linear, so the palette values are converted to linear. */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include "host_commands.h"
#include "report_formatting.h"
#include "report_sections.h"
#include "sim/sim.h"

namespace {

using nlohmann::json;

const int max_depth = 64;

struct Vec3 {
    double x, y, z;
};

Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool read_point(const json& value, Vec3* out)
{
    if (!value.is_array() || value.size() != 3)
        return false;
    for (const json& element : value)
        if (!element.is_number() || !std::isfinite(element.get<double>()))
            return false;
    *out = {value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
    return true;
}

/* The points of a list; false when one is not three finite numbers. */
bool read_points(const json& list, std::vector<Vec3>* out)
{
    if (!list.is_array())
        return false;
    out->resize(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        if (!read_point(list[i], &(*out)[i]))
            return false;
    return true;
}

bool read_index(const json& value, size_t n_points, int* out)
{
    if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() >= (long long)n_points)
        return false;
    *out = value.get<int>();
    return true;
}

/* A planar polygon (indices into points) cut into triangles by ear clipping in the plane
 * of its Newell normal, winding as the polygon winds.  A polygon that has no ear left
 * (it crosses itself) has its rest fanned. */
void triangulate_loop(const std::vector<Vec3>& points, std::vector<int> loop, std::vector<std::array<int, 3>>* out)
{
    Vec3 normal{0, 0, 0};
    for (size_t i = 0; i < loop.size(); ++i) {
        const Vec3& a = points[loop[i]];
        const Vec3& b = points[loop[(i + 1) % loop.size()]];
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
    }
    auto turns_left = [&](int a, int b, int c) {
        return dot(cross(points[b] - points[a], points[c] - points[b]), normal) > 0;
    };
    auto inside = [&](int p, int a, int b, int c) {
        return dot(cross(points[b] - points[a], points[p] - points[a]), normal) >= 0 &&
               dot(cross(points[c] - points[b], points[p] - points[b]), normal) >= 0 &&
               dot(cross(points[a] - points[c], points[p] - points[c]), normal) >= 0;
    };
    while (loop.size() > 3) {
        size_t n = loop.size();
        bool clipped = false;
        for (size_t i = 0; i < n && !clipped; ++i) {
            int a = loop[(i + n - 1) % n], b = loop[i], c = loop[(i + 1) % n];
            if (!turns_left(a, b, c))
                continue;
            bool empty = true;
            for (int p : loop)
                if (p != a && p != b && p != c && inside(p, a, b, c)) {
                    empty = false;
                    break;
                }
            if (!empty)
                continue;
            out->push_back({a, b, c});
            loop.erase(loop.begin() + static_cast<long>(i));
            clipped = true;
        }
        if (!clipped)
            break;
    }
    for (size_t i = 1; i + 1 < loop.size(); ++i)
        out->push_back({loop[0], loop[i], loop[i + 1]});
}

/* One body as triangles grouped by the colour each face shows (its own, else the body's),
 * each face with its own points and a normal at each. */
struct BodyTriangles {
    std::string name;
    std::vector<Vec3> positions;
    std::vector<Vec3> normals; /* unit length, one per position */
    std::map<int, std::vector<std::array<int, 3>>> by_colour;
};

/* The triangles as glTF wants them with one normal a vertex: each face its own copy of the
 * points it uses, each point's normal the area-weighted mean over the face's triangles
 * round it, so a curved face shades smooth and two faces meet at a crease. */
void add_face_triangles(const std::vector<Vec3>& points, const std::vector<std::array<int, 3>>& triangles,
                        const std::vector<int>& face_of, const std::vector<int>& colour_of, BodyTriangles* out)
{
    std::map<int, std::vector<size_t>> triangles_of_face;
    for (size_t t = 0; t < triangles.size(); ++t)
        triangles_of_face[face_of[t]].push_back(t);
    std::vector<int> copy(points.size(), -1);
    std::vector<int> touched;
    for (const auto& face : triangles_of_face) {
        for (size_t t : face.second) {
            const std::array<int, 3>& corners = triangles[t];
            std::array<int, 3> made{};
            for (size_t k = 0; k < 3; ++k) {
                size_t point = static_cast<size_t>(corners[k]);
                if (copy[point] < 0) {
                    copy[point] = static_cast<int>(out->positions.size());
                    out->positions.push_back(points[point]);
                    out->normals.push_back({0, 0, 0});
                    touched.push_back(static_cast<int>(point));
                }
                made[k] = copy[point];
            }
            Vec3 area = cross(points[static_cast<size_t>(corners[1])] - points[static_cast<size_t>(corners[0])],
                              points[static_cast<size_t>(corners[2])] - points[static_cast<size_t>(corners[0])]);
            for (int corner : made) {
                Vec3& normal = out->normals[static_cast<size_t>(corner)];
                normal = {normal.x + area.x, normal.y + area.y, normal.z + area.z};
            }
            out->by_colour[colour_of[t]].push_back(made);
        }
        for (int point : touched)
            copy[static_cast<size_t>(point)] = -1;
        touched.clear();
    }
    for (Vec3& normal : out->normals) {
        double length = std::sqrt(dot(normal, normal));
        normal = length > 0 ? Vec3{normal.x / length, normal.y / length, normal.z / length} : Vec3{0, 0, 1};
    }
}

int int_member(const json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

/* The body's triangles from its saved mesh, else from its face loops; false (with a
 * reason) when the body's geometry is not readable. */
bool body_triangles(const json& body, BodyTriangles* out, std::string* error)
{
    out->name = body.value("name", json("")).is_string() ? body.value("name", std::string()) : std::string();
    int body_colour = int_member(body, "color");
    json no_faces = json::array();
    const json& faces = body.contains("faces") && body["faces"].is_array() ? body["faces"] : no_faces;
    auto colour_of_face = [&](size_t face) {
        int colour = face < faces.size() && faces[face].is_object() ? int_member(faces[face], "color") : 0;
        return colour != 0 ? colour : body_colour;
    };
    auto mesh = body.find("mesh");
    if (mesh != body.end() && mesh->is_object()) {
        const json& triangles = mesh->value("triangles", json::array());
        const json& ranges = mesh->value("faces", json::array());
        std::vector<Vec3> points;
        if (!read_points(mesh->value("positions", json::array()), &points) || !triangles.is_array()) {
            *error = "a body mesh with a bad position list";
            return false;
        }
        std::vector<int> colour_of_triangle(triangles.size(), body_colour);
        std::vector<int> face_of_triangle(triangles.size(), -1);
        for (size_t face = 0; face < ranges.size(); ++face) {
            const json& range = ranges[face];
            if (!range.is_array() || range.size() != 2 || !range[0].is_number_integer() ||
                !range[1].is_number_integer())
                continue;
            long long first = range[0].get<long long>(), count = range[1].get<long long>();
            for (long long t = std::max(0LL, first); t < first + count && t < (long long)triangles.size(); ++t) {
                colour_of_triangle[static_cast<size_t>(t)] = colour_of_face(face);
                face_of_triangle[static_cast<size_t>(t)] = static_cast<int>(face);
            }
        }
        std::vector<std::array<int, 3>> read;
        for (size_t t = 0; t < triangles.size(); ++t) {
            const json& corners = triangles[t];
            std::array<int, 3> triangle{};
            if (!corners.is_array() || corners.size() != 3 ||
                !read_index(corners[0], points.size(), &triangle[0]) ||
                !read_index(corners[1], points.size(), &triangle[1]) ||
                !read_index(corners[2], points.size(), &triangle[2])) {
                *error = "a body mesh triangle that is not three position indices";
                return false;
            }
            read.push_back(triangle);
        }
        add_face_triangles(points, read, face_of_triangle, colour_of_triangle, out);
        return true;
    }
    std::vector<Vec3> points;
    if (!read_points(body.value("vertices", json::array()), &points)) {
        *error = "a body with a bad vertex list";
        return false;
    }
    std::vector<std::array<int, 3>> triangles;
    std::vector<int> face_of_triangle, colour_of_triangle;
    for (size_t face = 0; face < faces.size(); ++face) {
        const json& loop_indices = faces[face].is_object() ? faces[face].value("vertices", json::array()) : json();
        std::vector<int> loop;
        for (const json& index : loop_indices) {
            int vertex = 0;
            if (!read_index(index, points.size(), &vertex)) {
                *error = "a face loop index that is not a vertex";
                return false;
            }
            loop.push_back(vertex);
        }
        if (loop.size() >= 3)
            triangulate_loop(points, loop, &triangles);
        face_of_triangle.resize(triangles.size(), static_cast<int>(face));
        colour_of_triangle.resize(triangles.size(), colour_of_face(face));
    }
    add_face_triangles(points, triangles, face_of_triangle, colour_of_triangle, out);
    return true;
}

double srgb_to_linear(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

/* Metres per unit of a part's lengths (instance translations). */
double metres_per_unit(const json& part)
{
    return part.value("units", std::string()) == "inches" ? 0.0254 : 0.001;
}

std::string stem_of(const std::string& native_path) { return std::filesystem::path(native_path).stem().string(); }

/* The glTF document and its binary buffer as they are built. */
class GltfBuilder {
public:
    GltfBuilder()
    {
        document_["asset"] = {{"version", "2.0"}, {"generator", "velmor-host export"}};
        for (const char* list : {"scenes", "nodes", "meshes", "materials", "accessors", "bufferViews"})
            document_[list] = json::array();
    }

    /* The node of a part placed by column-major matrix (null: none), with its instances
     * below it; the node's index, or -1 with *error set. */
    int add_part_node(const std::string& native_path, const json* matrix, const std::string& node_name, int depth,
                      std::string* error)
    {
        const json* loaded = part_file(native_path, error);
        if (loaded == nullptr)
            return -1;
        const json& part = *loaded;
        int mesh = mesh_of(native_path, part, error);
        if (mesh == -2)
            return -1;
        int node = static_cast<int>(document_["nodes"].size());
        json made = {{"name", node_name}};
        if (matrix && *matrix != json({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}))
            made["matrix"] = *matrix; /* the identity is glTF's default, left out */
        if (mesh >= 0)
            made["mesh"] = mesh;
        document_["nodes"].push_back(made);
        const json instances = part.value("instances", json::array());
        if (!instances.empty() && depth >= max_depth) {
            *error = native_path + ": instances deeper than " + std::to_string(max_depth) + " levels";
            return -1;
        }
        json children = json::array();
        for (const json& instance : instances) {
            std::string component = instance.is_object() ? instance.value("component", std::string()) : "";
            json placement;
            if (component.empty() || !column_major(instance.value("matrix", json()), metres_per_unit(part), &placement)) {
                *error = native_path + ": an instance without a component file or a placement";
                return -1;
            }
            std::string child_path = sim::native_path(component);
            int child = add_part_node(child_path, &placement, stem_of(child_path), depth + 1, error);
            if (child < 0)
                return -1;
            children.push_back(child);
        }
        if (!children.empty())
            document_["nodes"][node]["children"] = children;
        return node;
    }

    /* A part file read once however many instances use it (null, *error set, when it
     * cannot be read). */
    const json* part_file(const std::string& native_path, std::string* error)
    {
        auto known = parts_.find(native_path);
        if (known != parts_.end())
            return &known->second;
        json part;
        if (!load_part_file(native_path, &part, error))
            return nullptr;
        return &parts_.emplace(native_path, std::move(part)).first->second;
    }

    void set_scene(int root, const std::string& name)
    {
        document_["scenes"].push_back({{"name", name}, {"nodes", {root}}});
        document_["scene"] = 0;
        for (const char* list : {"meshes", "materials", "accessors", "bufferViews"})
            if (document_[list].empty())
                document_.erase(list);
    }

    /* Writes OUT: .glb with the buffer inside, else JSON with the buffer in OUT's .bin. */
    bool write(const std::string& out_path, std::string* error)
    {
        bool binary = std::filesystem::path(out_path).extension() == ".glb";
        std::string bin_path = std::filesystem::path(out_path).replace_extension(".bin").string();
        if (!buffer_.empty()) {
            json buffer = {{"byteLength", buffer_.size()}};
            if (!binary)
                buffer["uri"] = std::filesystem::path(bin_path).filename().string();
            document_["buffers"] = json::array({buffer});
        }
        std::string text = document_.dump(-1, ' ', false, json::error_handler_t::replace);
        /* each file whole or not at all (written beside and renamed over), the buffer first */
        if (!binary)
            return (buffer_.empty() || report::write_page(buffer_, bin_path, error)) &&
                   report::write_page(text + "\n", out_path, error);
        while (text.size() % 4 != 0)
            text += ' ';
        std::string bin = buffer_;
        while (bin.size() % 4 != 0)
            bin += '\0';
        uint32_t total = 12 + 8 + static_cast<uint32_t>(text.size()) + (bin.empty() ? 0 : 8 + static_cast<uint32_t>(bin.size()));
        std::string glb = words({0x46546C67u, 2u, total, static_cast<uint32_t>(text.size()), 0x4E4F534Au}) + text;
        if (!bin.empty())
            glb += words({static_cast<uint32_t>(bin.size()), 0x004E4942u}) + bin;
        return report::write_page(glb, out_path, error);
    }

    size_t node_count() const { return document_["nodes"].size(); }

private:
    /* 32-bit words little-endian, as glTF's binary container holds them. */
    static std::string words(std::initializer_list<uint32_t> values)
    {
        std::string bytes;
        for (uint32_t value : values)
            for (int shift = 0; shift < 32; shift += 8)
                bytes += static_cast<char>((value >> shift) & 0xff);
        return bytes;
    }

    /* A host matrix (rows of 4, translation in the parent's units) as glTF's column-major
     * matrix in metres. */
    static bool column_major(const json& matrix, double metres, json* out)
    {
        if (!matrix.is_array() || matrix.size() != 16)
            return false;
        *out = json::array();
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row) {
                const json& element = matrix[row * 4 + column];
                if (!element.is_number() || !std::isfinite(element.get<double>()))
                    return false;
                double value = element.get<double>();
                out->push_back(column == 3 && row < 3 ? value * metres : value);
            }
        return true;
    }

    /* The mesh of a part file, made once: its index, -1 for a part without triangles, -2
     * (with *error) for geometry that cannot be read. */
    int mesh_of(const std::string& native_path, const json& part, std::string* error)
    {
        auto known = mesh_of_file_.find(native_path);
        if (known != mesh_of_file_.end())
            return known->second;
        json primitives = json::array();
        for (const json& body : part.value("bodies", json::array())) {
            BodyTriangles triangles;
            if (!body.is_object() || !body_triangles(body, &triangles, error)) {
                *error = native_path + ": " + (error->empty() ? "a body that is not an object" : *error);
                return -2;
            }
            add_primitives(triangles, &primitives);
        }
        int mesh = -1;
        if (!primitives.empty()) {
            mesh = static_cast<int>(document_["meshes"].size());
            document_["meshes"].push_back({{"name", stem_of(native_path)}, {"primitives", primitives}});
        }
        mesh_of_file_[native_path] = mesh;
        return mesh;
    }

    void add_primitives(const BodyTriangles& body, json* primitives)
    {
        size_t n_triangles = 0;
        for (const auto& group : body.by_colour)
            n_triangles += group.second.size();
        if (n_triangles == 0)
            return;
        std::vector<float> coordinates;
        std::array<float, 3> low{}, high{};
        for (size_t i = 0; i < body.positions.size(); ++i) {
            std::array<float, 3> point = {static_cast<float>(body.positions[i].x), static_cast<float>(body.positions[i].y),
                                          static_cast<float>(body.positions[i].z)};
            for (int k = 0; k < 3; ++k) {
                low[k] = i == 0 ? point[k] : std::min(low[k], point[k]);
                high[k] = i == 0 ? point[k] : std::max(high[k], point[k]);
            }
            coordinates.insert(coordinates.end(), point.begin(), point.end());
        }
        int positions = add_accessor(coordinates.data(), coordinates.size() * sizeof(float), 34962, 5126,
                                     body.positions.size(), "VEC3");
        document_["accessors"][positions]["min"] = {low[0], low[1], low[2]};
        document_["accessors"][positions]["max"] = {high[0], high[1], high[2]};
        std::vector<float> directions;
        for (const Vec3& normal : body.normals)
            directions.insert(directions.end(), {static_cast<float>(normal.x), static_cast<float>(normal.y),
                                                 static_cast<float>(normal.z)});
        int normals = add_accessor(directions.data(), directions.size() * sizeof(float), 34962, 5126,
                                   body.normals.size(), "VEC3");
        for (const auto& group : body.by_colour) {
            if (group.second.empty())
                continue;
            std::vector<uint32_t> corners;
            for (const std::array<int, 3>& triangle : group.second)
                corners.insert(corners.end(), triangle.begin(), triangle.end());
            int indices = add_accessor(corners.data(), corners.size() * sizeof(uint32_t), 34963, 5125, corners.size(),
                                       "SCALAR");
            primitives->push_back({{"attributes", {{"POSITION", positions}, {"NORMAL", normals}}},
                                   {"indices", indices},
                                   {"material", material_of(group.first)},
                                   {"extras", {{"body", body.name}, {"color", group.first}}}});
        }
    }

    int add_accessor(const void* data, size_t bytes, int target, int component_type, size_t count, const char* type)
    {
        while (buffer_.size() % 4 != 0)
            buffer_ += '\0';
        int view = static_cast<int>(document_["bufferViews"].size());
        document_["bufferViews"].push_back(
            {{"buffer", 0}, {"byteOffset", buffer_.size()}, {"byteLength", bytes}, {"target", target}});
        buffer_.append(static_cast<const char*>(data), bytes);
        int accessor = static_cast<int>(document_["accessors"].size());
        document_["accessors"].push_back(
            {{"bufferView", view}, {"componentType", component_type}, {"count", count}, {"type", type}});
        return accessor;
    }

    /* The material of a host colour (0: none given, a neutral grey). */
    int material_of(int colour)
    {
        auto known = material_of_colour_.find(colour);
        if (known != material_of_colour_.end())
            return known->second;
        const qsim::PaletteColour* palette = palette_colour(colour);
        double r = palette ? palette->r : 0.7, g = palette ? palette->g : 0.7, b = palette ? palette->b : 0.7;
        int material = static_cast<int>(document_["materials"].size());
        document_["materials"].push_back(
            {{"name", palette ? std::string(palette->name) : std::string("no colour")},
             {"pbrMetallicRoughness",
              {{"baseColorFactor", {srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), 1.0}},
               {"metallicFactor", 0.0},
               {"roughnessFactor", 0.8}}},
             {"doubleSided", true},
             {"extras", {{"color", colour}}}});
        material_of_colour_[colour] = material;
        return material;
    }

    json document_;
    std::string buffer_;
    std::map<std::string, int> mesh_of_file_;
    std::map<int, int> material_of_colour_;
    std::map<std::string, json> parts_; /* part files read, by native path */
};

} // namespace

int run_export(const HostOptions& options)
{
    const std::string& part_file = options.positional[0];
    const std::string& out_file = options.positional[1];
    std::string extension = std::filesystem::path(out_file).extension().string();
    if (extension != ".glb" && extension != ".gltf") {
        std::fprintf(stderr, "velmor-host: %s: the export writes .glb or .gltf\n", out_file.c_str());
        return 2;
    }
    GltfBuilder builder;
    std::string error;
    int root = builder.add_part_node(part_file, nullptr, stem_of(part_file), 0, &error);
    if (root < 0) {
        std::fprintf(stderr, "velmor-host: %s\n", error.c_str());
        return 1;
    }
    builder.set_scene(root, stem_of(part_file));
    if (!builder.write(out_file, &error)) {
        std::fprintf(stderr, "velmor-host: %s\n", error.c_str());
        return 1;
    }
    std::printf("exported %s to %s (%zu nodes)\n", part_file.c_str(), out_file.c_str(), builder.node_count());
    return 0;
}
