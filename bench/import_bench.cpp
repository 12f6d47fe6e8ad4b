/* What an import costs and how it grows: part imports of N bodies of F faces, assembly
 * imports of N components and M instances (flat or with shared sub-assemblies, saved or
 * "DO_NOT_SAVE", plain files or database parts), and the assembly clean-up alone.  Each run imports into a freshly
 * reset stand-in platform through VELMOR_import; only the import itself is timed.
 *
 * Counters (per import): peak_bytes, the host memory manager's high-water mark above
 * what was in use before the import; left_bytes, what the import left allocated beyond
 * the array that the caller owns (0 when nothing leaks); peak_rss_bytes, the process's
 * peak resident memory during the import (VmHWM, restarted before it) and rss_before
 * what was resident when it began; kept_after_reset_bytes, what stays resident after
 * the platform is reset again beyond what was resident before the import (the
 * allocator's free pages given back) and kept_heap_bytes what stays allocated (malloc's
 * bytes in use; the library's lists of its last import are let go first); user_ms and
 * system_ms, the process's user and system processor time during the import (a saved
 * import's system time is mostly its file writes, as the floor's is); cleanup_ms, the
 * part of the import spent in the library's clean-up of the kernel assembly tree (the
 * search that the system states), timed inside that very import; and the sizes of the
 * model.  A saved import also measures its I/O floor in the same run:
 * io_floor_ms, the time to write the same files with the same bytes, the way the host
 * writes them (a temporary file renamed over the part file), into a fresh folder.
 * scripts/bench.sh turns them into per-face, per-component and per-instance figures. */
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include "bench_models.h"
#include "platform_fixture.h"
#include "sim/bvkernel_sim.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#include "velmor.h"
#include "velmor_internal.h"

namespace {

const double identity_csys[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
/* A placement that asks for something, so every body is really moved. */
const double destination_origin[3] = {100, 0, 0};

void ignore_log_line(int, int, const char*) {}

/* A "Vm..." line of /proc/self/status in bytes (0 when it cannot be read). */
long long process_status_bytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atoll(line.c_str() + length + 1) * 1024;
    return 0;
}

/* Restarts the peak resident memory (VmHWM) at what is resident now; returns it.  The
 * allocator first gives back what it holds free, so that the peak counts what the
 * import itself makes resident. */
long long restart_resident_peak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return process_status_bytes("VmRSS");
}

/* The process's user and system processor time so far, in seconds. */
struct ProcessorTime {
    double user = 0;
    double system = 0;
};

ProcessorTime processor_time()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return {(double)usage.ru_utime.tv_sec + 1e-6 * (double)usage.ru_utime.tv_usec,
            (double)usage.ru_stime.tv_sec + 1e-6 * (double)usage.ru_stime.tv_usec};
}

/* The saved files, in the order the host saved them (a file saved twice twice), with
 * the bytes each holds at the end. */
struct SavedFile {
    std::string name;
    std::string bytes;
};

std::vector<SavedFile> saved_file_bytes()
{
    std::vector<SavedFile> files;
    for (const std::string& host_name : qsim::saved_files()) {
        std::string native = sim::native_path(host_name);
        files.push_back({std::filesystem::path(native).filename().string(), read_file(native)});
    }
    return files;
}

/* The I/O floor of a save: the same files written into a fresh folder as the host writes
 * a part file (a stream to a temporary file, renamed over the part file).  Seconds. */
double write_files_as_the_host_does(const std::vector<SavedFile>& files)
{
    std::string folder = make_scratch_dir("bench-io-floor");
    auto start = std::chrono::steady_clock::now();
    for (const SavedFile& file : files) {
        std::string path = folder + "/" + file.name;
        std::string temporary = path + ".saving";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(file.bytes.data(), (std::streamsize)file.bytes.size());
            out.flush();
        }
        std::rename(temporary.c_str(), path.c_str());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(folder);
    return seconds;
}

/* The clean-up's time inside the timed imports: the bench links with
 * --wrap=_Z28velmor__delete_assembly_treeiPKi, so the import's call of the clean-up comes
 * here (the clean-up's calls of itself stay inside its own file and are not wrapped). */
double timed_cleanup_seconds = 0;

} // namespace

