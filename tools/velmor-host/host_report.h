/* What one import did, gathered from the stand-in host's records: printed on the console
 * and, on request, written as an HTML page. */
#ifndef VELMOR_HOST_REPORT_H
#define VELMOR_HOST_REPORT_H

#include <string>
#include <vector>
#include "host_options.h"

class ImportReport {
public:
    ImportReport(const HostOptions& options, std::string model, std::string target);
    void before_import();
    void import_succeeded(int n_entities, const unsigned int* bodies);
    void import_failed(int code, const std::string& message);
    void summary(const int values[4]);
    void print() const;
    bool write_html(const std::string& native_path) const;

private:
    const HostOptions& options_;
    std::string model_;
    std::string target_;
    bool succeeded_ = false;
    int error_code_ = 0;
    std::string error_message_;
    int n_entities_ = 0;
    std::vector<unsigned int> bodies_;
    int summary_[4] = {0, 0, 0, 0};
    size_t saved_before_ = 0;
    size_t log_before_ = 0;
    std::vector<std::string> marks_before_;
    std::string model_before_;
    std::vector<std::string> saved_;
    std::vector<std::string> log_;
    std::vector<std::string> marks_after_;
    bool rolled_back_ = false;
};

#endif
