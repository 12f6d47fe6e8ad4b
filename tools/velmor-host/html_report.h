/* The import report as one self-contained HTML page (inline CSS and SVG, nothing
 * fetched): the outcome, the assembly tree the host holds, a drawing of each part's
 * bodies, what the import carried over from the model file and what it did not, the
 * repair passes, the host's messages, log and undo history, and on failure what was
 * rolled back.  docs/report.md describes the page. */
#ifndef VELMOR_HOST_HTML_REPORT_H
#define VELMOR_HOST_HTML_REPORT_H

#include <string>
#include "host_report.h"

/* The page's text. */
std::string html_report(const ImportObservation& seen);

/* Writes the page to native_path (whole or not at all: a temporary file renamed over
 * it); false with *error when it cannot be written. */
bool write_html_report(const ImportObservation& seen, const std::string& native_path, std::string* error);

#endif
