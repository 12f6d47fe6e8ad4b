/* The shared STEP files imported end to end through the library: read, repaired, placed,
 * transferred and rebuilt as host parts with instances, each distinct component once. */
#include <gtest/gtest.h>
#include <filesystem>
#include <set>
#include "platform_fixture.h"
#include "sim/quennic_sim.h"
#include "velmor_internal.h"

namespace {

// Imports three shared STEP assemblies through VELMOR_import, each on a freshly reset platform,
// and counts what the host model then holds: saved files, instances, bodies and units. The fixture
// skips the test when the step folder is absent, and otherwise clears the library's session first.
// The expected counts sit in one table, so a further file needs just one more row.
class StepImport : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        if (!std::filesystem::is_directory(std::string(VELMOR_SHARED_DATA) + "/step"))
            GTEST_SKIP() << "the shared STEP files are not here (" << VELMOR_SHARED_DATA << "/step)";
        // The session is a global that outlives a test. It is shut down before being overwritten,
        // and fields set by an earlier test in this process do not carry over.
        VELMOR_bv_shutdown();
        velmor_session = velmor__session_s{};
    }
};

TEST_F(StepImport, EveryAssemblyBecomesHostPartsWithItsInstances)
{
    struct Case {
        const char* file;
        size_t assemblies; /* distinct, the top one included */
        size_t bodies;     /* distinct solids */
        size_t instances;  /* usages */
    };
    const Case cases[] = {
        {"as1_pe_203.stp", 4, 5, 13},
        {"dm1-pe-214.stp", 2, 3, 6},
        {"s1_pe_214/s1_pe_214.stp", 5, 8, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        reset_platform();
        std::string folder = make_scratch_dir("step-import");
        std::string model = to_host(std::string(VELMOR_SHARED_DATA) + "/step/" + c.file);
        std::string target = to_host(folder) + "\\top.prt";
        const double csys[9] = {};
        const double origin[3] = {};
        int n_bodies = 0;
        unsigned int* bodies = nullptr;
        VELMOR_import_o_s options = {};
        options.inch_units = true;
        ASSERT_NO_THROW(VELMOR_import(model.c_str(), target.c_str(), "", options, IP_ORIG, csys, origin, 1.0,
                                      &n_bodies, &bodies));
        EXPECT_EQ(n_bodies, 1);
        EXPECT_EQ(bodies, nullptr);

        std::vector<std::string> saves = qsim::saved_files();
        // A sub-assembly can be saved more than once, so the list becomes a set before it is
        // counted.
        std::set<std::string> saved(saves.begin(), saves.end());
        // For as1_pe_203.stp this is 4 + 5 = 9 files; the top part is already among the 4.
        EXPECT_EQ(saved.size(), c.assemblies + c.bodies) << "one file per distinct component and the top part";
        ASSERT_FALSE(saves.empty());
        EXPECT_EQ(saves.back(), target) << "the top-level part is saved last";
        size_t instances = 0, host_bodies = 0;
        for (const qsim::PartRecord& part : qsim::parts()) {
            // The host also holds parts the import did not save, such as the work part.
            if (saved.count(part.file_name) == 0)
                continue;
            instances += part.instances.size();
            host_bodies += part.bodies.size();
            EXPECT_EQ(part.units, PART_UNITS_INCHES);
        }
        EXPECT_EQ(instances, c.instances);
        EXPECT_EQ(host_bodies, c.bodies);
        EXPECT_EQ(qsim::undo_marks(), std::vector<std::string>{"VELMOR_import"});
    }
}

} // namespace
