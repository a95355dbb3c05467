/*
 * Points descriptors 1 and 2 at a file while keeping a duplicate of the old standard error.
 * redirect_console returns that duplicate in its result, and write_to_original_error later writes
 * to it directly, past stdio.
 */
#include "platform/console_redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    // Must come before descriptor 2 is replaced; the 3 keeps the copy clear of the standard
    // descriptors.
    const int original_error = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (::dup2(fd, STDOUT_FILENO) >= 0) {
        result.streams = RedirectedStreams::OutputOnly;
        result.fd = STDOUT_FILENO;
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        if (::dup2(fd, STDERR_FILENO) >= 0) {
            result.streams = RedirectedStreams::Both;
            result.original_error = original_error;
            std::setvbuf(stderr, nullptr, _IONBF, 0);
        }
    }
    // When standard error did not move, nobody receives the copy, so it is closed here.
    if (result.original_error < 0 && original_error >= 0) ::close(original_error);
    ::close(fd);
    return result;
}

void write_to_original_error(const ConsoleRedirect& redirect, std::string_view text) {
    if (redirect.original_error < 0) return;
    while (!text.empty()) {
        const ssize_t written = ::write(redirect.original_error, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        // One write may take only part of the text; the rest goes round again.
        text.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace corvex::platform
