/* "velmor-host export" run as a person runs it, on the import of the gearbox example and
 * of the shared STEP assemblies: each file passes the Khronos glTF validator (run with
 * node) with no error, and its nodes, placements, meshes and materials are those of the
 * saved host parts. */
#include <gmock/gmock.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/wait.h>
#include "platform_fixture.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

using nlohmann::json;

namespace {

// Single quotes keep spaces and dollar signs literal for the shell, but the text itself must hold
// no single quote, which would end the quoting early.
std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

/* Runs a command line with its output in the scratch folder; the exit status. */
int run_command(const std::string& command, const std::string& scratch, std::string* output = nullptr)
{
    // Each run overwrites the same file, so the output has to be collected before the next
    // command. Error output is merged into it.
    std::string output_file = scratch + "/command-output.txt";
    int status = std::system((command + " > " + shell_quoted(output_file) + " 2>&1").c_str());
    if (output)
        *output = read_file(output_file);
    // A command ended by a signal gives -1, which no real exit status equals, so it fails a
    // comparison with 0 as well as one with 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Why the validator cannot run here ("" when it can). */
std::string validator_missing()
{
    if (std::system("node --version > /dev/null 2>&1") != 0)
        return "node is not installed (scripts/setup.sh installs it)";
    if (!std::filesystem::exists(std::string(VELMOR_GLTF_VALIDATOR_DIR) + "/node_modules/gltf-validator"))
        return std::string("the glTF validator is not installed in ") + VELMOR_GLTF_VALIDATOR_DIR +
               " (bash scripts/setup.sh installs it)";
    return "";
}

/* The glTF JSON of a .gltf file, or the JSON chunk of a .glb file. */
json gltf_document(const std::string& file)
{
    std::string bytes = read_file(file);
    // The length is tested first because the subtraction is unsigned and would wrap for a name
    // shorter than four characters.
    if (file.size() < 4 || file.substr(file.size() - 4) != ".glb")
        return json::parse(bytes);
    // A .glb file starts with a 12-byte header, then the JSON chunk's length at 12, its type at 16
    // and its text at 20. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_GE(bytes.size(), 20u);
    EXPECT_EQ(bytes.substr(0, 4), "glTF");
    uint32_t json_length = 0;
    std::memcpy(&json_length, bytes.data() + 12, 4);
    EXPECT_EQ(bytes.substr(16, 4), "JSON");
    return json::parse(bytes.substr(20, json_length));
}

double linear_of_srgb(double value)
{
    // The sRGB decoding curve: a straight line near black and a power above it. For example 0.5
    // gives (0.555 / 1.055) to the power 2.4, about 0.214.
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

/* The binary buffer of a .glb file (its BIN chunk) or of a .gltf file (its .bin beside). */
std::string gltf_buffer(const std::string& file, const json& document)
{
    std::string bytes = read_file(file);
    if (file.size() < 4 || file.substr(file.size() - 4) != ".glb") {
        // The uri is relative to the .gltf file, so it is resolved against that file's folder and
        // not the working directory.
        std::string uri = document["buffers"][0]["uri"];
        return read_file((std::filesystem::path(file).parent_path() / uri).string());
    }
    uint32_t json_length = 0, bin_length = 0;
    std::memcpy(&json_length, bytes.data() + 12, 4);
    // The BIN chunk follows the JSON text directly. With 100 bytes of JSON its length is at 120,
    // its type at 124 and its data at 128.
    size_t bin = 20 + json_length;
    EXPECT_GE(bytes.size(), bin + 8);
    std::memcpy(&bin_length, bytes.data() + bin, 4);
    // The explicit length of 4 keeps the closing zero byte of the type, which a plain literal
    // would lose.
    EXPECT_EQ(bytes.substr(bin + 4, 4), std::string("BIN\0", 4));
    return bytes.substr(bin + 8, bin_length);
}

/* An accessor's elements as numbers (float or unsigned int components). */
std::vector<double> accessor_values(const json& document, const std::string& buffer, int accessor)
{
    const json& a = document["accessors"][accessor];
    const json& view = document["bufferViews"][a["bufferView"].get<int>()];
    // Both offsets are optional in glTF and count as 0 when absent. The elements are read as
    // packed one after the other; a stride in the view is not looked at.
    size_t offset = view.value("byteOffset", 0u) + a.value("byteOffset", 0u);
    // The count is of elements, so 10 elements of type VEC3 give 30 numbers; any other type is
    // read as one number an element.
    size_t per = a["type"] == "VEC3" ? 3 : 1, count = a["count"].get<size_t>() * per;
    std::vector<double> values;
    // Stops at the end of the buffer, so an accessor that reaches too far gives a shorter list
    // instead of a read out of bounds.
    for (size_t i = 0; i < count && offset + 4 * (i + 1) <= buffer.size(); ++i) {
        // 5126 is the glTF code for float; other component types are read as 32-bit unsigned. A
        // double holds either kind exactly, so indices survive the conversion.
        if (a["componentType"] == 5126) {
            float value;
            std::memcpy(&value, buffer.data() + offset + 4 * i, 4);
            values.push_back(value);
        } else {
            uint32_t value;
            std::memcpy(&value, buffer.data() + offset + 4 * i, 4);
            values.push_back(value);
        }
    }
    return values;
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch = make_scratch_dir("export");
        // A missing validator is remembered, not treated as a failure, so the comparison with the
        // part files still runs on machines without node.
        missing = validator_missing();
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    /* Imports a model file into scratch/NAME/top.prt; the part file's native path. */
    std::string import_model(const std::string& model, const std::string& name)
    {
        // Each model gets a folder of its own, since the top part is called top.prt every time.
        std::string folder = scratch + "/" + name;
        std::filesystem::create_directories(folder);
        std::string top = folder + "/top.prt";
        std::string output;
        EXPECT_EQ(run_command(shell_quoted(VELMOR_HOST_PROGRAM) + " import " + shell_quoted(model) + " " + shell_quoted(top), scratch,
                              &output),
                  0)
            << output;
        // The path is returned even after a failed import; the failure is recorded and later reads
        // of the file will fail too.
        return top;
    }

    /* Exports part to out, runs the validator on it and checks the file against the
     * part files. */
    void export_and_check(const std::string& part, const std::string& out)
    {
        // Callers must set nodes_seen to 0 and clear mesh_of_part before a second export in the
        // same test, because the checks below add to both.
        std::string output;
        ASSERT_EQ(run_command(shell_quoted(VELMOR_HOST_PROGRAM) + " export " + shell_quoted(part) + " " + shell_quoted(out), scratch,
                              &output),
                  0)
            << output;
        if (missing.empty()) {
            std::string report_text;
            ASSERT_EQ(run_command("node " + shell_quoted(source_file("tests/export/validate_gltf.js")) + " " +
                                      shell_quoted(VELMOR_GLTF_VALIDATOR_DIR) + " " + shell_quoted(out),
                                  scratch, &report_text),
                      0)
                << report_text;
            // The script's whole output is parsed, error output included, so it must print nothing
            // but its JSON report.
            json report = json::parse(report_text);
            EXPECT_EQ(report["issues"]["numErrors"], 0) << report["issues"]["messages"].dump(1);
            EXPECT_EQ(report["issues"]["numWarnings"], 0) << report["issues"]["messages"].dump(1);
        }
        // Document and buffer are loaded before the walk because check_node and the checks under
        // it read them from the fixture.
        document = gltf_document(out);
        buffer = gltf_buffer(out, document);
        ASSERT_EQ(document["scenes"][0]["nodes"].size(), 1u);
        // The walk starts at the single root, which has no host matrix and is expected at the
        // identity; the scale of 1 is then unused.
        check_node(document["scenes"][0]["nodes"][0].get<int>(), part, nullptr, 1.0);
        // The walk counts the nodes it reaches, so a larger array means that some node hangs from
        // no parent.
        EXPECT_EQ(document["nodes"].size(), nodes_seen);
        std::set<int> distinct;
        for (const auto& entry : mesh_of_part)
            distinct.insert(entry.second);
        // If two parts pointed at the same mesh, the set of mesh numbers would be smaller than the
        // map.
        EXPECT_EQ(distinct.size(), mesh_of_part.size()) << "one mesh per distinct part";
        // The meshes key may be absent when no part has bodies, which counts as zero meshes. Equal
        // sizes also rule out a mesh that no node uses.
        EXPECT_EQ(document.value("meshes", json::array()).size(), mesh_of_part.size());
        check_materials();
    }

    /* The node shows the part file: its mesh (shared by every node of that part), its
     * placement (host matrix, translation in the parent's units) and one child an
     * instance in order. */
    void check_node(int node_index, const std::string& part_path, const json* host_matrix, double metres)
    {
        // Traces pile up through the recursion, so a failure deep in the tree names the whole
        // chain of parts above it.
        SCOPED_TRACE(part_path);
        ++nodes_seen;
        const json& node = document["nodes"][node_index];
        json part = json::parse(read_file(part_path));
        EXPECT_EQ(node["name"], std::filesystem::path(part_path).stem().string());
        // Stays the identity for the root; for an instance all 16 elements are replaced.
        double expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // The host stores its matrix by rows and glTF by columns, so the element at row r and
        // column c moves from 4r + c to 4c + r. Only the translation is scaled: 50 at host index 3
        // in a millimetre part becomes 0.05 at index 12.
        if (host_matrix)
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 4; ++column)
                    expected[column * 4 + row] =
                        (*host_matrix)[row * 4 + column].get<double>() * (column == 3 && row < 3 ? metres : 1.0);
        // A node without a matrix means the identity in glTF, so leaving it out is accepted where
        // the identity is expected.
        json matrix = node.value("matrix", json({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
        ASSERT_EQ(matrix.size(), 16u);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(matrix[i].get<double>(), expected[i], 1e-12) << "matrix element " << i;
        bool has_bodies = !part["bodies"].empty();
        EXPECT_EQ(node.contains("mesh"), has_bodies);
        if (has_bodies) {
            // The first node of a part has its mesh compared with the part's bodies and
            // remembered; later nodes need only point at the same mesh.
            auto known = mesh_of_part.find(part_path);
            if (known != mesh_of_part.end())
                EXPECT_EQ(node["mesh"], known->second) << "a part's mesh is shared";
            else
                check_mesh(mesh_of_part[part_path] = node["mesh"].get<int>(), part);
        }
        const json& instances = part["instances"];
        // Must be an ASSERT, because the loop below indexes the children by instance number.
        ASSERT_EQ(node.value("children", json::array()).size(), instances.size());
        // The scale follows the units of this part, in which its instances are placed, and not
        // those of the component: 2 in an inch part is 0.0508 metres.
        double child_metres = part["units"] == "inches" ? 0.0254 : 0.001;
        for (size_t i = 0; i < instances.size(); ++i)
            check_node(node["children"][i].get<int>(), sim::native_path(instances[i]["component"]),
                       &instances[i]["matrix"], child_metres);
    }

    /* One primitive per body and colour shown, the colour a face's own or its body's. */
    void check_mesh(int mesh_index, const json& part)
    {
        // Sets compare without regard to order and merge repeats: a body of colour 5 with faces of
        // 0, 0 and 7 expects just the two pairs with 5 and 7.
        std::set<std::pair<std::string, int>> expected, found;
        for (const json& body : part["bodies"])
            for (const json& face : body["faces"])
                expected.insert({body["name"], face["color"] != 0 ? face["color"].get<int>() : body["color"].get<int>()});
        // The exporter notes the body name and host colour in each primitive's extras, which is
        // what lets a primitive be matched to the part file. Its material must carry the same
        // colour.
        for (const json& primitive : document["meshes"][mesh_index]["primitives"]) {
            found.insert({primitive["extras"]["body"], primitive["extras"]["color"].get<int>()});
            check_normals(primitive);
            EXPECT_EQ(document["materials"][primitive["material"].get<int>()]["extras"]["color"],
                      primitive["extras"]["color"]);
        }
        EXPECT_EQ(found, expected);
    }

    /* A normal at each position, on the side each triangle's winding faces (outside the
     * material): no corner's normal turns away from its triangle. */
    void check_normals(const json& primitive)
    {
        // Asserted first, since the accessor number is read from this key next.
        ASSERT_TRUE(primitive["attributes"].contains("NORMAL"));
        int position_accessor = primitive["attributes"]["POSITION"], normal_accessor = primitive["attributes"]["NORMAL"];
        EXPECT_EQ(document["accessors"][normal_accessor]["count"], document["accessors"][position_accessor]["count"]);
        std::vector<double> points = accessor_values(document, buffer, position_accessor);
        std::vector<double> normals = accessor_values(document, buffer, normal_accessor);
        std::vector<double> corners = accessor_values(document, buffer, primitive["indices"].get<int>());
        // With equal lengths one offset serves both lists, and the bounds test on the points
        // covers the normals too.
        ASSERT_EQ(points.size(), normals.size());
        size_t turned_away = 0, triangles = 0;
        // The corners come in threes, one triangle each.
        for (size_t t = 0; t + 2 < corners.size(); t += 3) {
            // Each corner number is turned into the offset of its x value in the flat lists, so
            // corner 4 starts at 12, with y at 13 and z at 14.
            size_t a = 3 * static_cast<size_t>(corners[t]), b = 3 * static_cast<size_t>(corners[t + 1]),
                   c = 3 * static_cast<size_t>(corners[t + 2]);
            // The + 2 covers the z value of the highest corner.
            ASSERT_LT(std::max({a, b, c}) + 2, points.size());
            double u[3], v[3];
            for (int k = 0; k < 3; ++k)
                u[k] = points[b + k] - points[a + k], v[k] = points[c + k] - points[a + k];
            // The cross product of the two edges from the first corner points to the side from
            // which the winding runs counter-clockwise, the front side in glTF.
            double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            // A triangle with almost no area has no usable direction and is left out of both
            // counts.
            if (std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) < 1e-14)
                continue;
            ++triangles;
            // Each comparison adds 1 when the normal is at a right angle to the triangle's
            // direction or turned away from it, so up to 3 for one triangle.
            for (size_t corner : {a, b, c})
                turned_away += n[0] * normals[corner] + n[1] * normals[corner + 1] + n[2] * normals[corner + 2] <= 0;
        }
        // Without this a primitive with no usable triangle would pass, having nothing turned away.
        EXPECT_GT(triangles, 0u);
        EXPECT_EQ(turned_away, 0u) << primitive["extras"].dump();
    }

    /* Each material is its host colour's palette RGB, in linear light. */
    void check_materials()
    {
        // The host colour number in the extras finds the palette entry. The palette holds sRGB
        // values while glTF base colours are linear, hence the conversion before comparing.
        for (const json& material : document["materials"]) {
            int colour = material["extras"]["color"];
            const json& factor = material["pbrMetallicRoughness"]["baseColorFactor"];
            for (const qsim::PaletteColour& entry : qsim::palette())
                if (entry.number == colour) {
                    EXPECT_EQ(material["name"], entry.name);
                    EXPECT_NEAR(factor[0].get<double>(), linear_of_srgb(entry.r), 1e-9);
                    EXPECT_NEAR(factor[1].get<double>(), linear_of_srgb(entry.g), 1e-9);
                    EXPECT_NEAR(factor[2].get<double>(), linear_of_srgb(entry.b), 1e-9);
                }
            EXPECT_EQ(factor[3], 1.0);
        }
    }

    std::string scratch, missing;
    json document;
    std::string buffer;
    // Nodes visited by check_node since the last reset; a part placed twice counts twice.
    size_t nodes_seen = 0;
    // Mesh number by part file path, filled on the first visit to a part with bodies.
    std::map<std::string, int> mesh_of_part;
};

TEST_F(ExportTest, GearboxExportsAsValidGltfOfItsParts)
{
    // Only a note, so that a pass without the validator is not taken for a full one.
    if (!missing.empty())
        std::printf("not validated: %s\n", missing.c_str());
    std::string top = import_model(source_file("examples/gearbox.asm"), "gearbox");
    // Both forms are written from the same part: the .glb holds its buffer inside, the .gltf
    // leaves it in a .bin file beside it.
    for (const char* out : {"gearbox.glb", "gearbox.gltf"}) {
        SCOPED_TRACE(out);
        // The second export builds a new document, in which mesh numbers may differ, so nothing
        // may be carried over from the first.
        nodes_seen = 0;
        mesh_of_part.clear();
        export_and_check(top, scratch + "/gearbox/" + out);
        EXPECT_EQ(nodes_seen, 21u) << "the top part and the 20 instances of the expanded tree";
    }
    EXPECT_TRUE(file_exists(scratch + "/gearbox/gearbox.bin"));
}

TEST_F(ExportTest, SharedStepAssembliesExportAsValidGltf)
{
    std::string folder = std::string(VELMOR_SHARED_DATA) + "/step";
    // The shared files are optional: without the folder the test is skipped, and a single absent
    // model is passed over in the loop.
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no shared STEP files at " << folder;
    if (!missing.empty())
        std::printf("not validated: %s\n", missing.c_str());
    for (const char* model : {"as1-oc-214.stp", "as1_pe_203.stp", "dm1-pe-214.stp", "s1_pe_214/s1_pe_214.stp"}) {
        std::string path = folder + "/" + model;
        if (!file_exists(path))
            continue;
        SCOPED_TRACE(model);
        nodes_seen = 0;
        mesh_of_part.clear();
        // Only the stem names the scratch folder, so s1_pe_214/s1_pe_214.stp goes into s1_pe_214
        // without a nested folder.
        std::string name = std::filesystem::path(model).stem().string();
        export_and_check(import_model(path, name), scratch + "/" + name + "/top.glb");
    }
}

/* A part saved without a mesh (by a host before meshes were saved) is drawn from its face
 * loops: every loop of n corners gives n - 2 triangles. */
TEST_F(ExportTest, PartWithoutMeshIsDrawnFromItsFaceLoops)
{
    std::string top = import_model(source_file("examples/bracket.prt"), "bracket");
    json part = json::parse(read_file(top));
    size_t corners = 0;
    for (json& body : part["bodies"]) {
        // Makes sure there was a mesh to remove; otherwise the test would not show that the loops
        // take its place.
        ASSERT_TRUE(body.contains("mesh"));
        body.erase("mesh");
        // Counts indices, three a triangle: a face of 4 vertices gives 2 triangles and adds 6.
        for (const json& face : body["faces"])
            corners += 3 * (face["vertices"].size() - 2);
    }
    // Overwrites the imported part, so the export reads the version without meshes.
    write_file(top, part.dump(2));
    export_and_check(top, scratch + "/bracket/bracket.gltf");
    size_t indices = 0;
    // The faces are spread over one primitive for each colour, so their index counts are added up
    // before comparing.
    for (const json& primitive : document["meshes"][0]["primitives"])
        indices += document["accessors"][primitive["indices"].get<int>()]["count"].get<size_t>();
    EXPECT_EQ(indices, corners);
}

} // namespace

/* A part tree that cannot be read is refused whole: exit 1, the file named, nothing written. */
TEST_F(ExportTest, UnreadablePartTreeWritesNothing)
{
    std::string good = import_model(source_file("examples/bracket.prt"), "bracket");
    json part = json::parse(read_file(good));
    // Copying a json value copies its whole tree, so each bad variant differs from the good part
    // in one place only.
    json with_lost_component = part;
    with_lost_component["instances"] = json::array(
        {{{"component", to_host(scratch + "/gone.prt")}, {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}});
    json with_bad_mesh = part;
    // The first two corners are ordinary and the third, 1073741824, lies far beyond the positions,
    // so the range check has to look at every corner.
    with_bad_mesh["bodies"][0]["mesh"]["triangles"][0] = {0, 1, 1 << 30};
    const struct {
        const char* name;
        std::string text;
        const char* said;
    } cases[] = {
        {"not_json.prt", "{ not json", "not a part file"},
        {"other.prt", R"({"format": "something else"})", "not a part file"},
        {"lost_component.prt", with_lost_component.dump(), "gone.prt"},
        {"bad_mesh.prt", with_bad_mesh.dump(), "not three position indices"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = scratch + "/" + c.name;
        write_file(file, c.text);
        // Both forms are tried because they write different files; the .gltf run could also leave
        // its .bin behind, which is why that is looked for as well.
        for (const char* out : {"/out.glb", "/out.gltf"}) {
            std::string output;
            EXPECT_EQ(run_command(shell_quoted(VELMOR_HOST_PROGRAM) + " export " + shell_quoted(file) + " " +
                                      shell_quoted(scratch + out),
                                  scratch, &output),
                      1);
            // The message must say what is wrong, not just fail: for the lost component it has to
            // name the absent file and not only the part that refers to it.
            EXPECT_THAT(output, ::testing::HasSubstr(c.said));
            EXPECT_FALSE(file_exists(scratch + out));
            EXPECT_FALSE(file_exists(scratch + "/out.bin"));
        }
    }
}
