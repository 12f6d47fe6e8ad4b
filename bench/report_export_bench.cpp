/* What the host program's report page and glTF export cost beside the import they come
 * from, on one assembly of 1,000 components and 10,000 instances (flat, one box part per
 * component), all in one run: velmor-host run as a person runs it, each command its own
 * process, timed from outside.
 *
 * Counters (per iteration, milliseconds): import_ms, "velmor-host import" without a
 * report (process start, library, import, saves), and import_call_ms, the import call
 * alone as the host program times it ("import call: ..."); with_report_ms, the same
 * import with --report; report_ms, the difference, and page_ms, the page alone as the
 * host program times it ("report: PATH (... s)": each body's geometry and mesh taken,
 * the page with its drawings written); export_ms, "velmor-host export" of the saved top part to .glb (process
 * start, reading the part files, writing); page_bytes and glb_bytes; and, where Chromium
 * is installed, page_load_ms: headless Chromium dumping the page's DOM, less the same on
 * an empty page. */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include "bench_models.h"
#include "platform_fixture.h"
#include "sim/sim.h"

namespace {

const char* const chromium = "/usr/bin/chromium";

std::string shell_quoted(const std::string& text)
{
    return "'" + text + "'";
}

/* Wall time of a shell command, in milliseconds, and what it printed; -1 when it fails. */
double run_ms(const std::string& command, std::string* output = nullptr)
{
    auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return -1.0;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output != nullptr)
            output->append(buffer, n);
    int status = pclose(pipe);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? ms : -1.0;
}

/* The seconds velmor-host printed after `label` on one of its lines, in milliseconds (0
 * when it printed none). */
double printed_ms(const std::string& output, const std::string& label)
{
    size_t at = output.find(label);
    return at == std::string::npos ? 0.0 : 1000.0 * std::atof(output.c_str() + at + label.size());
}

double chromium_dump_ms(const std::string& scratch, const std::string& url)
{
    std::string profile = scratch + "/chromium-profile";
    std::string command = std::string("timeout 300 ") + chromium +
                          " --headless --disable-gpu --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --user-data-dir=" + shell_quoted(profile) +
                          (geteuid() == 0 ? " --no-sandbox" : "") + " --dump-dom " + shell_quoted(url);
    double ms = run_ms(command);
    std::filesystem::remove_all(profile);
    return ms;
}

void BM_HostReportAndExport(benchmark::State& state)
{
    AssemblyShape shape{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), AssemblyLayout::flat, false};
    std::string key = "report-asm-" + std::to_string(shape.n_components) + "-" + std::to_string(shape.n_instances);
    std::string model = sim::native_path(bench_model_file(key, ".asm", [&] { return assembly_model_json(shape); }));
    std::string host = shell_quoted(VELMOR_HOST_PROGRAM);
    bool with_chromium = access(chromium, X_OK) == 0;
    double import_ms = 0, with_report_ms = 0, export_ms = 0, page_load_ms = 0, import_call_ms = 0, page_ms = 0;
    double page_bytes = 0, glb_bytes = 0;
    for (auto _ : state) {
        std::string scratch = make_scratch_dir("report-export-bench");
        std::filesystem::create_directories(scratch + "/plain");
        std::filesystem::create_directories(scratch + "/reported");
        std::string plain_output, reported_output;
        double plain = run_ms(host + " import " + shell_quoted(model) + " " + shell_quoted(scratch + "/plain/top.prt"),
                              &plain_output);
        std::string page = scratch + "/reported/page.html";
        double reported = run_ms(host + " import " + shell_quoted(model) + " " + shell_quoted(scratch + "/reported/top.prt") +
                                 " --report " + shell_quoted(page), &reported_output);
        double exported = run_ms(host + " export " + shell_quoted(scratch + "/reported/top.prt") + " " +
                                 shell_quoted(scratch + "/top.glb"));
        if (plain < 0 || reported < 0 || exported < 0) {
            state.SkipWithError("a velmor-host command failed");
            std::filesystem::remove_all(scratch);
            break;
        }
        import_ms += plain, with_report_ms += reported, export_ms += exported;
        import_call_ms += printed_ms(plain_output, "import call: ");
        page_ms += printed_ms(reported_output.substr(reported_output.rfind("\nreport: ") + 1), " (");
        page_bytes = static_cast<double>(std::filesystem::file_size(page));
        glb_bytes = static_cast<double>(std::filesystem::file_size(scratch + "/top.glb"));
        if (with_chromium)
            page_load_ms += chromium_dump_ms(scratch, "file://" + page) - chromium_dump_ms(scratch, "about:blank");
        state.SetIterationTime((plain + reported + exported) / 1000.0);
        std::filesystem::remove_all(scratch);
    }
    double n = static_cast<double>(state.iterations());
    if (n == 0)
        return;
    state.counters["import_ms"] = import_ms / n;
    state.counters["with_report_ms"] = with_report_ms / n;
    state.counters["report_ms"] = (with_report_ms - import_ms) / n;
    state.counters["export_ms"] = export_ms / n;
    state.counters["import_call_ms"] = import_call_ms / n;
    state.counters["page_ms"] = page_ms / n;
    state.counters["page_bytes"] = page_bytes;
    state.counters["glb_bytes"] = glb_bytes;
    if (with_chromium)
        state.counters["page_load_ms"] = page_load_ms / n;
}

} // namespace

BENCHMARK(BM_HostReportAndExport)->Args({1000, 10000})->Args({100, 1000})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
