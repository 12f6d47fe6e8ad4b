/* Gathering and printing what an import did. */
#include "host_report.h"

#include <cstdio>
#include "sim/quennic_sim.h"
#include "sim/sim.h"

ImportReport::ImportReport(const HostOptions& options, std::string model, std::string target)
    : options_(options), model_(std::move(model)), target_(std::move(target))
{
}

void ImportReport::before_import()
{
    saved_before_ = qsim::saved_files().size();
    log_before_ = qsim::log_lines().size();
    marks_before_ = qsim::undo_marks();
    model_before_ = qsim::canonical_dump();
}

namespace {

template <typename T>
std::vector<T> tail_from(const std::vector<T>& all, size_t start)
{
    return start < all.size() ? std::vector<T>(all.begin() + static_cast<long>(start), all.end()) : std::vector<T>();
}

} // namespace

void ImportReport::import_succeeded(int n_entities, const unsigned int* bodies)
{
    succeeded_ = true;
    n_entities_ = n_entities;
    if (bodies != nullptr)
        bodies_.assign(bodies, bodies + n_entities);
}

void ImportReport::import_failed(int code, const std::string& message)
{
    succeeded_ = false;
    error_code_ = code;
    error_message_ = message;
}

void ImportReport::summary(const int values[4])
{
    for (int i = 0; i < 4; ++i)
        summary_[i] = values[i];
    saved_ = tail_from(qsim::saved_files(), saved_before_);
    log_ = tail_from(qsim::log_lines(), log_before_);
    marks_after_ = qsim::undo_marks();
    rolled_back_ = !succeeded_ && qsim::canonical_dump() == model_before_;
}

void ImportReport::print() const
{
    if (succeeded_) {
        std::printf("imported: %d top-level entit%s read\n", n_entities_, n_entities_ == 1 ? "y" : "ies");
        if (!bodies_.empty()) {
            std::printf("host bodies:");
            for (unsigned int body : bodies_)
                std::printf(" %u", body);
            std::printf("\n");
        }
    } else {
        std::printf("import failed: error %d: %s\n", error_code_, error_message_.c_str());
        std::printf("the host model was %s\n", rolled_back_ ? "rolled back to where it was before the import"
                                                            : "NOT restored: it differs from before the import");
    }
    std::printf("parts saved: %zu\n", saved_.size());
    for (const std::string& file : saved_)
        std::printf("  %s\n", sim::native_path(file).c_str());
    std::printf("undo history:");
    if (marks_after_.empty())
        std::printf(" (empty)");
    for (const std::string& mark : marks_after_)
        std::printf(" %s", mark.c_str());
    std::printf("\n");
    if (!log_.empty()) {
        std::printf("host log:\n");
        for (const std::string& line : log_) {
            std::string text = line;
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            size_t first = text.find_first_not_of('\n');
            std::printf("  %s\n", first == std::string::npos ? "" : text.substr(first).c_str());
        }
    }
    std::printf("conversion summary: read %d, converted %d, checked %d, status %d\n", summary_[0], summary_[1],
                summary_[2], summary_[3]);
}

bool ImportReport::write_html(const std::string& native_path) const
{
    std::fprintf(stderr, "velmor-host: the HTML report is not available in this build (%s not written)\n",
                 native_path.c_str());
    return false;
}
