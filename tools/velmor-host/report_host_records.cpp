/* The report sections on what the host recorded: its messages, its log, its undo history
 * and the library's trace. */
#include "report_sections.h"


namespace report {

std::string messages_section(const ImportObservation& seen)
{
    std::vector<std::string> lines;
    size_t saving = 0;
    for (const CallbackLine& line : seen.callback_lines) {
        lines.push_back(log_line_text(line.text));
        // The comparison adds 1 or 0 to the count. compare() stops at the end of a line shorter
        // than 7 characters, so short and empty lines need no check.
        saving += line.text.compare(0, 7, "Saving ") == 0;
    }
    std::string html = "<section id=\"messages\">\n<h2>Messages to the host</h2>\n<p>Lines sent to the host's log "
                       "callback, " +
                       plural(saving, "\"Saving\" message", "\"Saving\" messages") + " among them.</p>\n";
    html += lines_block(lines, [](const std::string& line) -> const char* {
        return line.compare(0, 7, "Saving ") == 0 ? "saving" : nullptr;
    });
    return html + "</section>\n";
}

std::string log_section(const ImportObservation& seen)
{
    std::vector<std::string> lines;
    for (const std::string& line : seen.log)
        lines.push_back(log_line_text(line));
    return "<section id=\"log\">\n<h2>Host log</h2>\n" +
           lines_block(lines,
                       [](const std::string& line) -> const char* {
                           // The match is on case: "Error" and "ERROR" anywhere in the line mark
                           // it, "error" does not.
                           return line.find("Error") != std::string::npos || line.find("ERROR") != std::string::npos
                                      ? "note"
                                      : nullptr;
                       }) +
           "</section>\n";
}

std::string undo_section(const ImportObservation& seen)
{
    auto marks = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names)
            text += (text.empty() ? "" : ", ") + html_escape(name);
        // The result is markup, with the names already escaped one by one, so it goes into the
        // table below without another html_escape.
        return text.empty() ? std::string("<span class=\"empty\">empty</span>") : text;
    };
    std::string html = "<section id=\"undo\">\n<h2>Undo history</h2>\n<table class=\"undo\">"
                       "<tr><th>before the import</th><td>" +
                       marks(seen.marks_before) + "</td></tr><tr><th>after the import</th><td>" +
                       marks(seen.marks_after) + "</td></tr></table>\n";
    std::vector<std::string> steps;
    // Partition entries share the "undo: " prefix but are left out of this list; rollback_section
    // counts them. The prefix is cut from what stays, so "undo: abc" is listed as "abc".
    for (const std::string& line : seen.journal)
        if (line.compare(0, 6, "undo: ") == 0 && line.compare(0, 16, "undo: partition ") != 0)
            steps.push_back(line.substr(6));
    return html + "<h3>Undo calls</h3>\n" + lines_block(steps, nullptr) + "</section>\n";
}

/* The library's trace as a tree that opens and closes: each "Entering" line opens a
 * routine, its "Leaving" line closes it; lines that fit neither stand as they are.  Only
 * the outermost routines show what they called at first. */
std::string trace_section(const ImportObservation& seen)
{
    if (seen.trace.empty())
        return "";
    std::string html = "<section id=\"trace\">\n<h2>Trace</h2>\n<div class=\"trace mono\">\n";
    // The number of details elements still open. It alone decides the nesting; the indentation of
    // the trace lines is stripped and not used.
    int open = 0;
    for (const std::string& line : seen.trace) {
        size_t start = line.find_first_not_of(' ');
        std::string text = start == std::string::npos ? "" : line.substr(start);
        if (text.compare(0, 9, "Entering ") == 0) {
            html += std::string(open == 0 ? "<details open>" : "<details>") + "<summary>" +
                    html_escape(text.substr(9)) + "</summary>\n";
            // The routine's name is not remembered: a later "Leaving" line closes the innermost
            // open element, whatever name it carries.
            ++open;
        } else if (text.compare(0, 9, "Leaving  ") == 0 && open > 0) {
            // The line goes in before the closing tag, so it folds away with its routine. With
            // nothing open, a "Leaving" line falls to the plain branch below, which avoids a
            // closing tag without a partner.
            html += "<div class=\"leaving\">" + html_escape(text) + "</div></details>\n";
            --open;
        } else {
            html += "<div>" + html_escape(text) + "</div>\n";
        }
    }
    // A trace that stops inside a routine leaves elements open. Two "Entering" lines and one
    // "Leaving" line end with open at 1, so one closing tag is added here and the rest of the page
    // stays outside the tree.
    for (; open > 0; --open)
        html += "</details>\n";
    return html + "</div>\n</section>\n";
}

} // namespace report
