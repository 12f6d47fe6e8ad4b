/* "velmor-host import-dir": every ProE part, assembly and STEP file of a folder, in the
 * order of the library's own directory listing, imported in one library session, each
 * into its own target and under its own undo mark; a table of the files at the end and
 * one report page with a section per file. */
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include "host_commands.h"
#include "host_console.h"
#include "html_report.h"
#include "sim/sim.h"

namespace {

// Imports the model files of one folder in a single library session and reports on them together.
// The library must be open before the folder is read, because the listing comes from it. The
// listing is split into files to import and skipped entries, and targets are reserved for the
// whole batch before the first import starts. Each import then fills a report held by its batch
// entry, from which the closing table, the optional page and the exit status are taken.
std::string lower_case(std::string text)
{
    for (char& c : text)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// The last extension decides, in either case: "wheel.v2.STEP" gives ".step" and is accepted, while
// a name without an extension is not.
bool is_model_file_name(const std::string& name)
{
    std::string extension = lower_case(std::filesystem::path(name).extension().string());
    return extension == ".prt" || extension == ".asm" || extension == ".stp" || extension == ".step";
}

/* OUTDIR/NAME.prt, or NAME_EXT.prt when an earlier file of the batch took that name. */
std::string target_of(const std::filesystem::path& out_dir, const std::string& name, std::set<std::string>* taken)
{
    std::filesystem::path file(name);
    std::string stem = file.stem().string();
    std::string target = stem + ".prt";
    // The set holds lower-cased names, so two targets that differ only in case count as the same
    // file. A refused insert means the name is taken. After bolt.prt and bolt.stp have become
    // bolt.prt and bolt_stp.prt, BOLT.STP finds both taken and becomes BOLT_STP_2.prt.
    if (!taken->insert(lower_case(target)).second) {
        // Dropping the dot with substr(1) needs a non-empty extension, which the caller ensures by
        // testing the name with is_model_file_name first.
        target = stem + "_" + file.extension().string().substr(1) + ".prt";
        // The loop condition itself reserves the name, so the one that ends the loop is already in
        // the set.
        for (int number = 2; !taken->insert(lower_case(target)).second; ++number)
            target = stem + "_" + file.extension().string().substr(1) + "_" + std::to_string(number) + ".prt";
    }
    return (out_dir / target).string();
}

/* The library's listing of a folder, in its order. */
bool list_folder(VelmorLibrary& library, const std::string& folder, std::vector<std::string>* names)
{
    std::string directory = sim::host_path(folder);
    // Starts out empty so that the copying and freeing below can also run after the call has
    // thrown.
    VELMOR_internal_list_s list = {0, nullptr};
    bool listed = true;
    try {
        library.find_files_in_directory(&directory[0], &list);
    } catch (const Quennic::Error::Exception& failure) {
        console_error_line("velmor-host: listing %s failed: error %d: %s", folder.c_str(), failure.askCode(),
                           failure.askMessage());
        listed = false;
    }
    // Entries listed before a failure are kept too. Each name is copied into a std::string before
    // its buffer is freed.
    for (int i = 0; i < list.n_files; ++i) {
        names->push_back(list.files[i]);
        SM_free(list.files[i]);
    }
    SM_free(list.files);
    return listed;
}

const char* result_word(int status)
{
    return status == 0 ? "imported" : status == 3 ? "imported, with losses" : "failed";
}

/* Worse is higher: a failure, then a loss, then a clean import. */
int severity(int status) { return status == 1 ? 2 : status == 3 ? 1 : 0; }

void print_table(const std::vector<BatchFile>& files)
{
    // Four is the length of the heading "file", the narrowest the first column may get.
    size_t width = 4;
    for (const BatchFile& file : files)
        width = std::max(width, file.name.size());
    console_line("%-*s  %-21s  %11s  %9s  %6s  %8s", static_cast<int>(width), "file", "result", "parts saved",
                 "instances", "bodies", "time (s)");
    // Reads each entry's report without a null test, so the table can be printed only after the
    // import loop has set them.
    for (const BatchFile& file : files) {
        const ImportObservation& seen = file.report->seen();
        console_line("%-*s  %-21s  %11lu  %9d  %6d  %8.2f", static_cast<int>(width), file.name.c_str(),
                     result_word(file.report->exit_status()), static_cast<unsigned long>(seen.saved.size()),
                     seen.instances_made, seen.bodies_made, seen.seconds);
    }
}

} // namespace

int run_import_dir(const HostOptions& options)
{
    std::filesystem::path folder = options.positional[0];
    std::filesystem::path out_dir = std::filesystem::absolute(options.positional[1]).lexically_normal();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        console_error_line("velmor-host: folder '%s' does not exist", folder.string().c_str());
        return 1;
    }
    // The outcome is judged by the directory test that follows, since create_directories also
    // returns false for a folder that already exists.
    std::filesystem::create_directories(out_dir, error);
    if (!std::filesystem::is_directory(out_dir, error)) {
        console_error_line("velmor-host: output folder '%s' cannot be made", out_dir.string().c_str());
        return 1;
    }
    VelmorLibrary library;
    if (!open_import_session(options, &library))
        return 1;

    std::vector<std::string> names;
    // A failed listing starts the batch at status 1, the highest severity, which no later file can
    // lower; the names that did arrive are still imported.
    int worst = list_folder(library, folder.string(), &names) ? 0 : 1;
    std::vector<BatchFile> files;
    std::vector<std::string> skipped;
    std::set<std::string> targets;
    // Targets are given out in listing order, so the first of two clashing files keeps the plain
    // name. Skipped entries reserve none.
    for (const std::string& name : names) {
        std::filesystem::path path = folder / name;
        if (!std::filesystem::is_regular_file(path, error))
            skipped.push_back(name + ": not a regular file");
        else if (!is_model_file_name(name))
            skipped.push_back(name + ": not a ProE part, assembly or STEP file");
        else
            files.push_back({name, path.string(), target_of(out_dir, name, &targets), nullptr});
    }
    for (const std::string& line : skipped)
        console_line("skipped %s", line.c_str());

    for (size_t i = 0; i < files.size(); ++i) {
        BatchFile& file = files[i];
        console_set_batch_position(static_cast<int>(i), static_cast<int>(files.size()));
        console_line("importing %s into %s", file.model.c_str(), file.target.c_str());
        file.report = std::make_shared<ImportReport>(options, sim::host_path(file.model), sim::host_path(file.target));
        import_one(library, options, file.model, file.target, file.report.get());
        file.report->print();
        // Statuses are compared by severity and not by number: after a 3 (losses), a 1 (failure)
        // replaces it, and a later 3 or 0 leaves the 1 in place.
        if (severity(file.report->exit_status()) > severity(worst))
            worst = file.report->exit_status();
    }
    console_line("%lu model file%s of %s, %lu entr%s skipped:", static_cast<unsigned long>(files.size()),
                 files.size() == 1 ? "" : "s", folder.string().c_str(), static_cast<unsigned long>(skipped.size()),
                 skipped.size() == 1 ? "y" : "ies");
    print_table(files);
    if (!options.report_file.empty())
        write_batch_report(folder.string(), files, skipped, options.report_file);
    close_import_session(&library);
    return worst;
}
