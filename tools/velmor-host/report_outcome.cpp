/* The report sections on how the import ended: the heading with the options asked for,
 * the outcome, the conversion summary, what a failure rolled back, and the parts saved. */
#include "report_sections.h"

#include <cstdio>
#include "sim/sim.h"

namespace report {

namespace {

// Gathers the options that differ from their neutral value into one comma-separated line. The
// result is plain text, fault call names included; header_section escapes it as a whole, so
// nothing here may add markup or escape on its own.
std::string options_text(const HostOptions& options)
{
    std::vector<std::string> given;
    const std::pair<bool, const char*> switches[] = {
        {options.flag_form, "flag form"}, {options.inch_units, "inch parts"}, {options.nonmanifold, "non-manifold faces"},
        {options.heal, "heal"},           {options.simplify, "simplify"},     {options.optimize, "optimize"}};
    for (const auto& option : switches)
        if (option.first)
            given.push_back(option.second);
    // The layer mode is listed in every case, so the line is not empty even when no other option
    // was given. A mode other than 1 reads as "work".
    given.push_back(std::string("layers ") + (options.layer_mode == 1 ? "original" : "work"));
    bool csys = false;
    // One non-zero value is enough to count the axes as given; all zeros mean that none were asked
    // for.
    for (double value : options.csys)
        csys = csys || value != 0.0;
    if (csys)
        given.push_back("destination axes given");
    if (options.origin[0] != 0 || options.origin[1] != 0 || options.origin[2] != 0)
        given.push_back("origin (" + number_text(options.origin[0]) + ", " + number_text(options.origin[1]) + ", " +
                        number_text(options.origin[2]) + ")");
    if (options.scale != 1.0)
        given.push_back("scale " + number_text(options.scale));
    // With nth 3, code 5 and persistent set, the item ends in "#3 fails with 5 from then on".
    for (const HostFault& fault : options.faults)
        given.push_back("fault: call " + fault.call + " #" + std::to_string(fault.nth) + " fails with " +
                        std::to_string(fault.code) + (fault.persistent ? " from then on" : ""));
    if (options.zrmanager)
        given.push_back("database manager");
    std::string text;
    for (const std::string& item : given)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

} // namespace

std::string header_section(const Page& page)
{
    const ImportObservation& seen = page.seen;
    // The heading shows the short name; the line under it keeps the full one, so that models with
    // the same file name in different folders can be told apart.
    std::string html = "<header>\n<h1>Import report: " + html_escape(short_file_name(seen.model)) + "</h1>\n";
    html += "<div class=\"subtitle\">model file <code>" + html_escape(seen.model) + "</code> into <code>" +
            html_escape(seen.target) + "</code></div>\n";
    html += "<div class=\"subtitle\">options: " + html_escape(options_text(seen.options)) + "</div>\n</header>\n";
    return html;
}

std::string outcome_section(const Page& page)
{
    const ImportObservation& seen = page.seen;
    // css becomes the second class of the section and must be one of the names page_style has a
    // rule for: ok, partial or failed.
    std::string css, html;
    if (!seen.succeeded) {
        css = "failed";
        html = "<strong>Import failed: error " + std::to_string(seen.error_code) + ": " +
               html_escape(seen.error_message) + "</strong><br>\n";
        html += seen.rolled_back ? "<span class=\"rollback\">The host model was rolled back to where it was before "
                                   "the import.</span>"
                                 : "<span class=\"rollback\">The host model was NOT restored: it differs from before "
                                   "the import (see What was rolled back).</span>";
        // Messages of other severities are skipped here; messages_section lists them all.
        for (const CallbackLine& line : seen.callback_lines)
            if (line.severity == rsim::log_error)
                html += "<br>\nThe reader reported: <span class=\"mono\">" + html_escape(log_line_text(line.text)) +
                        "</span>";
    } else {
        // An import that succeeded but recorded losses still counts as a success, with its own
        // colour and the list of what is missing.
        bool troubled = !seen.losses.empty();
        css = troubled ? "partial" : "ok";
        html = std::string("<strong>") + (troubled ? "Imported, with errors" : "Imported") + ": " +
               plural(static_cast<size_t>(seen.n_entities), "top-level entity", "top-level entities") +
               " read</strong><br>\n";
        if (troubled) {
            html += "Not everything the model holds arrived:<ul class=\"losses\">";
            for (const std::string& loss : seen.losses)
                html += "<li>" + html_escape(loss) + "</li>";
            html += "</ul>\n";
        }
        html += "The import stays in the host's undo history as one step.";
    }
    return "<section id=\"outcome\" class=\"outcome " + css + "\">\n" + html + "\n</section>\n";
}

std::string summary_section(const ImportObservation& seen)
{
    // The four numbers are placed by position, so the order of the headings must follow the order
    // of seen.summary.
    std::string html = "<section id=\"summary\">\n<h2>Conversion summary</h2>\n" +
                       table_html("summary", {"read", "converted", "checked", "status"},
                                  table_row("", {number_cell(std::to_string(seen.summary[0])),
                                                 number_cell(std::to_string(seen.summary[1])),
                                                 number_cell(std::to_string(seen.summary[2])),
                                                 number_cell(std::to_string(seen.summary[3]))}));
    if (!seen.reads.empty()) {
        // When there were several reads, the last one is reported. The check above is needed
        // because back() must not be called on an empty vector.
        const rsim::ReadCall& read = seen.reads.back();
        // "0x", up to 8 hex digits of a 32-bit value and the terminator need 11 bytes. A result of
        // 255 prints as "0xFF", and -1 as "0xFFFFFFFF".
        char result[16];
        std::snprintf(result, sizeof result, "0x%X", static_cast<unsigned>(read.result));
        html += "<p>The reader returned " + std::string(result) + " with " +
                plural(static_cast<size_t>(read.entities.size()), "top-level entity", "top-level entities") + ".</p>\n";
    }
    return html + "</section>\n";
}

/* On failure: what the import had made before it failed, and whether the host model is
 * as it was. */
std::string rollback_section(const ImportObservation& seen)
{
    if (seen.succeeded)
        return "";
    std::string html = "<section id=\"rollback\">\n<h2>What was rolled back</h2>\n<p>Error " +
                       std::to_string(seen.error_code) + ": " + html_escape(seen.error_message) + "</p>\n";
    html += seen.rolled_back ? "<p class=\"rollback\"><b>The host model was rolled back</b>: it is the same as before "
                               "the import (parts, bodies, names, colours, layers, instances, undo marks).</p>\n"
                             : "<p class=\"rollback\"><b>The host model was NOT restored</b>: it differs from before "
                               "the import.</p>\n";
    // Each pair holds the prefix of a journal line and the words to count it under. The prefixes
    // must match the journal's wording to the letter, closing space included, or that kind drops
    // out of the list.
    static const std::pair<const char*, const char*> made_kinds[] = {
        {"part: new ", "parts made"}, {"model: es7008 ", "host bodies made"}, {"part: instance ", "instances made"},
        {"undo: partition ", "kernel partitions made"}, {"name: set ", "names set"},
        {"display: colour ", "colours written"}, {"layer: move ", "layer moves"}};
    std::string counts;
    for (const auto& kind : made_kinds) {
        long count = std::count_if(seen.journal.begin(), seen.journal.end(), [&](const std::string& line) {
            // Comparing just the prefix length from position 0 ties the match to the start of the
            // line; the same words further in do not count.
            return line.compare(0, std::char_traits<char>::length(kind.first), kind.first) == 0;
        });
        // Kinds with no entries are left out, so an empty counts below means that no journal line
        // had one of these prefixes.
        if (count != 0)
            counts += "<li>" + std::to_string(count) + " " + kind.second + "</li>";
    }
    html += counts.empty() ? "<p>The import had made nothing in the host model before it failed.</p>\n"
                           : "<p>Before it failed, the import had made (all undone):</p>\n<ul>" + counts + "</ul>\n";
    std::vector<std::string> steps;
    for (const std::string& line : seen.journal)
        if (line.compare(0, 10, "part: new ") == 0 || line.compare(0, 6, "undo: ") == 0)
            steps.push_back(line);
    if (!steps.empty())
        html += "<h3>Parts made and undo steps</h3>\n" + lines_block(steps, nullptr);
    if (!seen.saved.empty()) {
        std::vector<std::string> files;
        for (const std::string& file : seen.saved)
            files.push_back(sim::native_path(file));
        html += "<p>Files already written stay on disk, as in any CAD system:</p>\n" + lines_block(files, nullptr);
    }
    if (!seen.rolled_back) {
        // A line is taken when a newline ends it: "a\nb\n" gives "a" and "b", and text after the
        // last newline is not taken.
        auto lines_of = [](const std::string& text) {
            std::vector<std::string> lines;
            size_t start = 0;
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
            return lines;
        };
        // Lines are looked up by content, not by position. With a, b before and a, c after, the
        // list holds "before only: b" and "after only: c". A line that merely moved, or is
        // repeated a different number of times, does not show up. The lookup scans the whole other
        // list for each line, so the time grows with the product of the two lengths.
        std::vector<std::string> before = lines_of(seen.model_before), after = lines_of(seen.model_after), difference;
        for (const std::string& line : before)
            if (std::find(after.begin(), after.end(), line) == after.end())
                difference.push_back("before only: " + line);
        for (const std::string& line : after)
            if (std::find(before.begin(), before.end(), line) == before.end())
                difference.push_back("after only:  " + line);
        html += "<h3>How the host model differs from before</h3>\n" + lines_block(difference, nullptr);
    }
    return html + "</section>\n";
}

std::string saved_section(const ImportObservation& seen)
{
    std::vector<std::string> files;
    // One entry per save, so a file saved twice is listed and counted twice. The host's name comes
    // first, then the path on this machine.
    for (const std::string& file : seen.saved)
        files.push_back(file + "  (" + sim::native_path(file) + ")");
    return "<section id=\"saved\">\n<h2>Parts saved</h2>\n<p>" + plural(seen.saved.size(), "save", "saves") +
           ", in order:</p>\n" + lines_block(files, nullptr) + "</section>\n";
}

} // namespace report
