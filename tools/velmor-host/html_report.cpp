/* Writing the import report page (html_report.h): the sections in the page's order, for
 * one import or for each file of a batch.  The sections live in the report_*.cpp files
 * (report_sections.h). */
#include "html_report.h"

#include <cstdio>
#include "report_sections.h"

using namespace report;

namespace {

std::string import_sections(const ImportObservation& seen)
{
    Page page(seen);
    return header_section(page) + outcome_section(page) + summary_section(seen) + rollback_section(seen) +
           tree_section(page) + drawings_section(page) + carried_section(page) + repairs_section(seen) +
           messages_section(seen) + log_section(seen) + undo_section(seen) + saved_section(seen) +
           trace_section(seen);
}

} // namespace

std::string html_report(const ImportObservation& seen)
{
    return page_start("Import report: " + short_file_name(seen.model)) + import_sections(seen) + page_end;
}

std::string html_batch_report(const std::string& folder, const std::vector<BatchEntry>& files,
                              const std::vector<std::string>& skipped)
{
    std::string html = page_start("Batch import: " + folder) + "<header>\n<h1>Batch import: " + html_escape(folder) +
                       "</h1>\n<div class=\"subtitle\">" + plural(files.size(), "model file", "model files") +
                       " imported in one library session, " + plural(skipped.size(), "entry", "entries") +
                       " skipped</div>\n</header>\n";
    std::string rows;
    for (size_t i = 0; i < files.size(); ++i) {
        const BatchEntry& file = files[i];
        const char* result = file.status == 0 ? "imported" : file.status == 3 ? "imported, with losses" : "failed";
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", file.seen->seconds);
        rows += table_row(file.status == 0 ? "" : file.status == 3 ? "changed" : "missing",
                          {"<a href=\"#file-" + std::to_string(i + 1) + "\">" + html_escape(file.name) + "</a>", result,
                           number_cell(std::to_string(file.seen->saved.size())),
                           number_cell(std::to_string(file.seen->instances_made)),
                           number_cell(std::to_string(file.seen->bodies_made)), number_cell(seconds)});
    }
    html += "<section id=\"batch\">\n<h2>Files</h2>\n" +
            table_html("batch", {"file", "result", "parts saved", "instances", "bodies", "time (s)"}, rows);
    if (!skipped.empty())
        html += "<h3>Skipped</h3>\n" + lines_block(skipped, nullptr);
    html += "</section>\n";
    for (size_t i = 0; i < files.size(); ++i)
        html += "<section class=\"file\" id=\"file-" + std::to_string(i + 1) + "\">\n" +
                import_sections(*files[i].seen) + "</section>\n";
    return html + page_end;
}

bool write_batch_html_report(const std::string& folder, const std::vector<BatchEntry>& files,
                             const std::vector<std::string>& skipped, const std::string& native_path,
                             std::string* error)
{
    return write_page(html_batch_report(folder, files, skipped), native_path, error);
}

bool write_html_report(const ImportObservation& seen, const std::string& native_path, std::string* error)
{
    return write_page(html_report(seen), native_path, error);
}
