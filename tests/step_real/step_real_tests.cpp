/* The reader's STEP module on real exported files: the CAx-IF test files of the shared
 * data folder (VELMOR_SHARED_DATA/step, never copied into the repository).  Every
 * expected number was worked out from the files themselves, record by record: the
 * usages (NEXT_ASSEMBLY_USAGE_OCCURRENCE), solids (MANIFOLD_SOLID_BREP) and faces of each
 * CLOSED_SHELL, the product names, each solid's STYLED_ITEM colour chain, the layer
 * assignments and the AXIS2_PLACEMENT_3D pairs of chosen usages.  The "as1" assembly
 * exported by two different systems is also checked against itself. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../platform/sim/bvproe/step/step_reader.h"
#include "platform_fixture.h"
#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"
#include "../sim/mesh_figures.h"
#include "../sim/step_kernel_view.h"

namespace {

using Matrix = std::array<std::array<double, 4>, 4>;

std::string shared_step(const std::string& name) { return std::string(VELMOR_SHARED_DATA) + "/step/" + name; }

Matrix to_matrix(const double m[4][4])
{
    Matrix out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r][c] = m[r][c];
    return out;
}

Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix m{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}

/* What one read built, gathered by walking the kernel from the top entities. */
struct Reading {
    std::set<BM_ENTITY_t> assemblies, bodies;
    long instances = 0; /* distinct kernel instances */
    long faces = 0;
    std::map<std::string, int> leaves;                          /* product -> solids placed in the whole tree */
    std::map<std::string, std::set<std::vector<double>>> colours; /* product -> colours of its faces */
    std::map<std::string, std::set<int>> layers;                  /* product -> layers of its body */
    std::array<double, 3> low{{1e300, 1e300, 1e300}}, high{{-1e300, -1e300, -1e300}}; /* world extent */
};

void walk(BM_ENTITY_t part, const std::string& name, const Matrix& world, Reading& r)
{
    if (bvk::class_of(part) == BM_CLASS_assembly) {
        bool first_visit = r.assemblies.insert(part).second;
        for (const step_view::Placed& i : step_view::instances_of(part)) {
            r.instances += first_visit ? 1 : 0;
            walk(i.part, i.name, multiply(world, to_matrix(i.m)), r);
        }
        return;
    }
    ASSERT_EQ(bvk::class_of(part), BM_CLASS_body);
    bvk::BodyGeometry g = bvk::body_geometry(part);
    if (r.bodies.insert(part).second) {
        r.faces += static_cast<long>(g.faces.size());
        for (BM_ENTITY_t face : g.face_tags)
            for (const bvk::AttribInfo& a : bvk::attribs_of(face))
                if (a.definition == "KRD/TYSA_COLOUR")
                    r.colours[name].insert(a.doubles);
        for (const bvk::AttribInfo& a : bvk::attribs_of(part))
            if (a.definition == "ATTRIB_XBEVLAR_LAYER")
                r.layers[name].insert(a.ints.begin(), a.ints.end());
    }
    ++r.leaves[name];
    for (const bvk::Point& p : g.vertices) {
        const double v[3] = {p.x, p.y, p.z};
        for (int i = 0; i < 3; ++i) {
            double w = world[i][0] * v[0] + world[i][1] * v[1] + world[i][2] * v[2] + world[i][3];
            r.low[i] = std::min(r.low[i], w);
            r.high[i] = std::max(r.high[i], w);
        }
    }
}

class StepRealFiles : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        if (!std::filesystem::is_directory(shared_step("")))
            GTEST_SKIP() << "the shared STEP files are not here (" << shared_step("") << ")";
    }

    /* Reads a file with attributes; its one top entity must be an assembly. */
    BM_ENTITY_t read_assembly(const std::string& name)
    {
        std::vector<int> top;
        std::string error;
        EXPECT_TRUE(stepread::read_into_kernel(shared_step(name), true, &top, &error)) << error;
        EXPECT_EQ(top.size(), 1u) << name;
        if (top.size() != 1)
            return BM_ENTITY_null;
        EXPECT_EQ(bvk::class_of(top[0]), BM_CLASS_assembly) << name;
        return top[0];
    }

    Reading read_all(const std::string& name)
    {
        Reading r;
        BM_ENTITY_t top = read_assembly(name);
        Matrix identity{};
        for (int i = 0; i < 4; ++i)
            identity[i][i] = 1.0;
        if (top != BM_ENTITY_null)
            walk(top, "", identity, r);
        return r;
    }
};

