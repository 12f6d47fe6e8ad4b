/* libFuzzer target: the whole import through the library.  Each input is written as a
 * model file and imported with VELMOR_import twice, into "DO_NOT_SAVE" (the work part)
 * and into a part of a scratch folder, against the stand-in platform.  Besides not
 * crashing, leaking or raising anything but a host error, an import that fails leaves
 * the host model as it was, no undo mark of its own, host memory at its baseline, the
 * kernel with no entity of the read, a sound host heap, and the kernel's callbacks the
 * host's again.  A broken promise traps, so the fuzzer keeps the input. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "library_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"

namespace {

void require(bool promise)
{
    if (!promise)
        __builtin_trap();
}

struct Baseline {
    std::string host_model;
    long long bytes_in_use = 0;
    long kernel_entities = 0;
};

Baseline take_baseline()
{
    Baseline baseline;
    baseline.host_model = host_model_dump();
    baseline.bytes_in_use = qsim::bytes_in_use();
    baseline.kernel_entities = kernel_entities_besides_definitions();
    return baseline;
}

/* Imports the model into target; true when it completed, false when it raised a host
 * error (anything else escaping traps). */
bool import(const std::string& model, const std::string& target)
{
    const double csys[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double origin[3] = {0, 0, 0};
    int n_bodies = 0;
    unsigned int* bodies = nullptr;
    VELMOR_import_o_s options = {};
    options.heal_bodies = true;
    options.simplify_bodies = true;
    options.optimize_bodies = true;
    bool completed = true;
    try {
        VELMOR_import(model.c_str(), target.c_str(), "", options, IP_ORIG, csys, origin, 1.0, &n_bodies, &bodies);
    } catch (const Quennic::Error::Exception&) {
        completed = false;
    } catch (...) {
        require(false);
    }
    SM_free(bodies);
    return completed;
}

void check_failed_import_left_nothing(const Baseline& baseline)
{
    require(host_model_dump() == baseline.host_model);
    for (const std::string& mark : qsim::undo_marks())
        require(mark != "VELMOR_import");
    require(qsim::bytes_in_use() == baseline.bytes_in_use);
    require(kernel_entities_besides_definitions() == baseline.kernel_entities);
    require(SM_validate_all() == 0);
    BM_MEMORY_alloc_f_t alloc_fn = nullptr, host_alloc = nullptr;
    BM_MEMORY_free_f_t free_fn = nullptr, host_free = nullptr;
    BM_MEMORY_ask_callbacks(&alloc_fn, &free_fn);
    qsim::host_kernel_allocator(&host_alloc, &host_free);
    require(alloc_fn == host_alloc && free_fn == host_free);
    BM_ERROR_handler_f_t handler = nullptr;
    BM_ERROR_ask_callbacks(&handler);
    require(handler == qsim::host_kernel_error_handler());
}

void import_and_check(const std::string& model, const std::string& target)
{
    reset_library();
    Baseline baseline = take_baseline();
    if (!import(model, target))
        check_failed_import_left_nothing(baseline);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = make_scratch_dir("import-fuzz");
    static const std::string output = (std::filesystem::path(folder) / "out").string();
    std::filesystem::create_directories(output);
    std::string model = write_model(folder, "model.asm", std::string(reinterpret_cast<const char*>(data), size));

    import_and_check(model, "DO_NOT_SAVE");
    import_and_check(model, to_host(output) + "\\fuzz.prt");

    reset_library();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(output, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    return 0;
}
