/* The STEP reader and the kernel's mesher against OpenCASCADE, an independent modelling
 * kernel used as the oracle: for every file of the shared data folder
 * (VELMOR_SHARED_DATA/step) and every STEP example of our own, both read the same file.
 *
 * Structure: distinct solids, placed solids and usages agree in number; every placed
 * solid of ours has one placed solid of OpenCASCADE's at the same composed placement,
 * with the same faces, the same face colours and the same layer, and its product's name
 * on OpenCASCADE's path to it.  Geometry: the kernel's mesh of every solid against
 * OpenCASCADE's exact area, volume and bounding box, watertight and outward.
 *
 * Where the two readings legitimately differ, the comparison says so where it allows
 * for it. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../platform/sim/bvproe/step/step_reader.h"
#include "../sim/step_kernel_view.h"
#include "occt_reading.h"
#include "platform_fixture.h"
#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"

namespace {

namespace fs = std::filesystem;

std::string shared_step() { return std::string(VELMOR_SHARED_DATA) + "/step"; }

/* Every file compared: the shared files (the s1_pe_214 set through its top file, which
 * names the others) and our own examples. */
std::vector<std::string> compared_files()
{
    std::vector<std::string> files;
    for (const char* name : {"as1_pe_203.stp", "dm1-pe-214.stp", "as1-oc-214.stp", "s1_pe_214/s1_pe_214.stp"})
        files.push_back(shared_step() + "/" + name);
    std::vector<std::string> examples;
    for (const fs::directory_entry& e : fs::directory_iterator(std::string(VELMOR_TEST_SOURCE_DIR) + "/examples"))
        if (e.path().extension() == ".stp")
            examples.push_back(e.path().string());
    std::sort(examples.begin(), examples.end());
    files.insert(files.end(), examples.begin(), examples.end());
    return files;
}

std::string short_name(const std::string& path) { return fs::path(path).filename().string(); }

/* Colours rounded to the file's three decimals: OpenCASCADE keeps them as linear RGB in
 * floats, so its sRGB values come back a few 1e-7 away. */
occt::Rgb rounded(const std::vector<double>& c)
{
    occt::Rgb r{};
    for (size_t i = 0; i < 3 && i < c.size(); ++i)
        r[i] = std::round(c[i] * 1000.0) / 1000.0;
    return r;
}

/* Our rule for a layer's number: the name's leading number, else its 1-based place among
 * the file's layers (OpenCASCADE lists them in the order it made them: the file's). */
int layer_number(const std::string& name, const std::vector<std::string>& all)
{
    int number = 0, digits = 0;
    while (digits < static_cast<int>(name.size()) && digits < 9 && std::isdigit(static_cast<unsigned char>(name[digits])))
        number = number * 10 + (name[digits++] - '0');
    if (digits > 0)
        return number;
    return static_cast<int>(std::find(all.begin(), all.end(), name) - all.begin()) + 1;
}

/* What the stand-in reader made of one file, seen through the kernel. */
struct OurReading {
    std::vector<step_view::Leaf> leaves;
    std::vector<BM_ENTITY_t> bodies; /* distinct, in order of first placement */
    long instances = 0;              /* distinct kernel instances */
};

OurReading read_ours(const std::string& path, std::string& error)
{
    OurReading r;
    std::vector<int> top;
    if (!stepread::read_into_kernel(path, true, &top, &error))
        return r;
    r.leaves = step_view::leaves(top);
    for (const step_view::Leaf& l : r.leaves)
        if (std::find(r.bodies.begin(), r.bodies.end(), l.body) == r.bodies.end())
            r.bodies.push_back(l.body);
    r.instances = bvk::alive_count_of_class(BM_CLASS_instance);
    return r;
}

bool same_placement(const double ours[4][4], const occt::Matrix& theirs, double length_tolerance)
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            if (std::fabs(ours[r][c] - theirs[r][c]) > 1e-9)
                return false;
        if (std::fabs(ours[r][3] - theirs[r][3]) > length_tolerance)
            return false;
    }
    return true;
}