extern "C" void __real__Z28velmor__delete_assembly_treeiPKi(int count, const int* assemblies);
extern "C" void __wrap__Z28velmor__delete_assembly_treeiPKi(int count, const int* assemblies)
{
    auto start = std::chrono::steady_clock::now();
    __real__Z28velmor__delete_assembly_treeiPKi(count, assemblies);
    timed_cleanup_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* The timed call alone, under a name of its own: scripts/bench.sh has callgrind collect
 * inside it only (a pattern on VELMOR_import would also match the lambdas inside it). */
__attribute__((noinline)) void bench_timed_import(const std::string& model, const std::string& qv_filename,
                                                  int* n_bodies, unsigned int** bodies)
{
    VELMOR_import_o_s options = {};
    VELMOR_import(model.c_str(), qv_filename.c_str(), "", options, IP_ORIG, identity_csys, destination_origin, 1.0,
                  n_bodies, bodies);
}

namespace {

struct ImportFigures {
    long long peak_bytes = 0;
    long long left_bytes = 0;
    long long caller_bytes = 0;
    int n_bodies = 0;
    size_t host_parts = 0;
    size_t host_bodies = 0;
    size_t host_faces = 0;
    size_t host_instances = 0;
    size_t saved_files = 0;
    long long rss_before = 0;
    long long peak_rss_bytes = 0;
    long long kept_after_reset_bytes = 0;
    long long heap_before = 0;     /* malloc's bytes in use before the import */
    long long kept_heap_bytes = 0; /* and after the reset that follows it, beyond that */
    double io_floor_seconds = 0; /* summed over the runs */
    double import_seconds = 0;   /* summed over the runs that measured a floor */
    double user_seconds = 0;     /* the imports' processor time, summed over the runs */
    double system_seconds = 0;
    double cleanup_seconds = 0;  /* the clean-up's share of the imports, summed */
};

/* A host as a session finds it: a fresh platform, the library's session started with a
 * log callback (so the "Saving" messages are made), no call-name recording. */
void fresh_host(bool managed)
{
    reset_platform();
    sim::fault_record_names(false);
    qsim::set_zrmanager_active(managed);
    VELMOR_callbacks_s callbacks = {ignore_log_line, nullptr, nullptr};
    VELMOR_initialize(&callbacks);
}

/* Runs the benchmark loop over imports of model; returns the figures of the last run
 * (false after SkipWithError). */
bool time_imports(benchmark::State& state, const std::string& model, bool save, bool managed,
                  ImportFigures* figures)
{
    for (auto _ : state) {
        state.PauseTiming();
        fresh_host(managed);
        std::string out_folder = make_scratch_dir("bench-out");
        std::string qv_filename = save ? to_host(out_folder) + "\\top.prt" : "DO_NOT_SAVE";
        figures->rss_before = restart_resident_peak();
        figures->heap_before = (long long)mallinfo2().uordblks;
        qsim::reset_memory_peak();
        SM_statistics_s before = {}, after = {};
        SM_ask_statistics(&before);
        int n_bodies = 0;
        unsigned int* bodies = nullptr;
        ProcessorTime processor_before = processor_time();
        timed_cleanup_seconds = 0;
        auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        try {
            bench_timed_import(model, qv_filename, &n_bodies, &bodies);
        } catch (const Quennic::Error::Exception& error) {
            state.PauseTiming();
            state.SkipWithError(("import failed: " + std::string(error.askMessage())).c_str());
            state.ResumeTiming();
            return false;
        }
        state.PauseTiming();
        double import_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ProcessorTime processor_after = processor_time();
        figures->user_seconds += processor_after.user - processor_before.user;
        figures->system_seconds += processor_after.system - processor_before.system;
        figures->cleanup_seconds += timed_cleanup_seconds;
        figures->peak_rss_bytes = process_status_bytes("VmHWM");
        SM_ask_statistics(&after);
        figures->caller_bytes = bodies ? (long long)SM_length(bodies) : 0;
        figures->peak_bytes = after.peak_bytes_in_use - before.bytes_in_use;
        figures->left_bytes = after.bytes_in_use - before.bytes_in_use - figures->caller_bytes;
        figures->n_bodies = n_bodies;
        SM_free(bodies);
        if (figures->host_parts == 0) { // the host model once: it costs as much as a small import
            for (const qsim::PartRecord& part : qsim::parts()) {
                ++figures->host_parts;
                figures->host_bodies += part.bodies.size();
                figures->host_instances += part.instances.size();
                for (const qsim::BodyRecord& body : part.bodies)
                    figures->host_faces += body.faces.size();
            }
            figures->saved_files = qsim::saved_files().size();
        }
        if (save) {
            figures->io_floor_seconds += write_files_as_the_host_does(saved_file_bytes());
            figures->import_seconds += import_seconds;
        }
        std::filesystem::remove_all(out_folder);
        // The library keeps its last import's component names and deleted parts until its
        // next import; let them go too, so that what stays is the stand-ins' alone.
        velmor__clear_component_files();
        std::vector<int>().swap(velmor_deleted_entities);
        reset_platform();
        malloc_trim(0);
        figures->kept_after_reset_bytes = process_status_bytes("VmRSS") - figures->rss_before;
        figures->kept_heap_bytes = (long long)mallinfo2().uordblks - figures->heap_before;
        state.ResumeTiming();
    }
    return true;
}

void report(benchmark::State& state, const ImportFigures& figures)
{
    state.counters["peak_bytes"] = (double)figures.peak_bytes;
    state.counters["left_bytes"] = (double)figures.left_bytes;
    state.counters["caller_bytes"] = (double)figures.caller_bytes;
    state.counters["host_parts"] = (double)figures.host_parts;
    state.counters["host_instances"] = (double)figures.host_instances;
    state.counters["saved_files"] = (double)figures.saved_files;
    state.counters["rss_before"] = (double)figures.rss_before;
    state.counters["peak_rss_bytes"] = (double)figures.peak_rss_bytes;
    state.counters["kept_after_reset_bytes"] = (double)figures.kept_after_reset_bytes;
    state.counters["kept_heap_bytes"] = (double)figures.kept_heap_bytes;
    state.counters["user_ms"] = 1000 * figures.user_seconds / (double)state.iterations();
    state.counters["system_ms"] = 1000 * figures.system_seconds / (double)state.iterations();
    state.counters["cleanup_ms"] = 1000 * figures.cleanup_seconds / (double)state.iterations();
    if (figures.io_floor_seconds > 0) {
        state.counters["io_floor_ms"] = 1000 * figures.io_floor_seconds / (double)state.iterations();
        state.counters["import_over_io_floor"] = figures.import_seconds / figures.io_floor_seconds;
    }
}

/* Args: bodies, faces per body, save (1) or "DO_NOT_SAVE" (0). */
void BM_import_part(benchmark::State& state)
{
    int n_bodies = (int)state.range(0), n_faces = (int)state.range(1);
    bool save = state.range(2) != 0;
    std::string model = bench_model_file("part-" + std::to_string(n_bodies) + "x" + std::to_string(n_faces), ".prt",
                                         [&] { return part_model_json(n_bodies, n_faces); });
    ImportFigures figures;
    if (!time_imports(state, model, save, false, &figures))
        return;
    if (figures.n_bodies != n_bodies || figures.host_bodies != (size_t)n_bodies ||
        figures.host_faces != (size_t)n_bodies * n_faces) {
        state.SkipWithError("the host did not get every body and face");
        return;
    }
    report(state, figures);
    state.counters["bodies"] = n_bodies;
    state.counters["faces"] = (double)n_bodies * n_faces;
}

/* Args: components, instances, layout (AssemblyLayout), save (1) or "DO_NOT_SAVE" (0),
 * every part instance under one name (1), the host's database manager active (1). */
void BM_import_assembly(benchmark::State& state)
{
    AssemblyShape shape = {(int)state.range(0), (int)state.range(1), (AssemblyLayout)state.range(2),
                           state.range(4) != 0};
    bool save = state.range(3) != 0;
    bool managed = state.range(5) != 0;
    std::string key = "assembly-" + std::to_string(shape.n_components) + "x" + std::to_string(shape.n_instances) +
                      "-layout" + std::to_string((int)shape.layout) + (shape.same_names ? "-same-names" : "");
    std::string model = bench_model_file(key, ".asm", [&] { return assembly_model_json(shape); });
    ImportFigures figures;
    if (!time_imports(state, model, save, managed, &figures))
        return;
    // The host holds its first work part, the top-level part when saving, and one part
    // per component; one host instance per model instance.
    size_t expected_parts = 1 + (save ? 1 : 0) + (size_t)shape.n_components;
    if (figures.host_parts != expected_parts || figures.host_instances != (size_t)shape.n_instances) {
        state.SkipWithError("the host did not get every component and instance");
        return;
    }
    report(state, figures);
    state.counters["components"] = shape.n_components;
    state.counters["instances"] = shape.n_instances;
}

/* The assembly clean-up alone (velmor__delete_assembly_tree over one kernel assembly of
 * M instances of N one-box parts), the part of an assembly import whose search of
 * velmor_deleted_entities is linear.  Args: components, instances. */
void BM_delete_assembly_tree(benchmark::State& state)
{
    int n_parts = (int)state.range(0), n_instances = (int)state.range(1);
    for (auto _ : state) {
        state.PauseTiming();
        reset_platform();
        sim::fault_record_names(false);
        std::vector<BM_ENTITY_t> parts;
        for (int i = 0; i < n_parts; ++i)
            parts.push_back(bvk::make_box(BM_BODY_type_solid, {0, 0, 0}, {0.01, 0.01, 0.01}));
        BM_ENTITY_t assembly = bvk::make_assembly();
        for (int k = 0; k < n_instances; ++k)
            bvk::add_instance(assembly, parts[k % n_parts], BM_ENTITY_null);
        state.ResumeTiming();
        velmor__delete_assembly_tree(1, &assembly);
        state.PauseTiming();
        bool all_gone = velmor_deleted_entities.size() == (size_t)n_parts + 1 && !bvk::alive(assembly);
        velmor_deleted_entities.clear();
        state.ResumeTiming();
        if (!all_gone) {
            state.SkipWithError("the clean-up left kernel entities");
            return;
        }
    }
    state.counters["components"] = n_parts;
    state.counters["instances"] = n_instances;
}

/* The grid: sizes doubling by 10 so that growth exponents come from a log-log fit. */
void part_grid(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"bodies", "faces", "save"});
    for (int n_bodies : {1, 10, 100, 1000, 10000})
        bench->Args({n_bodies, 6, 1});
    for (int n_faces : {60, 600, 1000}) // with bodies:10/faces:6 above
        bench->Args({10, n_faces, 1});
    for (int n_faces : {60, 600})
        bench->Args({100, n_faces, 1});
    bench->Args({1000, 100, 1});
    for (int n_bodies : {100, 1000, 10000})
        bench->Args({n_bodies, 6, 0});
}

