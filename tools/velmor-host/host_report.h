/* What one import did, gathered from the stand-in host's records: printed on the console
 * and, on request, written as an HTML page (html_report.h). */
#ifndef VELMOR_HOST_REPORT_H
#define VELMOR_HOST_REPORT_H

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "host_options.h"
#include "source_model.h"
#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"
#include "sim/bvproe_sim.h"
#include "sim/quennic_sim.h"

/* A line the library sent to the host's log callback (the "Saving" messages and the
 * reader's lines). */
struct CallbackLine {
    int severity;
    int code;
    std::string text;
};

/* Everything the report shows, taken from the stand-in records before and after the
 * import; plain data, so the page is written from it alone. */
struct ImportObservation {
    HostOptions options;
    std::string model_native;
    std::string model; /* host path given to the library */
    std::string target; /* host path, or DO_NOT_SAVE */

    bool succeeded = false;
    int error_code = 0;
    std::string error_message;
    int n_entities = 0;
    std::vector<unsigned int> bodies; /* host bodies handed back (part path) */
    int summary[4] = {0, 0, 0, 0};    /* read, converted, checked, status */

    tag_t work_part_before = 0;
    std::vector<std::string> marks_before;
    std::vector<std::string> marks_after;
    std::string model_before; /* host_model_state() before and after */
    std::string model_after;
    bool rolled_back = false; /* failed, and the host model is as it was before */

    std::vector<std::string> saved;     /* host file names saved during the import, in order */
    std::vector<std::string> log;       /* host log lines written during the import */
    std::vector<CallbackLine> callback_lines;
    std::vector<double> progress;
    std::vector<std::string> calls;   /* platform calls made during the import, in order */
    std::vector<std::string> journal; /* stand-in journal lines of the import */
    std::vector<rsim::ReadCall> reads;
    std::vector<std::string> trace;  /* the library's trace lines of the import, indented */
    std::vector<std::string> losses; /* import_losses.h */
    double seconds = 0.0;             /* how long the import call took */
    double drawing_seconds = 0.0;     /* how long taking the geometry and meshes for the page took */
    int instances_made = 0;           /* host instances in the import's tree of parts */
    int bodies_made = 0;              /* host bodies in it */

    std::vector<tag_t> parts_before;
    std::vector<qsim::PartRecord> parts_after;
    std::map<int, bvk::BodyGeometry> geometry; /* by kernel body of each host body */
    std::map<int, bvk::BodyMesh> meshes;       /* the kernel's mesh of each, for the drawings */
    std::shared_ptr<const SourceModel> source; /* the model file read once more, for the page */
};

/* The host model as canonical text, with the kernel's count of live entities less its
 * attribute definitions: those are session-wide and outlive any import, roll-back or not. */
std::string host_model_state();

/* A host log line as shown: without the newlines it begins and ends with. */
std::string log_line_text(const std::string& line);

class ImportReport {
public:
    ImportReport(const HostOptions& options, std::string model, std::string target);
    void before_import();
    /* Called while the import's platform calls are still on record (before the fault
     * injection is cleared). */
    void after_import();
    void import_succeeded(int n_entities, const unsigned int* bodies);
    void import_failed(int code, const std::string& message);
    void summary(const int values[4]);
    void callback_line(int severity, int code, const char* text);
    void progress(double fraction);
    void print() const;
    /* 0 everything arrived, 1 the import failed, 3 it succeeded with losses. */
    int exit_status() const;
    const ImportObservation& seen() const { return seen_; }
    /* Writes the page; false (with a warning on the console) when it cannot. */
    bool write_html(const std::string& native_path) const;

private:
    ImportObservation seen_;
    size_t saved_before_ = 0;
    size_t log_before_ = 0;
    size_t journal_before_ = 0;
    size_t reads_before_ = 0;
    size_t trace_before_ = 0;
    std::chrono::steady_clock::time_point started_;
};

/* One file of a batch import (velmor-host import-dir). */
struct BatchFile {
    std::string name;   /* as the library listed it */
    std::string model;  /* native paths */
    std::string target;
    std::shared_ptr<ImportReport> report;
};

/* One page for the whole batch; false (with a warning on the console) when it cannot be
 * written. */
bool write_batch_report(const std::string& folder, const std::vector<BatchFile>& files,
                        const std::vector<std::string>& skipped, const std::string& native_path);

#endif
