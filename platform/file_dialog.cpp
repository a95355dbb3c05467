#include "platform/file_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/child_process.h"

namespace corvex::platform {

namespace {

// Runs `argv[0]` found on PATH; returns its exit status (-1 when it could not start) and what it wrote
// to standard output.
int run_program(const std::vector<std::string>& argv, std::string* output) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    ChildStreams streams;
    streams.output_fd = pipe_fds[1];
    ChildProcess child;
    const bool spawned = spawn_child(argv, streams, &child, nullptr);
    ::close(pipe_fds[1]);
    if (!spawned) {
        ::close(pipe_fds[0]);
        return -1;
    }
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        if (output != nullptr) output->append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe_fds[0]);
    const ChildEnd end = wait_child(child, std::chrono::milliseconds(0));
    // 127 is the child's report that the program was not found.
    return end.status < 0 || end.status == 127 ? -1 : end.status;
}

std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string space_separated(const std::string& patterns) {
    std::string out = patterns;
    for (char& c : out) {
        if (c == ';') c = ' ';
    }
    return out;
}

}  // namespace

bool desktop_display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

std::string choose_open_file(const std::string& title, const std::vector<FileFilter>& filters) {
    std::vector<std::string> zenity = {"zenity", "--file-selection", "--title=" + title};
    for (const FileFilter& f : filters) {
        zenity.push_back("--file-filter=" + f.description + " | " + space_separated(f.patterns));
    }
    std::string chosen;
    int status = run_program(zenity, &chosen);
    if (status >= 0) return status == 0 ? without_line_end(chosen) : std::string();
    std::string kde_filter;
    for (const FileFilter& f : filters) {
        if (!kde_filter.empty()) kde_filter += "\n";
        kde_filter += space_separated(f.patterns) + "|" + f.description;
    }
    chosen.clear();
    status = run_program({"kdialog", "--title", title, "--getopenfilename", ".", kde_filter}, &chosen);
    return status == 0 ? without_line_end(chosen) : std::string();
}

void show_message(const std::string& caption, const std::string& text, MessageKind kind) {
    const bool warning = kind == MessageKind::Warning;
    if (run_program({"zenity", warning ? "--warning" : "--error", "--title=" + caption, "--text=" + text},
                    nullptr) >= 0) {
        return;
    }
    run_program({"kdialog", "--title", caption, warning ? "--sorry" : "--error", text}, nullptr);
}

}  // namespace corvex::platform
