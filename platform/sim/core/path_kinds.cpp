/* What stands at a path, for the stand-ins that write files (part saves, the reader's log
 * file, the kernel's transmit file) and the reader that opens model files: each looks
 * before it opens, so a device, a FIFO or a directory is refused, never written into,
 * replaced or waited on. */
#include "sim/sim.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sim {

#if defined(_WIN32)
PathKind path_kind(const std::string& native_path)
{
    DWORD attributes = GetFileAttributesA(native_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return PathKind::nothing;
        if (error == ERROR_FILENAME_EXCED_RANGE)
            return PathKind::name_too_long;
        return PathKind::unreadable_status;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PathKind::directory;
    /* Names such as "CON" or "NUL" are devices in every folder; opening one for its
     * attributes only neither reads nor writes it. */
    HANDLE file = CreateFileA(native_path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return PathKind::unreadable_status;
    DWORD type = GetFileType(file);
    CloseHandle(file);
    switch (type) {
    case FILE_TYPE_DISK: return PathKind::regular_file;
    case FILE_TYPE_CHAR: return PathKind::device;
    case FILE_TYPE_PIPE: return PathKind::fifo;
    default: return PathKind::other;
    }
}

bool may_write_file(const std::string& native_path, std::string* reason)
{
    PathKind kind = path_kind(native_path);
    if (kind == PathKind::regular_file &&
        (GetFileAttributesA(native_path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0) {
        *reason = "a file that cannot be written";
        return false;
    }
    if (kind != PathKind::nothing && kind != PathKind::regular_file) {
        *reason = path_kind_text(kind);
        return false;
    }
    return true;
}
#else
PathKind path_kind(const std::string& native_path)
{
    struct stat status;
    if (stat(native_path.c_str(), &status) != 0)
        return errno == ENOENT ? PathKind::nothing
               : errno == ENAMETOOLONG ? PathKind::name_too_long
                                       : PathKind::unreadable_status;
    if (S_ISREG(status.st_mode))
        return PathKind::regular_file;
    if (S_ISDIR(status.st_mode))
        return PathKind::directory;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return PathKind::device;
    if (S_ISFIFO(status.st_mode))
        return PathKind::fifo;
    if (S_ISSOCK(status.st_mode))
        return PathKind::socket;
    return PathKind::other;
}

bool may_write_file(const std::string& native_path, std::string* reason)
{
    PathKind kind = path_kind(native_path);
    if (kind == PathKind::regular_file && access(native_path.c_str(), W_OK) != 0) {
        *reason = "a file that cannot be written";
        return false;
    }
    if (kind != PathKind::nothing && kind != PathKind::regular_file) {
        *reason = path_kind_text(kind);
        return false;
    }
    return true;
}
#endif

std::string path_kind_text(PathKind kind)
{
    switch (kind) {
    case PathKind::nothing: return "no such file";
    case PathKind::regular_file: return "a file";
    case PathKind::directory: return "a directory";
    case PathKind::device: return "a device";
    case PathKind::fifo: return "a FIFO";
    case PathKind::socket: return "a socket";
    case PathKind::other: return "not a regular file";
    case PathKind::name_too_long: return "a name longer than the file system allows";
    case PathKind::unreadable_status: return "a path that cannot be looked at";
    }
    return "not a regular file";
}

} // namespace sim
