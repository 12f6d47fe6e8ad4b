/* Gathering and printing what an import did. */
#include "host_report.h"

#include <cstdio>
#include <sstream>
#include "host_console.h"
#include "html_report.h"
#include "import_alignment.h"
#include "import_losses.h"
#include "sim/sim.h"

// Gives the host model as text that can be compared before and after an import. The line with the
// kernel's count of live objects is replaced by one that leaves out those of class
// BM_CLASS_attdef, so adding only such objects does not change the count: 40 alive with 3 of them
// reads 37.
std::string host_model_state()
{
    std::istringstream dump(qsim::canonical_dump());
    std::string state, line;
    while (std::getline(dump, line)) {
        if (line.compare(0, 12, "kernel_alive") == 0)
            line = "kernel_alive_besides_definitions " +
                   std::to_string(bvk::alive_count() - bvk::alive_count_of_class(BM_CLASS_attdef));
        state += line + "\n";
    }
    return state;
}

// Strips newlines at both ends, because console_line adds its own; those inside the text stay.
// "\n\nread done\n" gives "read done", and a text of newlines alone gives an empty one.
std::string log_line_text(const std::string& line)
{
    std::string text = line;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    size_t first = text.find_first_not_of('\n');
    return first == std::string::npos ? "" : text.substr(first);
}

ImportReport::ImportReport(const HostOptions& options, std::string model, std::string target)
{
    seen_.options = options;
    // Has to come before the move on the next line, which takes the text out of model.
    seen_.model_native = sim::native_path(model);
    seen_.model = std::move(model);
    seen_.target = std::move(target);
}

// Notes how long the running lists are, so that tail_from can later pick out what this import
// added, and keeps the model state that summary() compares with. To be called once per report,
// right before the import: parts_before is appended to, not replaced.
void ImportReport::before_import()
{
    saved_before_ = qsim::saved_files().size();
    log_before_ = qsim::log_lines().size();
    journal_before_ = sim::journal_lines().size();
    reads_before_ = rsim::reads().size();
    trace_before_ = qsim::trace_lines().size();
    seen_.marks_before = qsim::undo_marks();
    seen_.model_before = host_model_state();
    seen_.work_part_before = qsim::work_part();
    for (const qsim::PartRecord& part : qsim::parts())
        seen_.parts_before.push_back(part.tag);
    /* Starts the record of platform calls afresh (a fault armed next does the same). */
    sim::fault_clear();
    // Taken last, so the model dump above is not counted in the import's seconds.
    started_ = std::chrono::steady_clock::now();
}

namespace {

/* The drawings are a few hundred pixels wide: a coarser mesh than a save's keeps the page
 * small and looks the same. */
bvk::MeshTolerance drawing_tolerance()
{
    bvk::MeshTolerance tolerance;
    tolerance.chord = 5e-4;
    tolerance.angle = 0.5;
    tolerance.max_points_per_face = 20000;
    return tolerance;
}

// Copies the entries from index start on: with five entries and a start of 3, the last two. A list
// that has not grown, or has become shorter, gives an empty result instead of an iterator past its
// end.
template <typename T>
std::vector<T> tail_from(const std::vector<T>& all, size_t start)
{
    return start < all.size() ? std::vector<T>(all.begin() + static_cast<long>(start), all.end()) : std::vector<T>();
}

} // namespace

// Takes the call record and the trace as they stand now, then the elapsed time. Called before
// summary(), it keeps the model dump and drawings made there out of the import's seconds.
void ImportReport::after_import()
{
    seen_.calls = sim::fault_call_names();
    seen_.trace = tail_from(qsim::trace_lines(), trace_before_);
    seen_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// bodies may be null, and the body list then stays as it is; otherwise it must point to at least
// n_entities tags, which are copied.
void ImportReport::import_succeeded(int n_entities, const unsigned int* bodies)
{
    seen_.succeeded = true;
    seen_.n_entities = n_entities;
    if (bodies != nullptr)
        seen_.bodies.assign(bodies, bodies + n_entities);
}

void ImportReport::import_failed(int code, const std::string& message)
{
    seen_.succeeded = false;
    seen_.error_code = code;
    seen_.error_message = message;
}

void ImportReport::callback_line(int severity, int code, const char* text)
{
    seen_.callback_lines.push_back({severity, code, text != nullptr ? text : ""});
}

void ImportReport::progress(double fraction)
{
    seen_.progress.push_back(fraction);
}

// Collects the results once the outcome is known: import_succeeded or import_failed has to come
// first, because the rollback test reads succeeded. To be called once per report, as
// instances_made and bodies_made are added to. exit_status() and print() rely on the losses found
// here.
void ImportReport::summary(const int values[4])
{
    for (int i = 0; i < 4; ++i)
        seen_.summary[i] = values[i];
    seen_.saved = tail_from(qsim::saved_files(), saved_before_);
    seen_.log = tail_from(qsim::log_lines(), log_before_);
    seen_.journal = tail_from(sim::journal_lines(), journal_before_);
    seen_.reads = tail_from(rsim::reads(), reads_before_);
    seen_.marks_after = qsim::undo_marks();
    seen_.model_after = host_model_state();
    // Only a failed import can count as rolled back, and only when the two state texts are equal
    // to the letter.
    seen_.rolled_back = !seen_.succeeded && seen_.model_after == seen_.model_before;
    seen_.parts_after = qsim::parts();
    /* Geometry and meshes are for the page's drawings only. */
    auto drawing_started = std::chrono::steady_clock::now();
    // Without a report file no body is meshed. With one, a body that is no longer alive in the
    // kernel is passed over and gets neither geometry nor mesh.
    if (!seen_.options.report_file.empty())
        for (const qsim::PartRecord& part : seen_.parts_after)
            for (const qsim::BodyRecord& body : part.bodies)
                if (bvk::alive(body.bv_body)) {
                    seen_.geometry[body.bv_body] = bvk::body_geometry(body.bv_body);
                    bvk::mesh_body(body.bv_body, drawing_tolerance(), &seen_.meshes[body.bv_body]);
                }
    seen_.drawing_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - drawing_started).count();
    /* kept for the page: the alignments point into it */
    seen_.source = std::make_shared<const SourceModel>(read_source_model(seen_.model_native));
    ImportAlignment alignment = align_import(seen_, *seen_.source);
    seen_.losses = import_losses(seen_, alignment);
    // Only parts in the alignment's tree are counted, so other entries of parts_after do not add
    // to the totals.
    for (tag_t tag : alignment.tree_parts) {
        const qsim::PartRecord* part = find_part(seen_.parts_after, tag);
        seen_.instances_made += static_cast<int>(part->instances.size());
        seen_.bodies_made += static_cast<int>(part->bodies.size());
    }
}