struct Expected {
    const char* file;
    long instances;  /* kernel instances: one per usage */
    size_t assemblies; /* distinct kernel assemblies */
    size_t bodies;     /* distinct kernel bodies, one per solid */
    long faces;
    std::map<std::string, int> leaves;
    std::map<std::string, std::set<std::vector<double>>> colours;
    std::map<std::string, std::set<int>> layers;
};

TEST_F(StepRealFiles, StructureBodiesFacesColoursAndLayersMatchTheFiles)
{
    const std::vector<double> red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1}, yellow{1, 1, 0}, magenta{1, 0, 1};
    const std::vector<Expected> files = {
        {"as1_pe_203.stp", 13, 4, 5, 18 + 16 + 7 + 8 + 4,
         {{"PLATE", 1}, {"L-BRACKET", 2}, {"BOLT", 6}, {"NUT", 8}, {"ROD", 1}},
         {{"PLATE", {green}}, {"L-BRACKET", {yellow}}, {"BOLT", {blue}}, {"NUT", {red}}, {"ROD", {blue}}},
         {}},
        {"dm1-pe-214.stp", 6, 2, 3, 16 + 7 + 8,
         {{"L-BRACKET", 1}, {"BOLT", 3}, {"NUT", 3}},
         {{"L-BRACKET", {yellow}}, {"BOLT", {blue}}, {"NUT", {red}}},
         {}},
        {"as1-oc-214.stp", 13, 4, 5, 18 + 16 + 7 + 8 + 4,
         {{"plate", 1}, {"l-bracket", 2}, {"bolt", 6}, {"nut", 8}, {"rod", 1}},
         {{"plate", {{0.8, 1, 0}}}, {"l-bracket", {green}}, {"bolt", {blue}}, {"nut", {red}}, {"rod", {{1, 0.5, 0}}}},
         {{"plate", {256}}, {"l-bracket", {256}}, {"bolt", {256}}, {"nut", {256}}, {"rod", {256}}}},
        {"s1_pe_214/s1_pe_214.stp", 5 + 2 + 2 + 3 + 2, 5, 8, 20 + 29 + 12 + 5 + 23 + 20 + 9 + 13,
         {{"MAIN_BODY_BACK", 1}, {"MAIN_BODY_FRONT", 1}, {"HEAD_BACK", 1}, {"HEAD_FRONT", 1},
          {"TAIL_MIDDLE_PART", 1}, {"TAIL_TURBINE", 2}, {"FOOT_BACK", 2}, {"FOOT_FRONT", 2}},
         {{"MAIN_BODY_BACK", {yellow}},
          {"MAIN_BODY_FRONT", {green}},
          {"HEAD_BACK", {{0.392, 0.012, 0.012}}},
          {"HEAD_FRONT", {red, {0.6666666666667, 0.4627450980392, 0.2196078431373}}}, /* two faces over-ridden */
          {"TAIL_MIDDLE_PART", {{0.011, 0.012, 1}}},
          {"TAIL_TURBINE", {{0.98, 0.627, 0}}},
          {"FOOT_BACK", {{0.011, 0.012, 1}}},
          {"FOOT_FRONT", {magenta}}},
         {}},
    };
    for (const Expected& e : files) {
        reset_platform();
        Reading r = read_all(e.file);
        EXPECT_EQ(r.instances, e.instances) << e.file;
        EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_instance), e.instances) << e.file << ": instances reached";
        EXPECT_EQ(r.assemblies.size(), e.assemblies) << e.file;
        EXPECT_EQ(r.bodies.size(), e.bodies) << e.file;
        EXPECT_EQ(bvk::alive_count_of_class(BM_CLASS_body), static_cast<long>(e.bodies)) << e.file;
        EXPECT_EQ(r.faces, e.faces) << e.file;
        EXPECT_EQ(r.leaves, e.leaves) << e.file;
        EXPECT_EQ(r.colours, e.colours) << e.file;
        EXPECT_EQ(r.layers, e.layers) << e.file << ": ProE puts only datums on layers";
    }
}

