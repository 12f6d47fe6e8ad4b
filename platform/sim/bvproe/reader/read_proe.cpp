/* BVPROE_API::ReadPROE of the stand-in reader: opens a model file (or a STEP file, which
 * the STEP module reads), checks it, builds its entities in a fresh kernel partition that
 * stays current, reports progress and log lines, writes the log file and hands the
 * top-level entities back in a kernel array.
 *
 * A file that is missing, unreadable or malformed gets its result code and a log line
 * naming the file, the place and the problem, and leaves nothing in the kernel. */
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "bvkernel/bvkernel.h"
#include "bvproe/bvxlatorbase.h"
#include "model_file.h"
#include "reader_state.h"
#include "sim/bvkernel_sim.h"
#include "sim/sim.h"
#include "../step/step_reader.h"

using bvproe_reader::state;

namespace {

/* One read as it goes: what it records and sends to the log callback. */
struct Read {
    std::string file;
    rsim::ReadCall call{};
};

void say(Read& read, int severity, int code, const std::string& text)
{
    read.call.log.push_back(text);
    if (state().log_callback != nullptr)
        state().log_callback(severity, code, text.c_str());
}

std::string code_text(int code)
{
    if (code >= 0 && code < 0x1000000)
        return std::to_string(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(code));
    return hex;
}

/* The log file holds every line of the read; a log file that cannot be written is
 * reported through the callback only, and does not change the result. */
void write_log_file(Read& read)
{
    if (read.call.log_filename.empty())
        return;
    std::string native = sim::native_path(read.call.log_filename);
    std::string refusal;
    if (!sim::may_write_file(native, &refusal)) {
        say(read, rsim::log_warning, 0,
            read.file + ": the log file " + read.call.log_filename + " is " + refusal + "; it is left as it is");
        return;
    }
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    for (const std::string& line : read.call.log)
        out << line << '\n';
    out.flush();
    if (!out)
        say(read, rsim::log_warning, 0, read.file + ": the log file " + read.call.log_filename + " cannot be written");
}

/* The result the read returns: its own, unless the control API asked for another. */
int chosen_result(int own_result)
{
    if (!state().has_next_result)
        return own_result;
    state().has_next_result = false;
    return state().next_result;
}

int finish(Read& read, int result)
{
    read.call.result = result;
    write_log_file(read);
    state().reads.push_back(read.call);
    return result;
}

int refuse(Read& read, int own_result, const std::string& problem)
{
    say(read, rsim::log_error, own_result, read.file + ": " + problem);
    return finish(read, chosen_result(own_result));
}

/* 0 with the file's text, or the reader's code for a file that is missing, not a regular
 * file, larger than the limit or unreadable.  What is at the path is looked at before it
 * is opened, so a FIFO or a device is refused at once, never waited on or read. */
int load_text(const std::string& host_path, std::string& text, std::string& problem)
{
    std::string native = sim::native_path(host_path);
    sim::PathKind kind = sim::path_kind(native);
    if (kind == sim::PathKind::nothing) {
        problem = "file not found";
        return BVPROE_FILE_NOT_FOUND;
    }
    if (kind != sim::PathKind::regular_file) {
        problem = "cannot be opened: it is " + sim::path_kind_text(kind);
        return BVPROE_FILE_NOT_OPENED;
    }
    std::error_code error;
    unsigned long long size = std::filesystem::file_size(native, error);
    if (!error && size > state().model_size_limit) {
        problem = "cannot be opened: " + std::to_string(size) + " bytes, more than the " +
                  std::to_string(state().model_size_limit) + " bytes a model file may have";
        return BVPROE_FILE_NOT_OPENED;
    }
    std::ifstream in(native, std::ios::binary);
    if (!in) {
        problem = "cannot be opened";
        return BVPROE_FILE_NOT_OPENED;
    }
    /* At most one byte past the limit, so a file that grew since it was looked at is
     * still refused rather than read whole. */
    std::string content;
    if (!error) { // in place at the file's size: a copy through a stream would hold it twice
        content.resize(static_cast<size_t>(std::min<unsigned long long>(size, state().model_size_limit)));
        in.read(&content[0], static_cast<std::streamsize>(content.size()));
        content.resize(static_cast<size_t>(in.gcount()));
    } else { // no size to be had: in pieces, up to the limit
        char piece[1 << 16];
        while (in && content.size() < state().model_size_limit) {
            size_t wanted = static_cast<size_t>(
                std::min<unsigned long long>(sizeof piece, state().model_size_limit - content.size()));
            in.read(piece, static_cast<std::streamsize>(wanted));
            content.append(piece, static_cast<size_t>(in.gcount()));
        }
        if (!in.bad())
            in.clear(std::ios::goodbit | (in.eof() ? std::ios::eofbit : std::ios::goodbit));
    }
    if (in.bad()) {
        problem = "cannot be read";
        return BVPROE_FILE_NOT_OPENED;
    }
    if (in && in.peek() != std::char_traits<char>::eof()) {
        problem = "cannot be opened: more than the " + std::to_string(state().model_size_limit) +
                  " bytes a model file may have";
        return BVPROE_FILE_NOT_OPENED;
    }
    text = std::move(content);
    return 0;
}

void report_progress(Read& read, const std::vector<double>& fractions)
{
    for (size_t i = 0; i < fractions.size(); ++i) {
        if (SPAXProgressReport_fct == nullptr)
            return;
        int value = static_cast<int>(i);
        SPAXProgressReport_fct(fractions[i], value);
        read.call.progress.push_back(fractions[i]);
        read.call.progress_values.push_back(value);
    }
}

std::string counted(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

std::string summary(const Read& read, int result)
{
    size_t assemblies = 0;
    for (int entity : read.call.entities)
        assemblies += bvk::class_of(entity) == BM_CLASS_assembly ? 1 : 0;
    return read.file + ": read " + counted(read.call.entities.size(), "top-level entity", "top-level entities") + " (" +
           counted(read.call.entities.size() - assemblies, "body", "bodies") + ", " +
           counted(assemblies, "assembly", "assemblies") + "), result " + code_text(result);
}

} // namespace

int BVPROE_API::ReadPROE(const char* proe_filename, const char* directory, int* count, int** entities,
                         const char* log_filename)
{
    sim::CallScope scope("BVPROE_API::ReadPROE");
    if (count != nullptr)
        *count = 0;
    if (entities != nullptr)
        *entities = nullptr;

    Read read;
    read.file = proe_filename != nullptr ? proe_filename : "";
    read.call.proe_filename = read.file;
    read.call.directory = directory != nullptr ? directory : "";
    read.call.log_filename = log_filename != nullptr ? log_filename : "";
    read.call.transfer_attributes = state().transfer_attributes;
    read.call.export_nonmanifold_faces = state().export_nonmanifold_faces;
    read.call.reader_running = state().running;

    if (scope.fault != 0) {
        chosen_result(0);
        read.call.result = scope.fault;
        state().reads.push_back(read.call);
        return scope.fault;
    }
    if (proe_filename == nullptr || count == nullptr || entities == nullptr)
        return refuse(read, BVPROE_FAILED, "a null file name or output argument");

    std::string text;
    std::string problem;
    int loaded = load_text(read.file, text, problem);
    if (loaded != 0)
        return refuse(read, loaded, problem);

    /* A STEP file goes to the STEP module and reads with the defaults of a model
     * (result 0, progress 0, 0.5, 1, no log lines); anything else must be a model. */
    bool is_step = stepread::looks_like_step(text.substr(0, 4096));
    bvproe_model::Model model;
    bvproe_model::Problem malformed;
    bool parsed = is_step;
    try {
        parsed = parsed || bvproe_model::parse_model(text, model, malformed);
    } catch (const std::exception& error) {
        /* The parser promises not to raise; should it, the host still gets a code, not a crash. */
        return refuse(read, BVPROE_SYSTEM_EXCEPTION, std::string("internal error while checking the model: ") + error.what());
    }
    if (!parsed)
        return refuse(read, BVPROE_ERROR, malformed.place + ": " + malformed.what);
    sim::release_storage(text); // the model holds what it says now; a STEP file is read again by path

    int partition = bvk::partition_create();
    BM_ENTITY_t* array = nullptr;
    auto undo_build = [&]() {
        if (array != nullptr)
            BM_MEMORY_free(array);
        array = nullptr;
        *count = 0;
        *entities = nullptr;
        /* The kernel makes the partition made before this one current again. */
        bvk::partition_delete(partition);
        read.call.entities.clear();
    };
    try {
        bvk::partition_set_current(partition);
        if (is_step) {
            std::string step_problem; /* names the file itself */
            if (!stepread::read_into_kernel(sim::native_path(read.file), state().transfer_attributes,
                                            &read.call.entities, &step_problem)) {
                undo_build();
                say(read, rsim::log_error, BVPROE_ERROR, step_problem);
                return finish(read, chosen_result(BVPROE_ERROR));
            }
        } else {
            bvproe_model::BuildOptions options;
            options.transfer_attributes = state().transfer_attributes;
            options.export_nonmanifold_faces = state().export_nonmanifold_faces;
            if (!bvproe_model::build_model(model, options, read.call.entities, malformed)) {
                undo_build();
                return refuse(read, BVPROE_ERROR, malformed.place + ": " + malformed.what);
            }
        }
        if (!read.call.entities.empty()) {
            void* block = nullptr;
            if (BM_MEMORY_alloc(read.call.entities.size() * sizeof(BM_ENTITY_t), &block) != BM_ERROR_none ||
                block == nullptr) {
                undo_build();
                return refuse(read, BVPROE_FAILED, "no memory for the entity array");
            }
            array = static_cast<BM_ENTITY_t*>(block);
            for (size_t i = 0; i < read.call.entities.size(); ++i)
                array[i] = read.call.entities[i];
        }
        report_progress(read, model.progress);
        for (const std::string& line : model.log)
            say(read, rsim::log_info, 0, line);
        int result = chosen_result(model.result);
        say(read, rsim::log_info, result, summary(read, result));
        *count = static_cast<int>(read.call.entities.size());
        *entities = array;
        read.call.count = *count;
        read.call.partition = partition;
        return finish(read, result);
    } catch (...) {
        /* A callback raised: nothing of this read survives, and the caller sees the error. */
        undo_build();
        chosen_result(0);
        read.call.result = BVPROE_SYSTEM_EXCEPTION;
        read.call.count = 0;
        read.call.partition = 0;
        state().reads.push_back(read.call);
        throw;
    }
}
