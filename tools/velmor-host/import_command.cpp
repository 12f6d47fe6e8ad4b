/* "velmor-host import", and the library session that it and "import-dir" share: sets the
 * host up as asked, loads the library, imports, and says what happened: progress, the
 * reader's log lines, the library's trace, the parts saved, the conversion summary, what
 * did not arrive, or the error and the roll-back. */
#include <cstdio>
#include <filesystem>
#include <string>
#include "host_commands.h"
#include "host_console.h"
#include "host_report.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor_loader.h"

namespace {

ImportReport* recording_report = nullptr; /* the import's report, fed by the callbacks */
FILE* trace_file = nullptr;               /* --trace-file; standard error when null */

void host_log_callback(int severity, int code, const char* text)
{
    if (recording_report != nullptr)
        recording_report->callback_line(severity, code, text);
    if (console_quiet() || text == nullptr)
        return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    console_line("  %s", line.c_str());
}

int host_progress_callback(double fraction, int*)
{
    if (recording_report != nullptr)
        recording_report->progress(fraction);
    console_progress(fraction);
    return 0;
}

void show_trace_line(const std::string& line)
{
    if (trace_file != nullptr)
        std::fprintf(trace_file, "%s\n", line.c_str());
    else
        console_error_line("%s", line.c_str());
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

std::string model_file_problem(const std::string& model)
{
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(model, error);
    if (!std::filesystem::exists(status))
        return "model file '" + model + "' does not exist";
    if (!std::filesystem::is_regular_file(status))
        return "model file '" + model + "' is not a regular file";
    FILE* file = std::fopen(model.c_str(), "rb");
    if (file == nullptr)
        return "model file '" + model + "' cannot be read";
    std::fclose(file);
    return "";
}

bool open_import_session(const HostOptions& options, VelmorLibrary* library)
{
    console_set_up(options.quiet);
    set_up_host(options);
    if (!options.trace_file.empty()) {
        trace_file = std::fopen(options.trace_file.c_str(), "w");
        if (trace_file == nullptr) {
            console_error_line("velmor-host: the trace file %s cannot be written", options.trace_file.c_str());
            return false;
        }
    }
    std::string error;
    if (!velmor_load(library, &error)) {
        console_error_line("velmor-host: %s", error.c_str());
        return false;
    }
    VELMOR_callbacks_s callbacks = {host_log_callback, host_progress_callback, nullptr};
    try {
        library->initialize(&callbacks);
    } catch (const Quennic::Error::Exception& failure) {
        console_error_line("velmor-host: the library did not start: error %d: %s", failure.askCode(),
                           failure.askMessage());
        velmor_unload(library);
        return false;
    }
    return true;
}

void close_import_session(VelmorLibrary* library)
{
    try {
        library->shutdown();
    } catch (const std::exception&) {
    }
    velmor_unload(library);
    if (trace_file != nullptr)
        std::fclose(trace_file);
    trace_file = nullptr;
    console_finish();
}

void import_one(VelmorLibrary& library, const HostOptions& options, const std::string& model,
                const std::string& target, ImportReport* report)
{
    std::string host_model = sim::host_path(model);
    std::string host_target = target_for_host(target);
    std::string host_log = options.log_file.empty() ? "" : sim::host_path(options.log_file);
    recording_report = report;

    int n_bodies = 0;
    unsigned int* bodies = nullptr;
    report->before_import();
    if (!options.faults.empty()) {
        const HostFault& fault = options.faults[0];
        sim::fault_arm(fault.call, fault.nth, fault.code,
                       fault.persistent ? sim::FaultMode::from_then_on : sim::FaultMode::once);
    }
    if (options.trace)
        qsim::set_trace_listener(show_trace_line);
    try {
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
        report->after_import();
        report->import_succeeded(n_bodies, bodies);
    } catch (const Quennic::Error::Exception& failure) {
        report->after_import();
        report->import_failed(failure.askCode(), failure.askMessage());
    } catch (const std::exception& failure) {
        report->after_import();
        report->import_failed(-1, failure.what());
    } catch (...) {
        report->after_import();
        report->import_failed(-1, "an error that is no standard exception (for example a missing repair library)");
    }
    qsim::set_trace_listener(nullptr);
    if (trace_file != nullptr)
        std::fflush(trace_file);
    sim::fault_clear();

    int summary[4] = {0, 0, 0, 0};
    library.get_conversion_summary(&summary[0], &summary[1], &summary[2], &summary[3]);
    report->summary(summary);
    recording_report = nullptr;
    if (bodies != nullptr)
        SM_free(bodies);
}

int run_import(const HostOptions& options)
{
    const std::string& model = options.positional[0];
    const std::string& target = options.positional[1];
    std::string problem = model_file_problem(model);
    if (!problem.empty()) {
        std::fprintf(stderr, "velmor-host: %s\n", problem.c_str());
        return 1;
    }
    if (target != "DO_NOT_SAVE") {
        std::filesystem::path folder = std::filesystem::absolute(target).parent_path();
        if (!std::filesystem::is_directory(folder)) {
            std::fprintf(stderr, "velmor-host: output folder '%s' does not exist\n", folder.string().c_str());
            return 1;
        }
    }
    VelmorLibrary library;
    if (!open_import_session(options, &library))
        return 1;
    ImportReport report(options, sim::host_path(model), target_for_host(target));
    console_line("importing %s into %s", model.c_str(), target.c_str());
    import_one(library, options, model, target, &report);
    report.print();
    if (!options.report_file.empty())
        report.write_html(options.report_file);
    close_import_session(&library);
    return report.exit_status();
}