struct PlacedUsage {
    size_t index; /* among the top assembly's instances */
    std::vector<std::vector<double>> columns;
    std::vector<double> translation;
    const char* what;
};

struct TopAssembly {
    const char* file;
    std::vector<std::string> names; /* of the top assembly's instances, in the file's order */
    std::vector<std::pair<size_t, size_t>> shared; /* instances placing the same kernel part */
    std::vector<PlacedUsage> placed;
};

TEST_F(StepRealFiles, TopUsagesAreNamedSharedAndPlacedFromTheirPlacementPairs)
{
    const double inch = 0.0254, cm = 0.01, a = 8.699439073593E-1, b = 4.931506849315E-1;
    const std::vector<TopAssembly> files = {
        /* inches; usages #886, #2500, #2513, #2818 pair the child's own placement at its
         * origin with #2509, #2522 and #2827 */
        {"as1_pe_203.stp",
         {"PLATE", "L_BRACKET_ASSEMBLY_ASM", "L_BRACKET_ASSEMBLY_ASM", "ROD_ASM"},
         {{1, 2}},
         {{0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, "PLATE"},
          {1, {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}, {35 * inch, 5.134782488891E-14 * inch, 0}, "first L_BRACKET (#2509)"},
          {2, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, {-135 * inch, 0, 0}, "second L_BRACKET (#2522)"},
          {3, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {50 * inch, 40 * inch, 5.628830734850E-14 * inch}, "ROD_ASM (#2827)"}}},
        /* millimetres; every first placement is the shared #11 at the origin */
        {"as1-oc-214.stp",
         {"rod-assembly", "l-bracket-assembly", "plate", "l-bracket-assembly"},
         {{1, 3}},
         {{0, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, {-0.010, 0.075, 0.060}, "rod-assembly_1 (#15)"},
          {1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.005, 0.125, 0.020}, "l-bracket-assembly_1 (#19)"}}},
        /* the structure file of an assembly spread over sibling files, in centimetres;
         * the first FOOT_ASM usage (#279) pairs #241 at the origin with #277 */
        {"s1_pe_214/s1_pe_214.stp",
         {"MAINBODY_ASM", "HEAD_ASM", "TAIL_ASM", "FOOT_ASM", "FOOT_ASM"},
         {{3, 4}},
         {{1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-19.72363520850 * cm, -1.224645799147E-14 * cm, 0}, "HEAD_ASM (#142)"},
          {3, {{-1, 0, 0}, {0, b, -a}, {0, -a, -b}}, {-3 * cm, -4.117808219178 * cm, 7.264031626450 * cm},
           "first FOOT_ASM (#277)"}}},
    };
    for (const TopAssembly& f : files) {
        reset_platform();
        BM_ENTITY_t top = read_assembly(f.file);
        ASSERT_NE(top, BM_ENTITY_null) << f.file;
        std::vector<step_view::Placed> in_top = step_view::instances_of(top);
        ASSERT_EQ(in_top.size(), f.names.size()) << f.file;
        for (size_t i = 0; i < f.names.size(); ++i)
            EXPECT_EQ(in_top[i].name, f.names[i]) << f.file << " instance " << i;
        for (const auto& [first, second] : f.shared)
            EXPECT_EQ(in_top[first].part, in_top[second].part) << f.file << ": one kernel part for both usages";
        for (const PlacedUsage& u : f.placed)
            step_view::expect_placement(in_top[u.index].m, u.columns, u.translation, 1e-9,
                                        std::string(f.file) + ": " + u.what);
    }
}