/* Colour -> faces (or edges) of ours carrying it. */
std::map<occt::Rgb, int> our_colours(const std::vector<BM_ENTITY_t>& owners, int& uncoloured)
{
    std::map<occt::Rgb, int> colours;
    uncoloured = 0;
    for (BM_ENTITY_t owner : owners) {
        std::vector<double> c = step_view::doubles(owner, "KRD/TYSA_COLOUR");
        if (c.empty())
            ++uncoloured;
        else
            ++colours[rounded(c)];
    }
    return colours;
}

std::map<occt::Rgb, int> rounded_colours(const std::map<occt::Rgb, int>& colours)
{
    std::map<occt::Rgb, int> out;
    for (const auto& [c, n] : colours)
        out[rounded({c[0], c[1], c[2]})] += n;
    return out;
}

std::string describe(const std::map<occt::Rgb, int>& colours, int uncoloured)
{
    std::ostringstream s;
    for (const auto& [c, n] : colours)
        s << "(" << c[0] << "," << c[1] << "," << c[2] << ")x" << n << " ";
    s << "none x" << uncoloured;
    return s.str();
}

/* The layer OpenCASCADE's reading gives a body by our rule: its own (the solid's, else
 * its part's; ours keeps the first of several), else the one most of its faces carry. */
std::vector<int> expected_layers(const occt::Solid& s, const std::vector<std::string>& names)
{
    std::vector<int> numbers;
    for (const std::string& l : s.layers)
        numbers.push_back(layer_number(l, names));
    if (numbers.empty() && !s.face_layers.empty()) {
        auto most = std::max_element(s.face_layers.begin(), s.face_layers.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        numbers.push_back(layer_number(most->first, names));
    }
    return numbers;
}

/* A usage that OpenCASCADE places differently, and why.  An ITEM_DEFINED_TRANSFORMATION
 * maps its first placement A1 (the child's) onto its second A2 (in the parent): we place
 * the child by A2 * A1^-1, which carries A1 onto A2.  OpenCASCADE composes A1^-1 * A2,
 * which agrees only where A2's rotation leaves A1's origin where it is: in our
 * assembly.stp, TOP places PEG (whose own placement sits at z = -1 mm) turned about x, so
 * there its placement is ours conjugated by A1 and sends PEG's placement 1 mm off its
 * target.  (Conjugating the composed placement is the same here, as the parents above
 * only translate.)  Every other usage and map of every file agrees. */
struct OtherComposition {
    const char* file;
    std::vector<std::string> path; /* of the usage's placed solid */
    std::array<double, 3> a1;      /* A1's origin (a pure translation), metres */
};
const std::vector<OtherComposition> other_compositions = {
    {"assembly.stp", {"PEG"}, {0, 0, -0.001}},
    /* the same for a MAPPED_ITEM, whose map's origin is carried onto its target: ROW's
     * "right" maps BLOCK from (10, 5, 0) mm onto a target turned about z */
    {"mapped.stp", {"ROW", "right"}, {0.010, 0.005, 0}},
};

/* Instances named after MAPPED_ITEMs, whose names OpenCASCADE's document does not keep. */
struct UnnamedThere {
    const char* file;
    std::vector<std::string> names;
};
const std::vector<UnnamedThere> unnamed_there = {{"mapped.stp", {"left", "right"}}};

/* A1^-1 * M * A1, for A1 a translation: the placement OpenCASCADE gives where we give M. */
void conjugate(const double m[4][4], const std::array<double, 3>& a1, double out[4][4])
{
    std::copy(&m[0][0], &m[0][0] + 16, &out[0][0]);
    for (int r = 0; r < 3; ++r)
        out[r][3] = m[r][3] + m[r][0] * a1[0] + m[r][1] * a1[1] + m[r][2] * a1[2] - a1[r];
}

/* One file read by both, with our placed solids matched to OpenCASCADE's. */
struct Compared {
    std::string file;
    OurReading ours;
    occt::Reading theirs;
    std::vector<int> match;                 /* our leaf -> their leaf, -1 when none */
    long composed_otherwise = 0;            /* leaves matched through other_compositions */
    std::map<BM_ENTITY_t, int> solid_of_body; /* our body -> their solid */
};

class StepAgainstOpenCascade : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        if (!fs::is_directory(shared_step()))
            GTEST_SKIP() << "skipped: the shared STEP files are not here (" << shared_step() << ")";
    }

    /* Reads the file with both and matches every placed solid of ours to an unmatched one
     * of theirs at the same placement with as many faces. */
    Compared compare(const std::string& path, bool geometry)
    {
        reset_platform();
        Compared c;
        c.file = short_name(path);
        std::string error;
        c.ours = read_ours(path, error);
        EXPECT_TRUE(error.empty()) << c.file << ": " << error;
        c.theirs = occt::read(path, geometry);
        EXPECT_TRUE(c.theirs.ok) << c.file << ": " << c.theirs.error;
        std::vector<bool> taken(c.theirs.leaves.size(), false);
        for (const step_view::Leaf& l : c.ours.leaves) {
            int faces = static_cast<int>(bvk::body_geometry(l.body).faces.size());
            double expected[4][4];
            std::copy(&l.m[0][0], &l.m[0][0] + 16, &expected[0][0]);
            for (const OtherComposition& o : other_compositions)
                if (c.file == o.file && l.path == o.path) {
                    conjugate(l.m, o.a1, expected);
                    ++c.composed_otherwise;
                }
            int found = -1;
            for (size_t k = 0; k < c.theirs.leaves.size() && found < 0; ++k) {
                const occt::Leaf& t = c.theirs.leaves[k];
                if (!taken[k] && c.theirs.solids[static_cast<size_t>(t.solid)].faces == faces &&
                    same_placement(expected, t.placement, 1e-9))
                    found = static_cast<int>(k);
            }
            c.match.push_back(found);
            if (found >= 0) {
                taken[static_cast<size_t>(found)] = true;
                c.solid_of_body.emplace(l.body, c.theirs.leaves[static_cast<size_t>(found)].solid);
            }
        }
        return c;
    }
};

