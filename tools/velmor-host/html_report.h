/* The import report as one self-contained HTML page (inline CSS and SVG, nothing
 * fetched): the outcome, the assembly tree the host holds, a drawing of each part's
 * bodies, what the import carried over from the model file and what it did not, the
 * repair passes, the host's messages, log and undo history, and on failure what was
 * rolled back.  docs/report.md describes the page. */
#ifndef VELMOR_HOST_HTML_REPORT_H
#define VELMOR_HOST_HTML_REPORT_H

#include <string>
#include <vector>
#include "host_report.h"

/* The page's text. */
std::string html_report(const ImportObservation& seen);

/* Writes the page to native_path (whole or not at all: a temporary file renamed over
 * it); false with *error when it cannot be written. */
bool write_html_report(const ImportObservation& seen, const std::string& native_path, std::string* error);

/* One file of a batch page: its name as listed, what its import did, its exit status. */
struct BatchEntry {
    std::string name;
    const ImportObservation* seen;
    int status;
};

/* The page of a batch import (velmor-host import-dir): a table of the files, the entries
 * skipped, then each file's report as a section of its own. */
std::string html_batch_report(const std::string& folder, const std::vector<BatchEntry>& files,
                              const std::vector<std::string>& skipped);
bool write_batch_html_report(const std::string& folder, const std::vector<BatchEntry>& files,
                             const std::vector<std::string>& skipped, const std::string& native_path,
                             std::string* error);

#endif
