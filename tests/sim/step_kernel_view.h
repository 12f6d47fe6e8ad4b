/* What a STEP read left in the stand-in kernel, as the STEP test programs look at it:
 * attribute values by definition name, the instances of an assembly with their parts,
 * names and matrices, and the count of entities a read makes.  Shared by
 * tests/sim/step_tests.cpp and tests/step_real/step_real_tests.cpp. */
#ifndef TESTS_SIM_STEP_KERNEL_VIEW_H
#define TESTS_SIM_STEP_KERNEL_VIEW_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/bvkernel_sim.h"

namespace step_view {

inline const bvk::AttribInfo* attribute(BM_ENTITY_t owner, const std::string& definition, bvk::AttribInfo& found)
{
    for (const bvk::AttribInfo& a : bvk::attribs_of(owner))
        if (a.definition == definition) {
            found = a;
            return &found;
        }
    return nullptr;
}

inline std::string text(BM_ENTITY_t owner, const std::string& definition)
{
    bvk::AttribInfo a;
    return attribute(owner, definition, a) ? a.text : std::string();
}

inline std::vector<double> doubles(BM_ENTITY_t owner, const std::string& definition)
{
    bvk::AttribInfo a;
    return attribute(owner, definition, a) ? a.doubles : std::vector<double>();
}

inline std::vector<int> ints(BM_ENTITY_t owner, const std::string& definition)
{
    bvk::AttribInfo a;
    return attribute(owner, definition, a) ? a.ints : std::vector<int>();
}

struct Placed {
    BM_ENTITY_t part = 0;
    std::string name; /* its "KRD/TYSA_NAME" */
    double m[4][4] = {};
};

inline std::vector<Placed> instances_of(BM_ENTITY_t assembly)
{
    std::vector<Placed> placed;
    int n = 0;
    BM_ENTITY_t* tags = nullptr;
    EXPECT_EQ(BM_ASSEMBLY_ask_instances(assembly, &n, &tags), BM_ERROR_none);
    for (int i = 0; i < n; ++i) {
        BM_INSTANCE_sf_t sf{};
        EXPECT_EQ(BM_INSTANCE_ask(tags[i], &sf), BM_ERROR_none);
        Placed p;
        p.part = sf.part;
        p.name = text(tags[i], "KRD/TYSA_NAME");
        EXPECT_TRUE(bvk::transf_matrix(sf.transf, p.m));
        placed.push_back(p);
    }
    if (tags)
        BM_MEMORY_free(tags);
    return placed;
}

/* One body placed in the whole tree of a read: the instance names from the top down, and
 * the composed placement (the body's coordinates to the top's). */
struct Leaf {
    BM_ENTITY_t body = 0;
    std::vector<std::string> path;
    double m[4][4] = {};
};

inline void collect_leaves(BM_ENTITY_t part, const std::vector<std::string>& path, const double world[4][4],
                           std::vector<Leaf>& out)
{
    if (bvk::class_of(part) != BM_CLASS_assembly) {
        Leaf leaf;
        leaf.body = part;
        leaf.path = path;
        std::copy(&world[0][0], &world[0][0] + 16, &leaf.m[0][0]);
        out.push_back(leaf);
        return;
    }
    for (const Placed& i : instances_of(part)) {
        double m[4][4] = {};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 4; ++k)
                    m[r][c] += world[r][k] * i.m[k][c];
        std::vector<std::string> deeper = path;
        deeper.push_back(i.name);
        collect_leaves(i.part, deeper, m, out);
    }
}

/* Every body placed under the top entities of a read. */
inline std::vector<Leaf> leaves(const std::vector<int>& top)
{
    const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::vector<Leaf> out;
    for (int t : top)
        collect_leaves(t, {}, identity, out);
    return out;
}

/* Entities a read makes, and must take away again when it fails. */
inline long made_entities()
{
    long n = 0;
    for (int c : {BM_CLASS_body, BM_CLASS_assembly, BM_CLASS_instance, BM_CLASS_transf, BM_CLASS_attrib})
        n += bvk::alive_count_of_class(c);
    return n;
}

/* A matrix against a rotation given by its columns and a translation (metres). */
inline void expect_placement(const double m[4][4], const std::vector<std::vector<double>>& columns,
                             const std::vector<double>& t, double tolerance, const std::string& what)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(m[r][c], columns[static_cast<size_t>(c)][static_cast<size_t>(r)], tolerance)
                << what << " [" << r << "][" << c << "]";
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(m[r][3], t[static_cast<size_t>(r)], tolerance) << what << " translation " << r;
    EXPECT_NEAR(m[3][3], 1.0, tolerance) << what;
}

} // namespace step_view

#endif
