/* The stand-in kernel's mesher on solids whose area and volume have a closed form: the
 * box shorthand, a model file's block with a square hole, and the small STEP files of
 * tests/sim/mesh_data (written by make_solids.py there): a plate with a round hole, a
 * cylinder, a frustum of a cone, a sphere, a torus and a rational B-spline patch, then
 * some with pcurves on their edges (a cylinder, a sphere bounded by its seam alone, a
 * torus, a cylinder whose side is a closed B-spline surface), a closed B-spline dome and
 * a quarter of the torus whose loops go round its tube.  Every
 * closed solid's mesh must be watertight (each mesh edge used by exactly two triangles,
 * once in each direction), enclose a positive volume, and have its corner normals on
 * the outward side of its triangles.  A face on a surface the reader does not know is
 * kept but left unmeshed, with a note naming the surface. */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../../platform/sim/bvproe/step/step_reader.h"
#include "bvproe/bvproe.h"
#include "platform_fixture.h"
#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"
#include "sim/bvproe_sim.h"
#include "mesh_figures.h"

using mesh_figures::Figures;
using mesh_figures::measure;

namespace {

const double pi = 3.14159265358979323846;

class MeshTest : public PlatformTest {
protected:
    /* The one body a STEP file of mesh_data makes. */
    BM_ENTITY_t read_step(const std::string& name)
    {
        std::vector<int> top;
        std::string error;
        std::string path = std::string(VELMOR_TEST_SOURCE_DIR) + "/tests/sim/mesh_data/" + name;
        EXPECT_TRUE(stepread::read_into_kernel(path, false, &top, &error)) << error;
        if (top.size() != 1 || bvk::class_of(top[0]) != BM_CLASS_body)
            return BM_ENTITY_null;
        return top[0];
    }

