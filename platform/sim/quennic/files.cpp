/* The stand-in host's file services over the real file system (host paths mapped with
 * sim::native_path).  Opening a directory in mode CFI_DIRECTORY_FILES takes a snapshot
 * of its entries: regular files and subdirectories (symbolic links count as what they
 * point to), hidden ones included, never "." or "..", nothing else (broken links, pipes,
 * sockets, devices).  A non-empty pattern keeps the names it matches ('*' any run of
 * characters, '?' one character).  Handles are small positive integers, the lowest free
 * one first.  Every CFI_ call is a platform call; an injected fault is returned as the
 * call's status, as the file services report every failure. */
#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include "host_core_internal.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"
#if !defined(_WIN32)
#  include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    int type;
    int size;
};

struct OpenDirectory {
    std::vector<Entry> entries;
    size_t next = 0;
    int reads = 0;
};

struct Injection {
    int nth_read;
    int status;
    bool with_name;
};

struct FileService {
    std::map<int, OpenDirectory> open;
    std::vector<Injection> injections;
    qsim::DirectoryOrder order = qsim::DirectoryOrder::native;
};

FileService& service()
{
    static FileService* instance = new FileService();
    return *instance;
}

bool matches(const char* pattern, const char* name)
{
    if (*pattern == '\0')
        return *name == '\0';
    if (*pattern == '*')
        return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
    if (*name == '\0')
        return false;
    return (*pattern == '?' || *pattern == *name) && matches(pattern + 1, name + 1);
}

/* The entries as this host reports them; false when the directory cannot be read. */
bool list_directory(const std::string& native, const char* pattern, std::vector<Entry>& entries)
{
    std::error_code error;
    fs::directory_iterator it(native, error);
    if (error)
        return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        std::error_code status_error;
        fs::file_status status = it->status(status_error); /* follows symbolic links */
        std::string name = it->path().filename().string();
        if (status_error || (pattern && *pattern && !matches(pattern, name.c_str())))
            continue;
        if (fs::is_regular_file(status)) {
            std::error_code size_error;
            uintmax_t size = it->file_size(size_error);
            int shown = size_error ? 0 : static_cast<int>(std::min<uintmax_t>(size, INT_MAX));
            entries.push_back({name, qsim::CFI_ENTRY_FILE, shown});
        } else if (fs::is_directory(status)) {
            entries.push_back({name, qsim::CFI_ENTRY_DIRECTORY, 0});
        }
    }
    auto by_name = [](const Entry& a, const Entry& b) { return a.name < b.name; };
    if (service().order == qsim::DirectoryOrder::ascending)
        std::sort(entries.begin(), entries.end(), by_name);
    else if (service().order == qsim::DirectoryOrder::descending)
        std::sort(entries.rbegin(), entries.rend(), by_name);
    return true;
}

int lowest_free_handle()
{
    int handle = 1;
    for (const auto& entry : service().open) {
        if (entry.first != handle)
            break;
        ++handle;
    }
    return handle;
}

const Injection* injection_for(int read)
{
    for (const Injection& injection : service().injections)
        if (injection.nth_read == read)
            return &injection;
    return nullptr;
}

/* Hands the next entry to the caller; false when host memory for its name is short. */
bool take_entry(OpenDirectory& directory, CFI_header_s* header)
{
    const Entry& entry = directory.entries[directory.next];
    char* name = qcore::copy_string(entry.name.c_str(), false);
    if (!name)
        return false;
    header->name = name;
    header->type = entry.type;
    header->size = entry.size;
    ++directory.next;
    return true;
}

} // namespace

int CFI_open_directory(const char* directory, int mode, const char* pattern, int* handle)
{
    sim::CallScope scope("CFI_open_directory");
    if (scope.fault)
        return scope.fault;
    if (!directory || !handle)
        return qsim::CFI_STATUS_BAD_ARGUMENT;
    if (mode != CFI_DIRECTORY_FILES)
        return qsim::CFI_STATUS_BAD_MODE;
    OpenDirectory opened;
    if (!list_directory(sim::native_path(directory), pattern, opened.entries))
        return qsim::CFI_STATUS_NOT_FOUND;
    *handle = lowest_free_handle();
    service().open[*handle] = std::move(opened);
    sim::journal("files", qcore::format("open %s as %d", directory, *handle));
    return 0;
}

int CFI_read_next_directory_entry(int handle, CFI_entry_callback_t callback, CFI_header_s* header)
{
    sim::CallScope scope("CFI_read_next_directory_entry");
    if (scope.fault)
        return scope.fault;
    if (!header)
        return qsim::CFI_STATUS_BAD_ARGUMENT;
    auto it = service().open.find(handle);
    if (it == service().open.end())
        return qsim::CFI_STATUS_BAD_HANDLE;
    OpenDirectory& directory = it->second;
    int read = ++directory.reads;
    bool at_end = directory.next >= directory.entries.size();
    if (const Injection* injection = injection_for(read)) {
        header->name = nullptr;
        if (injection->with_name && !at_end && !take_entry(directory, header))
            return qsim::CFI_STATUS_NO_MEMORY;
        return injection->status;
    }
    if (at_end) {
        header->name = nullptr;
        return CFI_END_OF_DIRECTORY;
    }
    if (!take_entry(directory, header))
        return qsim::CFI_STATUS_NO_MEMORY;
    if (callback)
        callback(header, nullptr);
    return 0;
}

int CFI_close_file(int* handle, int mode)
{
    sim::CallScope scope("CFI_close_file");
    if (scope.fault)
        return scope.fault;
    if (!handle)
        return qsim::CFI_STATUS_BAD_ARGUMENT;
    if (!service().open.erase(*handle))
        return qsim::CFI_STATUS_BAD_HANDLE;
    sim::journal("files", qcore::format("close %d", *handle));
    *handle = 0;
    return 0;
}

int CFI_ask_file_exist(const char* file_name)
{
    sim::CallScope scope("CFI_ask_file_exist");
    if (scope.fault)
        return scope.fault;
    if (!file_name)
        return qsim::CFI_STATUS_BAD_ARGUMENT;
#if defined(_WIN32)
    std::error_code error;
    return fs::exists(sim::native_path(file_name), error) ? 0 : qsim::CFI_STATUS_NOT_FOUND;
#else
    // What fs::exists asks (stat, following links), without the path object it builds
    // and splits first: the library asks once for every component file it names.
    struct stat status;
    return ::stat(sim::native_path(file_name).c_str(), &status) == 0 ? 0 : qsim::CFI_STATUS_NOT_FOUND;
#endif
}

namespace qcore {

void clear_file_records()
{
    sim::release_storage(service().open);
    sim::release_storage(service().injections);
    service().order = qsim::DirectoryOrder::native;
}

} // namespace qcore

namespace qsim {

void directory_inject_status(int nth_read, int status, bool with_name)
{
    auto& injections = service().injections;
    injections.erase(std::remove_if(injections.begin(), injections.end(),
                                    [&](const Injection& i) { return i.nth_read == nth_read; }),
                     injections.end());
    injections.push_back({nth_read, status, with_name});
}

void set_directory_order(DirectoryOrder order) { service().order = order; }

int open_directory_count() { return static_cast<int>(service().open.size()); }

} // namespace qsim
