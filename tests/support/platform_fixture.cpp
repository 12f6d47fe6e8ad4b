/* Shared test fixture: resets the stand-in platform and provides scratch folders. */
#include "platform_fixture.h"

#include <chrono>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "sim/bvkernel_sim.h"
#include "sim/bvmendrix_sim.h"
#include "sim/bvproe_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

// Puts the simulated platform back to a known state before each test and gives tests scratch
// folders, path conversion, small file helpers and text dumps of the host model.
// PlatformTest::SetUp calls reset_platform, which a test may also call again between cases.
// Scratch folders are collected in one process-wide list and removed at exit, so a reset leaves
// them on disk.
void reset_platform()
{
    sim::fault_clear();
    sim::fault_record_names(true);
    sim::journal_clear();
    qsim::set_checking_level(0);
    for (const char* flag : {"VELMOR_debug_trace", "VELMOR_debug_memory", "VELMOR_debug_save_transmit_file",
                             "VELMOR_debug_check_bodies"})
        qsim::set_debug_flag(flag, false);
    qsim::set_zrmanager_active(false);
    qsim::reset();
    // The kernel's process-wide state as the host set it up at start-up.
    static BM_logical_t host_check_arguments = [] {
        // The lambda runs once, at the first reset in the process; later resets put back the value
        // read then, whatever a test has set since.
        BM_logical_t check = BM_false;
        BM_SESSION_ask_check_arguments(&check);
        return check;
    }();
    qsim::register_kernel_callbacks();
    BM_SESSION_set_check_arguments(host_check_arguments);
    rsim::reset();
    BVB_sim_reset();
    DEBUG_indentation = 0;
}

void PlatformTest::SetUp() { reset_platform(); }

// A failed ASSERT leaves a test before its own fault_clear, so armed faults are also cleared here.
void PlatformTest::TearDown() { sim::fault_clear(); }

namespace {

/* Every scratch folder made in this process, removed when it exits. */
std::vector<std::filesystem::path>& scratch_dirs()
{
    static std::vector<std::filesystem::path> dirs;
    return dirs;
}

void remove_scratch_dirs()
{
    for (const std::filesystem::path& dir : scratch_dirs()) {
        // The error_code overload keeps a failed removal from throwing; an exception leaving an
        // exit handler would end in std::terminate.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

} // namespace

std::string make_scratch_dir(const std::string& label)
{
    // Zero marks the first call, which registers the exit handler. The pre-increment below then
    // puts 1, 2, 3 into the names, so two folders with the same label and clock reading still
    // differ.
    static int serial = 0;
    if (serial == 0) {
        scratch_dirs(); // made before the exit handler is registered, so it outlives it
        std::atexit(remove_scratch_dirs);
    }
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("velmor-" + label + "-" + std::to_string(stamp) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(dir);
    scratch_dirs().push_back(dir);
    return dir.string();
}

std::string to_host(const std::string& native) { return sim::host_path(native); }

void write_file(const std::string& native_path, const std::string& text)
{
    std::ofstream out(native_path, std::ios::binary);
    out << text;
}

std::string read_file(const std::string& native_path)
{
    std::ifstream in(native_path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& native_path) { return std::filesystem::exists(native_path); }

std::string source_file(const std::string& relative)
{
#if defined(_WIN32)
    // The build tree's folders are seen through Wine's drive Z:.
    return std::string("Z:") + VELMOR_TEST_SOURCE_DIR + "/" + relative;
#else
    return std::string(VELMOR_TEST_SOURCE_DIR) + "/" + relative;
#endif
}

std::string write_model(const std::string& folder, const std::string& name, const std::string& json)
{
    std::string native = (std::filesystem::path(folder) / name).string();
    write_file(native, json);
    return to_host(native);
}

std::string host_model_dump()
{
    std::istringstream all(qsim::canonical_dump());
    std::string dump, line;
    // Compares the 12 characters of the word at the start of the line. getline drops the line end,
    // so it is put back on the lines kept.
    while (std::getline(all, line))
        if (line.compare(0, 12, "kernel_alive") != 0)
            dump += line + "\n";
    return dump;
}

long kernel_entities_besides_definitions()
{
    return bvk::alive_count() - bvk::alive_count_of_class(BM_CLASS_attdef);
}
