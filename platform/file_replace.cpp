/*
 * Puts a finished file in place of another in a fixed order: contents to the device, then the
 * rename, then the folder entry. Renaming before the contents are flushed could leave the new name
 * on incomplete data after a crash.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvex::platform {

namespace {

bool fail(std::string* error, const char* step, int code) {
    if (error != nullptr) *error = std::string("platform: ") + step + ": " + std::strerror(code);
    return false;
}

}  // namespace

bool flush_file(const std::filesystem::path& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, "open for flushing", errno);
    if (::fsync(fd) != 0) {
        // Saved before the close, which may overwrite errno and so report the wrong reason.
        const int code = errno;
        ::close(fd);
        return fail(error, "flush", code);
    }
    ::close(fd);
    return true;
}

void flush_folder(const std::filesystem::path& folder) {
    // A bare name such as "save.bin" has an empty parent path, and opening an empty path fails.
    const std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
    const int dir_fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
    if (!flush_file(from, error)) return false;
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(error, "rename", errno);
    // The rename itself is durable only once the folder is flushed; it has happened either way.
    flush_folder(to.parent_path());
    return true;
}

}  // namespace corvex::platform
