/* Gathering and printing what an import did. */
#include "host_report.h"

#include <cstdio>
#include <sstream>
#include "html_report.h"
#include "sim/sim.h"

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
    seen_.model_native = sim::native_path(model);
    seen_.model = std::move(model);
    seen_.target = std::move(target);
}

void ImportReport::before_import()
{
    saved_before_ = qsim::saved_files().size();
    log_before_ = qsim::log_lines().size();
    journal_before_ = sim::journal_lines().size();
    reads_before_ = rsim::reads().size();
    seen_.marks_before = qsim::undo_marks();
    seen_.model_before = host_model_state();
    seen_.work_part_before = qsim::work_part();
    for (const qsim::PartRecord& part : qsim::parts())
        seen_.parts_before.push_back(part.tag);
    /* Starts the record of platform calls afresh (a fault armed next does the same). */
    sim::fault_clear();
}

namespace {

template <typename T>
std::vector<T> tail_from(const std::vector<T>& all, size_t start)
{
    return start < all.size() ? std::vector<T>(all.begin() + static_cast<long>(start), all.end()) : std::vector<T>();
}

} // namespace

void ImportReport::after_import()
{
    seen_.calls = sim::fault_call_names();
}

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
    seen_.rolled_back = !seen_.succeeded && seen_.model_after == seen_.model_before;
    seen_.parts_after = qsim::parts();
    for (const qsim::PartRecord& part : seen_.parts_after)
        for (const qsim::BodyRecord& body : part.bodies)
            if (bvk::alive(body.bv_body))
                seen_.geometry[body.bv_body] = bvk::body_geometry(body.bv_body);
}

void ImportReport::print() const
{
    if (seen_.succeeded) {
        std::printf("imported: %d top-level entit%s read\n", seen_.n_entities, seen_.n_entities == 1 ? "y" : "ies");
        if (!seen_.bodies.empty()) {
            std::printf("host bodies:");
            for (unsigned int body : seen_.bodies)
                std::printf(" %u", body);
            std::printf("\n");
        }
    } else {
        std::printf("import failed: error %d: %s\n", seen_.error_code, seen_.error_message.c_str());
        std::printf("the host model was %s\n", seen_.rolled_back ? "rolled back to where it was before the import"
                                                                 : "NOT restored: it differs from before the import");
    }
    std::printf("parts saved: %zu\n", seen_.saved.size());
    for (const std::string& file : seen_.saved)
        std::printf("  %s\n", sim::native_path(file).c_str());
    std::printf("undo history:");
    if (seen_.marks_after.empty())
        std::printf(" (empty)");
    for (const std::string& mark : seen_.marks_after)
        std::printf(" %s", mark.c_str());
    std::printf("\n");
    if (!seen_.log.empty()) {
        std::printf("host log:\n");
        for (const std::string& line : seen_.log)
            std::printf("  %s\n", log_line_text(line).c_str());
    }
    std::printf("conversion summary: read %d, converted %d, checked %d, status %d\n", seen_.summary[0],
                seen_.summary[1], seen_.summary[2], seen_.summary[3]);
}

bool ImportReport::write_html(const std::string& native_path) const
{
    std::string error;
    if (!write_html_report(seen_, native_path, &error)) {
        std::fprintf(stderr, "velmor-host: the report %s was not written: %s\n", native_path.c_str(), error.c_str());
        return false;
    }
    std::printf("report: %s\n", native_path.c_str());
    return true;
}