TEST_F(StepRealFiles, SiblingFilesAreReadOnceForAllTheirUsages)
{
    BM_ENTITY_t top = read_assembly("s1_pe_214/s1_pe_214.stp");
    ASSERT_NE(top, BM_ENTITY_null);
    std::vector<step_view::Placed> in_top = step_view::instances_of(top);
    ASSERT_EQ(in_top.size(), 5u);
    std::vector<step_view::Placed> in_tail = step_view::instances_of(in_top[2].part);
    ASSERT_EQ(in_tail.size(), 3u);
    EXPECT_EQ(in_tail[1].name, "TAIL_TURBINE");
    EXPECT_EQ(in_tail[1].part, in_tail[2].part) << "the turbine's file, named by two documents, is read once";
}

TEST_F(StepRealFiles, TwoExportersOfOneAssemblyAgreeOnItsFootprint)
{
    /* The same "as1" assembly written by two systems, one in inches and one in
     * millimetres, with different axes: the whole assembly spans 200 x 150 in both (the
     * plate), and the third extent differs only by the bolt, modelled 37 long by one
     * exporter and 34 by the other. */
    auto extents = [&](const char* file, double unit) {
        reset_platform();
        Reading r = read_all(file);
        std::vector<double> e;
        for (int i = 0; i < 3; ++i)
            e.push_back((r.high[i] - r.low[i]) / unit);
        std::sort(e.begin(), e.end());
        return e;
    };
    std::vector<double> proe = extents("as1_pe_203.stp", 0.0254);
    std::vector<double> other = extents("as1-oc-214.stp", 0.001);
    ASSERT_EQ(proe.size(), 3u);
    ASSERT_EQ(other.size(), 3u);
    EXPECT_NEAR(proe[2], 200, 1e-6);
    EXPECT_NEAR(other[2], 200, 1e-6);
    EXPECT_NEAR(proe[1], 150, 1e-6);
    EXPECT_NEAR(other[1], 150, 1e-6);
    EXPECT_NEAR(proe[0] - other[0], 37 - 34, 1e-6);
}

TEST_F(StepRealFiles, EdgesOfBothExportersFollowTheirCurvesToTheirVertices)
{
    /* Circles in one file, B-splines in the other: every edge polyline starts and ends at
     * its edge's vertices, and its total length agrees between the two files (in their
     * own units) to within the chords' shortfall. */
    auto total_length = [&](const char* file, double unit) {
        reset_platform();
        Reading r = read_all(file);
        double length = 0;
        for (BM_ENTITY_t body : r.bodies) {
            bvk::BodyGeometry g = bvk::body_geometry(body);
            for (size_t e = 0; e < g.edges.size(); ++e) {
                const bvk::Point& from = g.vertices[static_cast<size_t>(g.edges[e].first)];
                const bvk::Point& to = g.vertices[static_cast<size_t>(g.edges[e].second)];
                const auto& line = g.edge_polylines[e];
                auto distance = [](const bvk::Point& p, const bvk::Point& q) {
                    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
                };
                if (line.empty()) {
                    length += distance(from, to);
                    continue;
                }
                EXPECT_LT(distance(line.front(), from), 1e-12) << file;
                EXPECT_LT(distance(line.back(), to), 1e-12) << file;
                for (size_t k = 1; k < line.size(); ++k)
                    length += distance(line[k - 1], line[k]);
            }
        }
        return length / unit;
    };
    /* the bolts differ (see above) by about 6 of some 4300 */
    double proe = total_length("as1_pe_203.stp", 0.0254);
    double other = total_length("as1-oc-214.stp", 0.001);
    EXPECT_GT(proe, 0);
    EXPECT_NEAR(proe / other, 1.0, 0.005);
}