// A failure gives 1 whether or not losses were found. To be asked after summary(), since before it
// the list of losses is still empty and a success would read as 0.
int ImportReport::exit_status() const
{
    if (!seen_.succeeded)
        return 1;
    return seen_.losses.empty() ? 0 : 3;
}

void ImportReport::print() const
{
    if (seen_.succeeded) {
        console_line("imported: %d top-level entit%s read", seen_.n_entities, seen_.n_entities == 1 ? "y" : "ies");
        if (!seen_.bodies.empty()) {
            std::string bodies;
            for (unsigned int body : seen_.bodies)
                bodies += " " + std::to_string(body);
            console_line("host bodies:%s", bodies.c_str());
        }
    } else {
        console_line("import failed: error %d: %s", seen_.error_code, seen_.error_message.c_str());
        console_line("the host model was %s", seen_.rolled_back ? "rolled back to where it was before the import"
                                                                : "NOT restored: it differs from before the import");
    }
    console_line("parts saved: %lu", static_cast<unsigned long>(seen_.saved.size()));
    for (const std::string& file : seen_.saved)
        console_line("  %s", sim::native_path(file).c_str());
    std::string marks;
    for (const std::string& mark : seen_.marks_after)
        marks += " " + mark;
    console_line("undo history:%s", marks.empty() ? " (empty)" : marks.c_str());
    if (!seen_.log.empty()) {
        console_line("host log:");
        for (const std::string& line : seen_.log)
            console_line("  %s", log_line_text(line).c_str());
    }
    console_line("conversion summary: read %d, converted %d, checked %d, status %d", seen_.summary[0],
                 seen_.summary[1], seen_.summary[2], seen_.summary[3]);
    if (!seen_.losses.empty()) {
        console_line("not everything arrived (%lu loss%s):", static_cast<unsigned long>(seen_.losses.size()),
                     seen_.losses.size() == 1 ? "" : "es");
        for (const std::string& loss : seen_.losses)
            console_line("  %s", loss.c_str());
    }
    console_line("import call: %.3f s", seen_.seconds);
}

namespace {

/* The page's cost is said with it: the geometry and meshes taken for its drawings and
 * the writing, as the import's own time is. */
bool report_written(bool written, const std::string& native_path, const std::string& error,
                    std::chrono::steady_clock::time_point started, double drawing_seconds)
{
    if (!written) {
        console_error_line("velmor-host: warning: the report %s was not written: %s", native_path.c_str(),
                           error.c_str());
        return false;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    console_line("report: %s (%.3f s)", native_path.c_str(), seconds + drawing_seconds);
    return true;
}

} // namespace

bool ImportReport::write_html(const std::string& native_path) const
{
    std::string error;
    auto started = std::chrono::steady_clock::now();
    // error is filled while the first argument is evaluated and passed on by reference, so
    // report_written sees the final message whatever order the arguments are evaluated in.
    return report_written(write_html_report(seen_, native_path, &error), native_path, error, started,
                          seen_.drawing_seconds);
}

// The entries hold pointers into the reports, so each file's report must exist and stay alive
// until the page is written.
bool write_batch_report(const std::string& folder, const std::vector<BatchFile>& files,
                        const std::vector<std::string>& skipped, const std::string& native_path)
{
    std::vector<BatchEntry> entries;
    for (const BatchFile& file : files)
        entries.push_back({file.name, &file.report->seen(), file.report->exit_status()});
    std::string error;
    double drawing_seconds = 0;
    // The drawings were made file by file in summary(), so their times are added up to give the
    // page's whole cost.
    for (const BatchFile& file : files)
        drawing_seconds += file.report->seen().drawing_seconds;
    auto started = std::chrono::steady_clock::now();
    return report_written(write_batch_html_report(folder, entries, skipped, native_path, &error), native_path, error,
                          started, drawing_seconds);
}
