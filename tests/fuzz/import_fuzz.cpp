/* libFuzzer target: the whole import through the library.  Each input is written as a
 * model file and imported with VELMOR_import twice, into "DO_NOT_SAVE" (the work part)
 * and into a part of a scratch folder, against the stand-in platform.  Besides not
 * crashing or leaking, every import keeps the promises of import_promises.h; a broken
 * promise traps, so the fuzzer keeps the input. */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include "import_promises.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = make_scratch_dir("import-fuzz");
    static const std::string output = (std::filesystem::path(folder) / "out").string();
    std::filesystem::create_directories(output);
    std::string model = write_model(folder, "model.asm", std::string(reinterpret_cast<const char*>(data), size));

    for (const std::string& target : {std::string("DO_NOT_SAVE"), to_host(output) + "\\fuzz.prt"}) {
        std::string broken = import_keeps_its_promises(model, target);
        if (!broken.empty()) {
            std::fprintf(stderr, "import into %s:%s\n", target.c_str(), broken.c_str());
            __builtin_trap();
        }
    }

    reset_library();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(output, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    return 0;
}
