#include "platform/console_redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace corvex::platform {

ConsoleRedirect redirect_console(const std::filesystem::path& file, bool append) {
    // Opened separately and then duplicated: reopening the stream in place would close the console
    // first and lose it when the file cannot be opened.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(file.c_str(), flags, 0600);
    if (fd < 0) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    ConsoleRedirect result;
    if (::dup2(fd, STDOUT_FILENO) >= 0) {
        result.streams = RedirectedStreams::OutputOnly;
        result.fd = STDOUT_FILENO;
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        if (::dup2(fd, STDERR_FILENO) >= 0) {
            result.streams = RedirectedStreams::Both;
            std::setvbuf(stderr, nullptr, _IONBF, 0);
        }
    }
    ::close(fd);
    return result;
}

}  // namespace corvex::platform