void assembly_grid(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"components", "instances", "layout", "save", "same_names", "managed"});
    for (AssemblyLayout layout : {AssemblyLayout::flat, AssemblyLayout::shared_tenth})
        for (int save : {1, 0}) {
            for (int n : {100, 1000, 10000}) // N and 10N instances
                bench->Args({n, 10 * n, (int)layout, save, 0, 0});
            if (!save) // the largest: minutes, not saved (its files would take gigabytes)
                bench->Args({100000, 1000000, (int)layout, save, 0, 0});
            for (int m : {1000, 100000})     // N fixed, M from N to 100N
                bench->Args({1000, m, (int)layout, save, 0, 0});
            for (int n : {100, 10000})       // M fixed, N from M/100 to M
                bench->Args({n, 10000, (int)layout, save, 0, 0});
        }
    for (int n : {100, 1000, 10000}) {
        bench->Args({n, 10 * n, (int)AssemblyLayout::shared_one, 0, 0, 0});
        bench->Args({n, 10 * n, (int)AssemblyLayout::flat, 0, 0, 1}); // database part numbers
    }
    for (int save : {1, 0})
        for (int n : {100, 300, 1000}) {
            bench->Args({n, n, (int)AssemblyLayout::flat, save, 1, 0});
            if (n < 1000) // the same with distinct names (1,000 / 1,000 is above)
                bench->Args({n, n, (int)AssemblyLayout::flat, save, 0, 0});
        }
}

void clean_up_grid(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"components", "instances"});
    for (int n : {100, 1000, 10000, 100000})
        bench->Args({n, 10 * n});
    bench->Args({1000, 100000});
}

} // namespace

BENCHMARK(BM_import_part)->Apply(part_grid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_import_assembly)->Apply(assembly_grid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_delete_assembly_tree)->Apply(clean_up_grid)->Unit(benchmark::kMillisecond)->UseRealTime();