TEST_F(StepRealFiles, CurvesOnPlanesStartAtTheirEdgesVertices)
{
    /* as1-oc-214 gives every edge a PCURVE on each of its faces.  On a plane the curve's
     * parameters are lengths along the plane's axes (millimetres in the file, metres as
     * kept), so each use's curve must start at the vertex the loop is at. */
    Reading r = read_all("as1-oc-214.stp");
    int checked = 0;
    for (BM_ENTITY_t body : r.bodies) {
        bvk::BodyGeometry g = bvk::body_geometry(body);
        for (size_t f = 0; f < g.faces.size(); ++f) {
            const bvk::Surface& plane = g.face_surfaces[f];
            if (plane.kind != bvk::Surface::plane)
                continue;
            for (const auto& uses : g.face_loop_edges[f])
                for (const bvk::EdgeUse& use : uses) {
                    if (use.pcurve.empty())
                        continue;
                    const auto& ends = g.edges[static_cast<size_t>(use.edge)];
                    const bvk::Point& start = g.vertices[static_cast<size_t>(use.forward ? ends.first : ends.second)];
                    bvk::Point2 uv = use.pcurve.front();
                    double x = plane.origin.x + (uv.u * plane.x_axis.x + uv.v * plane.y_axis.x);
                    double y = plane.origin.y + (uv.u * plane.x_axis.y + uv.v * plane.y_axis.y);
                    double z = plane.origin.z + (uv.u * plane.x_axis.z + uv.v * plane.y_axis.z);
                    EXPECT_NEAR(x, start.x, 1e-7);
                    EXPECT_NEAR(y, start.y, 1e-7);
                    EXPECT_NEAR(z, start.z, 1e-7);
                    ++checked;
                }
        }
    }
    EXPECT_GT(checked, 100);
}

TEST_F(StepRealFiles, EveryEdgeUseWithACurveOnItsFaceIsMeshedFromThatCurve)
{
    /* as1-oc-214's pcurves are true to its edges: every use has one, and the mesher
     * takes every one of them, catching none straying from its edge. */
    Reading r = read_all("as1-oc-214.stp");
    long uses = 0, with_pcurves = 0, from_pcurves = 0, rejected = 0;
    for (BM_ENTITY_t body : r.bodies) {
        bvk::BodyGeometry g = bvk::body_geometry(body);
        for (const auto& loops : g.face_loop_edges)
            for (const auto& loop : loops)
                for (const bvk::EdgeUse& use : loop) {
                    ++uses;
                    with_pcurves += use.pcurve.empty() ? 0 : 1;
                }
        bvk::BodyMesh mesh;
        ASSERT_TRUE(bvk::mesh_body(body, {}, &mesh));
        for (const bvk::FaceMesh& face : mesh.faces) {
            from_pcurves += face.pcurve_uses;
            rejected += face.pcurve_rejected;
        }
    }
    EXPECT_GT(uses, 200);
    EXPECT_EQ(with_pcurves, uses);
    EXPECT_EQ(from_pcurves, uses);
    EXPECT_EQ(rejected, 0);
}

TEST_F(StepRealFiles, EverySolidMeshesWatertightWithOutwardNormals)
{
    /* At the default tolerance: every face meshed, every mesh edge used by exactly two
     * triangles once each way, the enclosed volume positive, each corner normal on the
     * outward side of its triangle. */
    for (const char* file : {"as1_pe_203.stp", "as1-oc-214.stp", "dm1-pe-214.stp", "s1_pe_214/s1_pe_214.stp"}) {
        reset_platform();
        Reading r = read_all(file);
        EXPECT_FALSE(r.bodies.empty()) << file;
        for (BM_ENTITY_t body : r.bodies) {
            SCOPED_TRACE(std::string(file) + ", body " + step_view::text(body, "KRD/TYSA_NAME"));
            bvk::BodyMesh mesh;
            ASSERT_TRUE(bvk::mesh_body(body, {}, &mesh));
            for (const bvk::FaceMesh& face : mesh.faces)
                EXPECT_TRUE(face.meshed) << "face " << face.face << ": " << face.note;
            mesh_figures::Figures f = mesh_figures::measure(mesh);
            EXPECT_EQ(f.open_edges, 0) << "mesh edges not used by exactly two triangles";
            EXPECT_GT(f.volume, 0);
            EXPECT_EQ(f.inward_normals, 0);
        }
    }
}

} // namespace