TEST_F(StepAgainstOpenCascade, CountsPlacementsNamesColoursAndLayersAgree)
{
    int files = 0, files_agreeing = 0;
    size_t leaves = 0, leaves_agreeing = 0, solids = 0, solids_agreeing = 0;
    long composed_otherwise = 0, edges_coloured_here_only = 0;
    for (const std::string& path : compared_files()) {
        Compared c = compare(path, false);
        SCOPED_TRACE(c.file);
        int failures_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        ++files;
        composed_otherwise += c.composed_otherwise;
        EXPECT_EQ(c.ours.bodies.size(), c.theirs.solids.size()) << "distinct solids";
        EXPECT_EQ(c.ours.leaves.size(), c.theirs.leaves.size()) << "placed solids";
        /* OpenCASCADE's document makes a component for every representation linked to a
         * part's shape (ProE links a B-rep and a wireframe to each part), so its
         * components outnumber the usages; the usages and representation maps it parsed
         * are the count to match (these files place no usage by a representation map). */
        EXPECT_EQ(c.ours.instances, c.theirs.usages) << "usages and representation maps";
        for (size_t i = 0; i < c.ours.leaves.size(); ++i) {
            const step_view::Leaf& l = c.ours.leaves[i];
            std::string where = "placed solid " + std::to_string(i) + " (" +
                                (l.path.empty() ? std::string("top") : l.path.back()) + ")";
            ++leaves;
            if (c.match[i] < 0) {
                ADD_FAILURE() << where << ": OpenCASCADE places no solid with as many faces there";
                continue;
            }
            const occt::Leaf& t = c.theirs.leaves[static_cast<size_t>(c.match[i])];
            /* OpenCASCADE inserts a level named after a representation's items ("SOLID")
             * below a part whose shape links representations, so names are looked for on
             * its whole path; and it keeps no name of a MAPPED_ITEM, after which we name
             * the instance of a mapped representation. */
            bool named = true;
            for (const std::string& name : l.path) {
                bool kept = std::find(t.path.begin(), t.path.end(), name) != t.path.end();
                for (const UnnamedThere& u : unnamed_there)
                    kept = kept || (c.file == u.file && std::find(u.names.begin(), u.names.end(), name) != u.names.end());
                EXPECT_TRUE(kept) << where << ": " << name << " is not on OpenCASCADE's path";
                named = named && kept;
            }
            leaves_agreeing += named ? 1 : 0;
        }
        for (BM_ENTITY_t body : c.ours.bodies) {
            auto found = c.solid_of_body.find(body);
            if (found == c.solid_of_body.end())
                continue; /* reported above */
            ++solids;
            const occt::Solid& s = c.theirs.solids[static_cast<size_t>(found->second)];
            int uncoloured = 0, uncoloured_edges = 0;
            bvk::BodyGeometry g = bvk::body_geometry(body);
            std::map<occt::Rgb, int> colours = our_colours(g.face_tags, uncoloured);
            std::map<occt::Rgb, int> their_colours = rounded_colours(s.face_colours);
            bool colours_agree = colours == their_colours && uncoloured == s.uncoloured_faces;
            EXPECT_TRUE(colours_agree) << "face colours of a solid of " << s.product << ": ours "
                                       << describe(colours, uncoloured) << ", OpenCASCADE's "
                                       << describe(their_colours, s.uncoloured_faces);
            /* OpenCASCADE keeps a curve style only where it styles an edge or a shape, not
             * where it styles the curve an edge lies on, which is how ProE writes its edge
             * colours: where it has no edge colours ours may have some. */
            std::map<occt::Rgb, int> edge_colours = our_colours(g.edge_tags, uncoloured_edges);
            std::map<occt::Rgb, int> their_edge_colours = rounded_colours(s.edge_colours);
            bool edges_agree = their_edge_colours.empty() ||
                               (edge_colours == their_edge_colours && uncoloured_edges == s.uncoloured_edges);
            EXPECT_TRUE(edges_agree) << "edge colours of a solid of " << s.product << ": ours "
                                     << describe(edge_colours, uncoloured_edges) << ", OpenCASCADE's "
                                     << describe(their_edge_colours, s.uncoloured_edges);
            edges_coloured_here_only += their_edge_colours.empty() && !edge_colours.empty() ? 1 : 0;
            std::vector<int> ours_layer = step_view::ints(body, "ATTRIB_XBEVLAR_LAYER");
            std::vector<int> their_layers = expected_layers(s, c.theirs.layer_names);
            bool layers_agree = their_layers.empty()
                                    ? ours_layer.empty()
                                    : ours_layer.size() == 1 && std::find(their_layers.begin(), their_layers.end(),
                                                                          ours_layer[0]) != their_layers.end();
            EXPECT_TRUE(layers_agree) << "layer of a solid of " << s.product << ": ours "
                                      << (ours_layer.empty() ? -1 : ours_layer[0]) << ", OpenCASCADE's "
                                      << (their_layers.empty() ? -1 : their_layers[0]);
            solids_agreeing += colours_agree && edges_agree && layers_agree ? 1 : 0;
        }
        int failures_after = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        files_agreeing += failures_after == failures_before ? 1 : 0;
    }
    std::cout << "[ compared ] files " << files_agreeing << " of " << files << " agree; placed solids "
              << leaves_agreeing << " of " << leaves << "; distinct solids (face and edge colours, layers) "
              << solids_agreeing << " of " << solids << "; placed where OpenCASCADE composes the other way round: "
              << composed_otherwise << "; solids with edge colours from curve styles OpenCASCADE does not keep: "
              << edges_coloured_here_only << "\n";
}