    /* A file of mesh_data as text, to be edited. */
    static std::string step_text(const std::string& name)
    {
        std::ifstream in(std::string(VELMOR_TEST_SOURCE_DIR) + "/tests/sim/mesh_data/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    BM_ENTITY_t read_text(const std::string& text)
    {
        std::vector<int> top;
        std::string error;
        EXPECT_TRUE(stepread::read_into_kernel_from_memory(text, false, &top, &error)) << error;
        if (top.size() != 1 || bvk::class_of(top[0]) != BM_CLASS_body)
            return BM_ENTITY_null;
        return top[0];
    }

    Figures mesh(BM_ENTITY_t body, double chord)
    {
        bvk::BodyMesh out;
        bvk::MeshTolerance tolerance;
        tolerance.chord = chord;
        EXPECT_TRUE(bvk::mesh_body(body, tolerance, &out));
        Figures f = measure(out);
        for (const bvk::FaceMesh& face : out.faces)
            EXPECT_TRUE(face.meshed && face.note.empty()) << face.note;
        return f;
    }
};

struct Solid {
    const char* file;
    double area, volume; /* square and cubic millimetres; volume 0: a sheet */
    double radius;       /* the smallest radius of curvature, millimetres (0: flat) */
};

/* Worked out from each file's dimensions (make_solids.py). */
std::vector<Solid> solids()
{
    const double r = 10;
    return {
        /* 60 x 40 x 10 plate, hole radius 10: 2 (2400 - 100 pi) + 2 (600 + 400) + 2 pi 10 10 */
        {"plate_with_hole.stp", 2 * (2400 - pi * r * r) + 2000 + 2 * pi * r * 10, 24000 - pi * r * r * 10, r},
        /* radius 10, height 30 */
        {"cylinder.stp", 2 * pi * r * r + 2 * pi * r * 30, pi * r * r * 30, r},
        /* frustum, radii 20 and 10, height 20: slant height sqrt(20^2 + 10^2) */
        {"cone.stp", pi * (20 + 10) * std::sqrt(500.0) + pi * 400 + pi * 100, pi * 20 / 3 * (400 + 200 + 100), 10},
        /* radius 10 */
        {"sphere.stp", 4 * pi * r * r, 4.0 / 3 * pi * r * r * r, r},
        /* major radius 20, minor radius 5 */
        {"torus.stp", 4 * pi * pi * 20 * 5, 2 * pi * pi * 20 * 25, 5},
        /* a quarter of a cylinder of radius 10 and height 20, a sheet */
        {"bspline_patch.stp", 0.5 * pi * r * 20, 0, r},
        /* the cylinder above, its side another kind of surface */
        {"revolution_cylinder.stp", 2 * pi * r * r + 2 * pi * r * 30, pi * r * r * 30, r},
        {"extrusion_cylinder.stp", 2 * pi * r * r + 2 * pi * r * 30, pi * r * r * 30, r},
        {"offset_cylinder.stp", 2 * pi * r * r + 2 * pi * r * 30, pi * r * r * 30, r},
        /* the cylinder, the sphere and the torus again, meshed from their pcurves */
        {"seamed_cylinder.stp", 2 * pi * r * r + 2 * pi * r * 30, pi * r * r * 30, r},
        {"seamed_sphere.stp", 4 * pi * r * r, 4.0 / 3 * pi * r * r * r, r},
        {"seamed_torus.stp", 4 * pi * pi * 20 * 5, 2 * pi * pi * 20 * 25, 5},
        /* the cylinder whose side is a closed B-spline surface, its seam told by pcurves */
        {"closed_bspline_cylinder.stp", 2 * pi * r * r + 2 * pi * r * 30, pi * r * r * 30, r},
        /* a hemisphere of radius 10 on its disc, a closed B-spline dome with a pole */
        {"bspline_dome.stp", 2 * pi * r * r + pi * r * r, 2.0 / 3 * pi * r * r * r, r},
        /* a quarter of the torus closed by two discs of radius 5 (Pappus) */
        {"quarter_torus.stp", pi * pi * 20 * 5 + 2 * pi * 25, 0.5 * pi * pi * 20 * 25, 5},
    };
}

TEST_F(MeshTest, StepSolidsMeshWatertightToTheirClosedFormAreaAndVolume)
{
    // A chord tolerance of 10 micrometres on radii of 5 mm and more: the inscribed mesh
    // falls short of the exact area and volume by about (2/3) chord / radius.
    const double chord_mm = 1e-2;
    for (const Solid& solid : solids()) {
        SCOPED_TRACE(solid.file);
        reset_platform();
        BM_ENTITY_t body = read_step(solid.file);
        ASSERT_NE(body, BM_ENTITY_null);
        Figures f = mesh(body, chord_mm * 1e-3);
        double allowed = 4 * chord_mm / solid.radius;
        std::printf("%s: area %.4f of %.4f mm2, volume %.4f of %.4f mm3\n", solid.file, f.area * 1e6, solid.area,
                    f.volume * 1e9, solid.volume);
        EXPECT_NEAR(f.area * 1e6 / solid.area, 1.0, allowed) << "area " << f.area * 1e6 << " mm2";
        EXPECT_EQ(f.inward_normals, 0);
        EXPECT_EQ(f.unmeshed_faces, 0);
        if (solid.volume == 0)
            continue;
        EXPECT_NEAR(f.volume * 1e9 / solid.volume, 1.0, allowed) << "volume " << f.volume * 1e9 << " mm3";
        EXPECT_EQ(f.open_edges, 0) << "a closed solid's mesh is watertight";
    }
}

TEST_F(MeshTest, CoarseToleranceStillGivesAClosedMeshWithinIt)
{
    // The default tolerance (0.1 mm, 20 degrees): fewer triangles, the same guarantees,
    // the error bounded by the tolerance.
    for (const Solid& solid : solids()) {
        SCOPED_TRACE(solid.file);
        reset_platform();
        BM_ENTITY_t body = read_step(solid.file);
        ASSERT_NE(body, BM_ENTITY_null);
        Figures f = mesh(body, bvk::MeshTolerance{}.chord);
        EXPECT_NEAR(f.area * 1e6 / solid.area, 1.0, 0.05) << "area " << f.area * 1e6 << " mm2";
        EXPECT_EQ(f.inward_normals, 0);
        if (solid.volume == 0)
            continue;
        EXPECT_NEAR(f.volume * 1e9 / solid.volume, 1.0, 0.05) << "volume " << f.volume * 1e9 << " mm3";
        EXPECT_EQ(f.open_edges, 0);
    }
}

TEST_F(MeshTest, FaceThatCannotReachTheToleranceSaysSo)
{
    // A chord of a micrometre on a sphere of 10 mm needs far more than 500 points a face:
    // the face is still meshed, but not passed off as within the tolerance.
    BM_ENTITY_t body = read_step("sphere.stp");
    ASSERT_NE(body, BM_ENTITY_null);
    bvk::BodyMesh out;
    bvk::MeshTolerance tolerance;
    tolerance.chord = 1e-6;
    tolerance.max_points_per_face = 500;
    ASSERT_TRUE(bvk::mesh_body(body, tolerance, &out));
    int short_of_tolerance = 0;
    for (const bvk::FaceMesh& face : out.faces) {
        EXPECT_TRUE(face.meshed);
        if (face.note.find("short of the tolerance") != std::string::npos)
            ++short_of_tolerance;
    }
    EXPECT_GT(short_of_tolerance, 0);
}

TEST_F(MeshTest, PlanarBodiesWithoutSurfacesMeshFromTheirLoops)
{
    // The box shorthand, and a model file's block with a square hole through it (top
    // and bottom faces with an inner loop each): 40 x 40 x 10 less 10 x 10 x 10.
    BM_ENTITY_t box = bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {0.02, 0.01, 0.005});
    Figures f = mesh(box, 1e-4);
    EXPECT_NEAR(f.area, 2 * (0.02 * 0.01 + 0.02 * 0.005 + 0.01 * 0.005), 1e-15);
    EXPECT_NEAR(f.volume, 0.02 * 0.01 * 0.005, 1e-15);
    EXPECT_EQ(f.open_edges, 0);
    EXPECT_EQ(f.inward_normals, 0);

    reset_platform();
    int count = 0;
    int* entities = nullptr;
    std::string path = to_host(std::string(VELMOR_TEST_SOURCE_DIR) + "/examples/box-with-hole.prt");
    ASSERT_EQ(BVPROE_API::ReadPROE(path.c_str(), "", &count, &entities, ""), 0);
    ASSERT_EQ(count, 1);
    BM_ENTITY_t block = entities[0];
    BM_MEMORY_free(entities);
    ASSERT_EQ(bvk::class_of(block), BM_CLASS_body);
    f = mesh(block, 1e-4);
    EXPECT_NEAR(f.area * 1e6, 5000, 1e-6);
    EXPECT_NEAR(f.volume * 1e9, 15000, 1e-6);
    EXPECT_EQ(f.open_edges, 0);
    EXPECT_EQ(f.inward_normals, 0);
}

TEST_F(MeshTest, MovedAndCopiedBodiesMeshTheSame)
{
    // The cylinder turned a quarter about x, moved and doubled in size, then copied:
    // area four times, volume eight times, still watertight.
    BM_ENTITY_t body = read_step("cylinder.stp");
    ASSERT_NE(body, BM_ENTITY_null);
    const double m[4][4] = {{2, 0, 0, 0.01}, {0, 0, -2, 0.02}, {0, 2, 0, 0.03}, {0, 0, 0, 1}};
    BM_ENTITY_t transf = bvk::make_transf(m);
    int n_exact = 0;
    BM_ENTITY_t* exact = nullptr;
    ASSERT_EQ(BM_BODY_transform(body, transf, 1e-8, &n_exact, &exact, nullptr), BM_ERROR_none);
    BM_ENTITY_t copy = 0;
    ASSERT_EQ(BM_ENTITY_copy(body, &copy), BM_ERROR_none);
    const Solid cylinder = solids()[1];
    ASSERT_STREQ(cylinder.file, "cylinder.stp");
    for (BM_ENTITY_t each : {body, copy}) {
        Figures f = mesh(each, 1e-5);
        EXPECT_NEAR(f.area * 1e6 / (4 * cylinder.area), 1.0, 2e-3);
        EXPECT_NEAR(f.volume * 1e9 / (8 * cylinder.volume), 1.0, 2e-3);
        EXPECT_EQ(f.open_edges, 0);
        EXPECT_EQ(f.inward_normals, 0);
    }
    // A shear cannot keep a circle a circle: the transform is refused and changes nothing.
    const double shear[4][4] = {{1, 0.5, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    bvk::BodyGeometry before = bvk::body_geometry(body);
    BM_ERROR_handler_f_t handler = nullptr;
    BM_ERROR_ask_callbacks(&handler);
    BM_ERROR_register_callbacks(nullptr); /* the failure comes back as its code */
    EXPECT_EQ(BM_BODY_transform(body, bvk::make_transf(shear), 1e-8, &n_exact, &exact, nullptr), BM_ERROR_bad_argument);
    BM_ERROR_register_callbacks(handler);
    EXPECT_EQ(bvk::body_geometry(body).vertices[0].x, before.vertices[0].x);
    EXPECT_EQ(bvk::body_geometry(body).edge_curves[0].origin.x, before.edge_curves[0].origin.x);
}

TEST_F(MeshTest, LongThinCylinderIsMeshedWithinTheTolerance)
{
    // The cylinder of mesh_data made 127 mm round and 5080 mm long: its side needs
    // triangles far longer along the axis than across it.  Every triangle's middle must
    // lie within the chord of the surface, so the volume falls short by no more than the
    // inscribed prism's (4/3) chord / radius.
    std::ifstream in(std::string(VELMOR_TEST_SOURCE_DIR) + "/tests/sim/mesh_data/cylinder.stp", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double r = 127, height = 5080, chord_mm = 1e-2;
    for (size_t at = text.find(",30.0)"); at != std::string::npos; at = text.find(",30.0)", at))
        text.replace(at, 6, ",5080.0)");
    for (size_t at = text.find("10.0"); at != std::string::npos; at = text.find("10.0", at))
        text.replace(at, 4, "127.0");
    std::vector<int> top;
    std::string error;
    ASSERT_TRUE(stepread::read_into_kernel_from_memory(text, false, &top, &error)) << error;
    ASSERT_EQ(top.size(), 1u);
    bvk::MeshTolerance tolerance;
    tolerance.chord = chord_mm * 1e-3;
    tolerance.angle = 0.1;
    bvk::BodyMesh out;
    ASSERT_TRUE(bvk::mesh_body(top[0], tolerance, &out));
    long astray = 0;
    for (const std::array<int, 3>& t : out.triangles) {
        double x = 0, y = 0, z = 0;
        for (int k : t) {
            x += out.positions[static_cast<size_t>(k)].x * 1e3 / 3;
            y += out.positions[static_cast<size_t>(k)].y * 1e3 / 3;
            z += out.positions[static_cast<size_t>(k)].z * 1e3 / 3;
        }
        double off_axis = std::hypot(x, y);
        bool on_side = z > 1e-6 && z < height - 1e-6; /* not a cap's */
        astray += on_side && off_axis < r - chord_mm * 1.0001 ? 1 : 0;
    }
    EXPECT_EQ(astray, 0) << "triangles of the side whose middle lies further than the chord inside it";
    Figures f = measure(out);
    EXPECT_EQ(f.open_edges, 0);
    EXPECT_EQ(f.unmeshed_faces, 0);
    EXPECT_NEAR(f.volume * 1e9 / (pi * r * r * height), 1.0, 1.5 * (4.0 / 3) * chord_mm / r);
}

TEST_F(MeshTest, UnknownSurfaceInAFileIsReadAndOnlyThatFaceIsLeftUnmeshed)
{
    std::ifstream in(std::string(VELMOR_TEST_SOURCE_DIR) + "/examples/box.stp", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string plane = "#221=PLANE('',#231);";
    size_t at = text.find(plane);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, plane.size(), "#221=SURFACE_OF_NOBODY_KNOWS('',#231);");
    std::vector<int> top;
    std::string error;
    ASSERT_TRUE(stepread::read_into_kernel_from_memory(text, false, &top, &error)) << error;
    ASSERT_EQ(top.size(), 1u);
    bvk::BodyMesh out;
    ASSERT_TRUE(bvk::mesh_body(top[0], {}, &out));
    ASSERT_EQ(out.faces.size(), 6u);
    EXPECT_FALSE(out.faces[0].meshed);
    EXPECT_NE(out.faces[0].note.find("SURFACE_OF_NOBODY_KNOWS"), std::string::npos) << out.faces[0].note;
    for (size_t f = 1; f < out.faces.size(); ++f)
        EXPECT_TRUE(out.faces[f].meshed);
    EXPECT_EQ(out.triangles.size(), 10u) << "two triangles for each of the other five faces";
}

TEST_F(MeshTest, UnknownSurfaceLeavesItsFaceUnmeshedWithANote)
{
    bvk::BodySpec spec;
    spec.body_type = BM_BODY_type_sheet;
    spec.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    spec.faces = {{0, 1, 2}};
    bvk::Surface unknown;
    unknown.kind = bvk::Surface::unknown;
    unknown.type = "CURVE_BOUNDED_SURFACE";
    spec.face_surfaces = {unknown};
    BM_ENTITY_t body = bvk::make_body(spec);
    ASSERT_NE(body, BM_ENTITY_null);
    bvk::BodyMesh out;
    ASSERT_TRUE(bvk::mesh_body(body, {}, &out));
    ASSERT_EQ(out.faces.size(), 1u);
    EXPECT_FALSE(out.faces[0].meshed);
    EXPECT_NE(out.faces[0].note.find("CURVE_BOUNDED_SURFACE"), std::string::npos);
    EXPECT_TRUE(out.triangles.empty());
    EXPECT_FALSE(bvk::mesh_body(BM_ENTITY_null, {}, &out)) << "not a body";
}

/* A caller may mesh body after body into one BodyMesh, with or without normals: each mesh
 * is the one a fresh BodyMesh gets, normals aside, whatever the one before held (faces
 * left unmeshed among them). */
TEST_F(MeshTest, BodiesMeshedIntoOneMeshGiveEachItsOwnMesh)
{
    std::vector<BM_ENTITY_t> bodies;
    for (const Solid& solid : solids())
        bodies.push_back(read_step(solid.file));
    bvk::BodySpec spec;
    spec.body_type = BM_BODY_type_sheet;
    spec.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 0, 0}};
    spec.faces = {{0, 1, 2}, {1, 3, 2}, {0, 1, 4}}; /* the last one along a line */
    bvk::Surface unknown;
    unknown.kind = bvk::Surface::unknown;
    unknown.type = "CURVE_BOUNDED_SURFACE";
    spec.face_surfaces = {bvk::Surface{}, unknown, bvk::Surface{}};
    bodies.insert(bodies.begin() + 2, bvk::make_body(spec));
    bodies.push_back(bodies[0]);
    bvk::BodyMesh reused;
    for (bool normals : {false, true})
        for (BM_ENTITY_t body : bodies) {
            ASSERT_NE(body, BM_ENTITY_null);
            bvk::BodyMesh fresh;
            ASSERT_TRUE(bvk::mesh_body(body, {}, &fresh));
            ASSERT_TRUE(bvk::mesh_body(body, {}, &reused, normals));
            ASSERT_EQ(reused.positions.size(), fresh.positions.size());
            for (size_t i = 0; i < fresh.positions.size(); ++i)
                EXPECT_TRUE(reused.positions[i].x == fresh.positions[i].x && reused.positions[i].y == fresh.positions[i].y &&
                            reused.positions[i].z == fresh.positions[i].z)
                    << i;
            EXPECT_EQ(reused.triangles, fresh.triangles);
            EXPECT_EQ(reused.corner_normals.size(), normals ? fresh.corner_normals.size() : 0u);
            ASSERT_EQ(reused.faces.size(), fresh.faces.size());
            for (size_t f = 0; f < fresh.faces.size(); ++f) {
                const bvk::FaceMesh &a = reused.faces[f], &b = fresh.faces[f];
                EXPECT_TRUE(a.face == b.face && a.first_triangle == b.first_triangle &&
                            a.triangle_count == b.triangle_count && a.meshed == b.meshed && a.note == b.note)
                    << f;
            }
        }
    EXPECT_FALSE(bvk::mesh_body(BM_ENTITY_null, {}, &reused));
    EXPECT_TRUE(reused.positions.empty() && reused.triangles.empty() && reused.faces.empty()) << "not a body";
}

/* The STEP inputs the fuzzer once broke the mesher with (tests/fuzz/regressions): each is
 * read or refused, and every body read meshes, its positions finite (the sanitizer
 * build also traps any division by zero on the way). */
TEST_F(MeshTest, StepFuzzRegressionsMeshCleanly)
{
    std::filesystem::path folder = std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests" / "fuzz" / "regressions";
    int meshed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".stp")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        reset_platform();
        std::vector<int> top;
        std::string error;
        if (!stepread::read_into_kernel(entry.path().string(), false, &top, &error))
            continue;
        for (int entity : top) {
            if (bvk::class_of(entity) != BM_CLASS_body)
                continue;
            bvk::BodyMesh out;
            ASSERT_TRUE(bvk::mesh_body(entity, {}, &out));
            for (const bvk::Point& p : out.positions)
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
            ++meshed;
        }
    }
    EXPECT_GT(meshed, 0);
}

/* Each seam's pcurves, written in either order and with or without curves on the seam's
 * neighbours, go to the use on their side: the face's uses, end to end in the parameter
 * plane, then wind anticlockwise (the fixtures' faces all agree with their surface's
 * normal) round the face's whole domain, and every use is meshed from its pcurve. */
TEST_F(MeshTest, SeamPcurvesGoToTheUseOnTheirSide)
{
    struct Case {
        const char* file;
        double domain; /* the area of the face's parameter domain */
    };
    const std::vector<Case> cases = {
        {"seamed_cylinder.stp", 2 * pi * 0.03}, /* u round, v in metres */
        {"seamed_sphere.stp", 2 * pi * pi},
        {"seamed_torus.stp", 4 * pi * pi},
    };
    const std::regex seam_pcurves(R"((SEAM_CURVE\('',#\d+,\()(#\d+),(#\d+)\))");
    const std::regex neighbour_pcurves(R"((SURFACE_CURVE\('',#\d+,\()[^)]*\))");
    for (const Case& c : cases)
        for (int variant = 0; variant < 3; ++variant) {
            SCOPED_TRACE(std::string(c.file) + ", variant " + std::to_string(variant));
            std::string text = step_text(c.file);
            if (variant >= 1)
                text = std::regex_replace(text, seam_pcurves, "$1$3,$2)");
            if (variant == 2) /* the seam's neighbours without pcurves: only the winding can tell */
                text = std::regex_replace(text, neighbour_pcurves, "$1)");
            reset_platform();
            BM_ENTITY_t body = read_text(text);
            ASSERT_NE(body, BM_ENTITY_null);
            bvk::BodyGeometry g = bvk::body_geometry(body);
            int checked = 0, with_pcurves = 0;
            for (size_t f = 0; f < g.faces.size(); ++f) {
                if (g.face_surfaces[f].kind == bvk::Surface::plane)
                    continue;
                std::vector<bvk::Point2> ring;
                for (const bvk::EdgeUse& use : g.face_loop_edges[f][0]) {
                    with_pcurves += use.pcurve.empty() ? 0 : 1;
                    ring.insert(ring.end(), use.pcurve.begin(), use.pcurve.end());
                }
                double area = 0;
                for (size_t i = 0; i < ring.size(); ++i)
                    area += 0.5 * (ring[i].u * ring[(i + 1) % ring.size()].v - ring[(i + 1) % ring.size()].u * ring[i].v);
                EXPECT_NEAR(area, c.domain, 1e-9 * c.domain);
                ++checked;
            }
            EXPECT_EQ(checked, 1);
            bvk::BodyMesh out;
            ASSERT_TRUE(bvk::mesh_body(body, {}, &out));
            int from_pcurves = 0;
            for (const bvk::FaceMesh& face : out.faces) {
                from_pcurves += face.pcurve_uses;
                EXPECT_EQ(face.pcurve_rejected, 0);
            }
            EXPECT_EQ(from_pcurves, with_pcurves);
            EXPECT_GE(from_pcurves, 2) << "at least the seam's two uses";
        }
    // The cylinder's side runs round v = 0 anticlockwise about the axis, so it goes up
    // the seam at u = 360 degrees and down it at u = 0, whatever order the file gives.
    for (bool swapped : {false, true}) {
        std::string text = step_text("seamed_cylinder.stp");
        if (swapped)
            text = std::regex_replace(text, seam_pcurves, "$1$3,$2)");
        reset_platform();
        BM_ENTITY_t body = read_text(text);
        ASSERT_NE(body, BM_ENTITY_null);
        bvk::BodyGeometry g = bvk::body_geometry(body);
        const std::vector<bvk::EdgeUse>& side = g.face_loop_edges[2][0];
        ASSERT_EQ(side.size(), 4u);
        ASSERT_EQ(side[1].edge, side[3].edge);
        ASSERT_FALSE(side[1].pcurve.empty());
        ASSERT_FALSE(side[3].pcurve.empty());
        EXPECT_TRUE(side[1].forward);
        EXPECT_NEAR(side[1].pcurve.front().u, 2 * pi, 1e-12);
        EXPECT_NEAR(side[1].pcurve.back().v, 0.03, 1e-12);
        EXPECT_NEAR(side[3].pcurve.front().u, 0, 1e-12);
        EXPECT_NEAR(side[3].pcurve.back().v, 0, 1e-12);
    }
}

/* Bad pcurves never fail the read and never spoil the mesh: each case still meshes to
 * the cylinder's closed-form area and volume, watertight, with the uses read off their
 * pcurves and those caught straying counted. */
TEST_F(MeshTest, FacesAreMeshedFromTheirPcurvesAndAStrayOneIsInvertedInstead)
{
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        int from_pcurves, rejected;
    };
    const std::vector<Case> cases = {
        {"as written", "", "", 4, 0},
        {"the top circle's pcurve 5 mm too low", "#31=CARTESIAN_POINT('',(0.0,30.0));",
         "#31=CARTESIAN_POINT('',(0.0,25.0));", 3, 1},
        {"the seam's pcurve sideways", "#51=CARTESIAN_POINT('',(360.0,0.0));", "#51=CARTESIAN_POINT('',(300.0,0.0));", 3,
         1},
        {"a seam with one pcurve", "SEAM_CURVE('',#41,(#48,#55)", "SEAM_CURVE('',#41,(#48)", 2, 0},
        {"the bottom circle's pcurve on the bottom plane", "#21=PCURVE('',#9,#20);", "#21=PCURVE('',#62,#20);", 3, 1},
        {"a pcurve on no surface of the face", "#35=PCURVE('',#9,#34);", "#35=PCURVE('',#8,#34);", 3, 0},
        {"a pcurve that is no curve", "#20=DEFINITIONAL_REPRESENTATION('',(#18),#19);",
         "#20=DEFINITIONAL_REPRESENTATION('',(#17),#19);", 3, 0},
        {"no pcurve on the bottom circle", "SURFACE_CURVE('',#14,(#21)", "SURFACE_CURVE('',#14,()", 3, 0},
        {"the bottom circle given the top's pcurve too, first", "SURFACE_CURVE('',#14,(#21)",
         "SURFACE_CURVE('',#14,(#35,#21)", 4, 0},
    };
    const double r = 10, h = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = step_text("seamed_cylinder.stp");
        if (*c.from) {
            size_t at = text.find(c.from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::string(c.from).size(), c.to);
        }
        reset_platform();
        BM_ENTITY_t body = read_text(text);
        ASSERT_NE(body, BM_ENTITY_null);
        bvk::BodyMesh out;
        bvk::MeshTolerance tolerance;
        tolerance.chord = 1e-5;
        ASSERT_TRUE(bvk::mesh_body(body, tolerance, &out));
        int from_pcurves = 0, rejected = 0;
        for (const bvk::FaceMesh& face : out.faces) {
            EXPECT_TRUE(face.meshed) << face.note;
            from_pcurves += face.pcurve_uses;
            rejected += face.pcurve_rejected;
        }
        EXPECT_EQ(from_pcurves, c.from_pcurves);
        EXPECT_EQ(rejected, c.rejected);
        Figures f = measure(out);
        EXPECT_NEAR(f.area * 1e6 / (2 * pi * r * r + 2 * pi * r * h), 1.0, 4e-3);
        EXPECT_NEAR(f.volume * 1e9 / (pi * r * r * h), 1.0, 4e-3);
        EXPECT_EQ(f.open_edges, 0);
        EXPECT_EQ(f.inward_normals, 0);
    }
}

} // namespace
