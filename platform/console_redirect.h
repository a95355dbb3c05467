#pragma once
// Moving the process's standard output and standard error into a file.

#include <filesystem>
#include <string_view>

namespace corvex::platform {

enum class RedirectedStreams {
    None,        // the file could not be opened: both streams are where they were
    OutputOnly,  // standard output goes to the file; standard error could not follow it
    Both,        // both streams write to the file
};

struct ConsoleRedirect {
    RedirectedStreams streams = RedirectedStreams::None;
    int fd = -1;              // descriptor of the file behind standard output, -1 when not redirected
    int original_error = -1;  // standard error as it was before, kept open; -1 when not redirected
};

// Writes `text` to the standard error the process had before `redirect` moved it (the terminal it
// was started from), for the few refusals the user must see even though the log holds them too.
// Does nothing when standard error was not redirected.
void write_to_original_error(const ConsoleRedirect& redirect, std::string_view text);

// Opens `file` (created with mode 0600 when missing; truncated, or appended to when `append`) and
// makes standard output, then standard error, write to it. Pending output is flushed first, and
// both streams are unbuffered afterwards, so every character reaches the file at once and nothing is
// lost when the process dies. A failed open changes nothing. Main thread, once, at start-up.
ConsoleRedirect redirect_console(const std::filesystem::path& file, bool append);

}  // namespace corvex::platform