/* The error a mesh within tolerance can have: each triangle lies within the chord of its
 * surface, so the volume is off by at most the area times the chord; where the angle
 * bounds a facet to turn by at most that angle, its area falls short of the surface's by
 * at most a factor of the angle's square over four. */
struct MeshCheck {
    double area = 0.0, volume = 0.0;
    std::array<double, 3> low{{1e300, 1e300, 1e300}}, high{{-1e300, -1e300, -1e300}};
    long open_edges = 0;  /* edges not used by exactly two triangles */
    long same_way = 0;    /* edges whose two triangles run them the same way (a flipped face) */
    std::vector<std::string> unmeshed;
};

MeshCheck check_mesh(const bvk::BodyMesh& mesh)
{
    MeshCheck m;
    std::map<std::pair<int, int>, int> directed;
    for (const std::array<int, 3>& t : mesh.triangles) {
        const bvk::Point& a = mesh.positions[static_cast<size_t>(t[0])];
        const bvk::Point& b = mesh.positions[static_cast<size_t>(t[1])];
        const bvk::Point& c = mesh.positions[static_cast<size_t>(t[2])];
        double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        m.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        m.volume += (a.x * n[0] + a.y * n[1] + a.z * n[2]) / 6.0;
        for (int k = 0; k < 3; ++k)
            ++directed[{t[k], t[(k + 1) % 3]}];
    }
    for (const bvk::Point& p : mesh.positions) {
        const double xyz[3] = {p.x, p.y, p.z};
        for (int i = 0; i < 3; ++i) {
            m.low[i] = std::min(m.low[i], xyz[i]);
            m.high[i] = std::max(m.high[i], xyz[i]);
        }
    }
    for (const auto& [edge, forward] : directed) {
        auto back = directed.find({edge.second, edge.first});
        int backward = back == directed.end() ? 0 : back->second;
        if (back != directed.end() && edge.first > edge.second)
            continue; /* counted from its other direction */
        m.open_edges += forward + backward == 2 ? 0 : 1;
        m.same_way += forward + backward == 2 && forward != 1 ? 1 : 0;
    }
    for (const bvk::FaceMesh& f : mesh.faces)
        if (!f.meshed)
            m.unmeshed.push_back(f.note);
    return m;
}

