/* "velmor-host import": sets the host up as asked, loads the library, imports, and says
 * what happened: progress, the reader's log lines, the parts saved, the conversion
 * summary, or the error and the roll-back. */
#include <cstdio>
#include <filesystem>
#include <string>
#include "host_commands.h"
#include "host_report.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor_loader.h"

#if defined(_WIN32)
#  include <io.h>
#  define isatty _isatty
#  define fileno _fileno
#else
#  include <unistd.h>
#endif

namespace {

bool quiet = false;
bool progress_on_terminal = false;
ImportReport* recording_report = nullptr; /* the import's report, fed by the callbacks */

void host_log_callback(int severity, int code, const char* text)
{
    if (recording_report != nullptr)
        recording_report->callback_line(severity, code, text);
    if (quiet || text == nullptr)
        return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (progress_on_terminal)
        std::fputs("\r\033[K", stderr);
    std::printf("  %s\n", line.c_str());
}

int host_progress_callback(double fraction, int*)
{
    if (recording_report != nullptr)
        recording_report->progress(fraction);
    if (quiet)
        return 0;
    int percent = static_cast<int>(fraction * 100.0 + 0.5);
    if (progress_on_terminal) {
        int filled = percent / 5;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(20 - filled, ' ').c_str(),
                     percent);
        if (percent >= 100)
            std::fputs("\n", stderr);
    } else {
        std::printf("\nprogress: %d%%\n", percent);
    }
    return 0;
}

/* The target in the host's syntax; DO_NOT_SAVE passes as it is. */
std::string target_for_host(const std::string& target)
{
    if (target == "DO_NOT_SAVE")
        return target;
    return sim::host_path(std::filesystem::absolute(target).lexically_normal().string());
}

void set_up_host(const HostOptions& options)
{
    qsim::set_checking_level(options.checking_level);
    for (const std::string& flag : options.debug_flags)
        qsim::set_debug_flag(flag, true);
    for (const auto& variable : options.environment)
        qsim::set_env(variable.first, variable.second.c_str());
    if (options.heal_geometry)
        qsim::set_env("ZRII_ProE_HEAL_GEOMETRY", "1");
    if (options.mendrix)
        qsim::set_env("ZRII_ProE_BV_MENDRIX", "1");
    qsim::set_zrmanager_active(options.zrmanager);
    for (const std::string& part : options.database_parts)
        qsim::zrmgr_add_part(part);
}

} // namespace

int run_import(const HostOptions& options)
{
    const std::string& model = options.positional[0];
    const std::string& target = options.positional[1];
    if (!std::filesystem::exists(model)) {
        std::fprintf(stderr, "velmor-host: model file '%s' does not exist\n", model.c_str());
        return 2;
    }
    if (target != "DO_NOT_SAVE") {
        std::filesystem::path folder = std::filesystem::absolute(target).parent_path();
        if (!std::filesystem::is_directory(folder)) {
            std::fprintf(stderr, "velmor-host: output folder '%s' does not exist\n", folder.string().c_str());
            return 2;
        }
    }
    quiet = options.quiet;
    progress_on_terminal = isatty(fileno(stderr)) != 0;

    set_up_host(options);
    VelmorLibrary library;
    std::string error;
    if (!velmor_load(&library, &error)) {
        std::fprintf(stderr, "velmor-host: %s\n", error.c_str());
        return 1;
    }

    std::string host_model = sim::host_path(model);
    std::string host_target = target_for_host(target);
    std::string host_log = options.log_file.empty() ? "" : sim::host_path(options.log_file);
    ImportReport report(options, host_model, host_target);
    recording_report = &report;

    int exit_status = 0;
    int n_bodies = 0;
    unsigned int* bodies = nullptr;
    try {
        VELMOR_callbacks_s callbacks = {host_log_callback, host_progress_callback, nullptr};
        library.initialize(&callbacks);
        report.before_import();
        if (!options.faults.empty()) {
            const HostFault& fault = options.faults[0];
            sim::fault_arm(fault.call, fault.nth, fault.code,
                           fault.persistent ? sim::FaultMode::from_then_on : sim::FaultMode::once);
        }
        std::printf("importing %s into %s\n", model.c_str(), target.c_str());
        if (options.flag_form) {
            library.import_flags(host_model.c_str(), host_target.c_str(), host_log.c_str(), options.inch_units,
                                 options.nonmanifold, options.layer_mode, options.csys, options.origin,
                                 options.scale, &n_bodies, &bodies);
        } else {
            VELMOR_import_o_s import_options = {};
            import_options.inch_units = options.inch_units;
            import_options.export_nonmanifold_faces = options.nonmanifold;
            import_options.heal_bodies = options.heal;
            import_options.simplify_bodies = options.simplify;
            import_options.optimize_bodies = options.optimize;
            library.import(host_model.c_str(), host_target.c_str(), host_log.c_str(), import_options,
                           options.layer_mode, options.csys, options.origin, options.scale, &n_bodies, &bodies);
        }
        report.after_import();
        sim::fault_clear();
        report.import_succeeded(n_bodies, bodies);
    } catch (const Quennic::Error::Exception& failure) {
        report.after_import();
        sim::fault_clear();
        report.import_failed(failure.askCode(), failure.askMessage());
        exit_status = 1;
    } catch (const std::exception& failure) {
        report.after_import();
        sim::fault_clear();
        report.import_failed(-1, failure.what());
        exit_status = 1;
    } catch (...) {
        report.after_import();
        sim::fault_clear();
        report.import_failed(-1, "an error that is no standard exception (for example a missing repair library)");
        exit_status = 1;
    }

    int summary[4] = {0, 0, 0, 0};
    library.get_conversion_summary(&summary[0], &summary[1], &summary[2], &summary[3]);
    report.summary(summary);
    recording_report = nullptr;
    report.print();
    if (!options.report_file.empty() && !report.write_html(options.report_file))
        exit_status = exit_status == 0 ? 1 : exit_status;
    if (bodies != nullptr)
        SM_free(bodies);
    try {
        library.shutdown();
    } catch (const std::exception&) {
    }
    velmor_unload(&library);
    return exit_status;
}