TEST_F(StepAgainstOpenCascade, MeshesMatchTheExactAreasVolumesAndBoxes)
{
    bvk::MeshTolerance tolerance;
    tolerance.chord = 1e-5;
    tolerance.angle = 0.1;
    const double area_share = 1.5 * tolerance.angle * tolerance.angle / 4.0;
    size_t solids = 0, agreeing = 0;
    for (const std::string& path : compared_files()) {
        Compared c = compare(path, true);
        SCOPED_TRACE(c.file);
        for (BM_ENTITY_t body : c.ours.bodies) {
            auto found = c.solid_of_body.find(body);
            ASSERT_NE(found, c.solid_of_body.end()) << "a solid OpenCASCADE does not place where we do";
            const occt::Solid& s = c.theirs.solids[static_cast<size_t>(found->second)];
            ASSERT_GT(s.area, 0.0) << s.product;
            bvk::BodyMesh mesh;
            if (!bvk::mesh_body(body, tolerance, &mesh)) {
                ASSERT_TRUE(bvk::alive(body));
                GTEST_SKIP() << "skipped: the kernel has no mesher (OpenCASCADE's exact values were computed for "
                             << c.file << ")";
            }
            ++solids;
            std::string what = "a solid of " + s.product;
            MeshCheck m = check_mesh(mesh);
            EXPECT_TRUE(m.unmeshed.empty()) << what << ": a face is not meshed: "
                                            << (m.unmeshed.empty() ? "" : m.unmeshed.front());
            EXPECT_NEAR(m.area, s.area, s.area * area_share + 1e-12) << what << ": area";
            bool watertight = true;
            if (s.closed) {
                EXPECT_GT(m.volume, 0.0) << what << ": the triangles face inwards";
                EXPECT_NEAR(m.volume, s.volume, s.area * tolerance.chord * 1.5 + 1e-15) << what << ": volume";
                EXPECT_EQ(m.open_edges, 0) << what << ": mesh edges not shared by exactly two triangles";
                EXPECT_EQ(m.same_way, 0) << what << ": mesh edges run the same way by both their triangles";
                watertight = m.open_edges == 0 && m.same_way == 0 && m.volume > 0;
            }
            bool boxed = true;
            for (int i = 0; i < 3; ++i) {
                /* OpenCASCADE's box may be widened by a gap of up to 1e-7 m around it */
                EXPECT_NEAR(m.low[i], s.low[i], tolerance.chord + 2e-7) << what << ": box low " << i;
                EXPECT_NEAR(m.high[i], s.high[i], tolerance.chord + 2e-7) << what << ": box high " << i;
                boxed = boxed && std::fabs(m.low[i] - s.low[i]) <= tolerance.chord + 2e-7 &&
                        std::fabs(m.high[i] - s.high[i]) <= tolerance.chord + 2e-7;
            }
            agreeing += watertight && boxed && std::fabs(m.area - s.area) <= s.area * area_share + 1e-12 &&
                                (!s.closed || std::fabs(m.volume - s.volume) <= s.area * tolerance.chord * 1.5 + 1e-15)
                            ? 1
                            : 0;
        }
    }
    std::cout << "[ compared ] meshed solids within tolerance of OpenCASCADE's exact values: " << agreeing << " of "
              << solids << "\n";
}

} // namespace
